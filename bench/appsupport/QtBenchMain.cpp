// The entry point of the application benchmarks: a Qt application without a display, then
// every benchmark of the program (--quick: each once, briefly).
#include "bench/support/QuickMode.h"

#include <QApplication>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
