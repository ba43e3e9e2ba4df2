#include "app/AppController.h"
#include "app/ExitSignals.h"
#include "app/MainViewer.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Norvique Lumetra");
    // Every way out goes through the controller's exit question, not through the last window.
    QApplication::setQuitOnLastWindowClosed(false);

    AppController controller;
    // Logout, shutdown, kill and Ctrl+C end the program the way the confirmed Exit does.
    ExitSignals exitSignals([&controller](int signal) { controller.exitOnSignal(signal); });
    controller.loadInterface();
    controller.mMainWindow->show();
    QTimer::singleShot(0, &controller, [&controller] { controller.applicationDidFinishLaunching(); });
    return QApplication::exec();
}
