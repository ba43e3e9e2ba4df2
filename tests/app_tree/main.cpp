#include "TreeTests.h"

#include <QApplication>
#include <QTest>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int failed = 0;
    {
        ResourcesTreeTests tests;
        failed += QTest::qExec(&tests, argc, argv);
    }
    {
        AppTreeTests tests;
        failed += QTest::qExec(&tests, argc, argv);
    }
    return failed == 0 ? 0 : 1;
}
