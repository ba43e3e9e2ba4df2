// The entry point of the Qt Test programs: an application without a display, then each test
// class in turn, each made afresh and gone before the next one starts.
#pragma once

#include <QApplication>
#include <QTest>

namespace testsupport {

// Runs every class of Tests in the order given; nonzero when any test of any class failed.
template <class... Tests>
int runQtTests(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    int failed = 0;
    const auto run = [&]<class Test>() {
        Test tests;
        failed += QTest::qExec(&tests, argc, argv);
    };
    (run.template operator()<Tests>(), ...);
    return failed == 0 ? 0 : 1;
}

}  // namespace testsupport
