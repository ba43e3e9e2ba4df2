#include "app/AppController.h"
#include "app/ExitSignals.h"
#include "app/MainViewer.h"
#include "app/SingleInstance.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Norvique Lumetra");
    // Every way out goes through the controller's exit question, not through the last window.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second start brings the running window to the front and ends.
    SingleInstance instance;
    if (!instance.claim()) {
        std::fprintf(stderr, "Norvique Lumetra is already running; its window was brought to the front.\n");
        return 0;
    }

    AppController controller;
    QObject::connect(&instance, &SingleInstance::raiseRequested, &controller,
                     [&controller] { controller.bringMainWindowToFront(); });
    // Logout, shutdown, kill and Ctrl+C end the program the way the confirmed Exit does.
    ExitSignals exitSignals([&controller](int signal) { controller.exitOnSignal(signal); });
    controller.loadInterface();
    controller.mMainWindow->show();
    QTimer::singleShot(0, &controller, [&controller] { controller.applicationDidFinishLaunching(); });
    return QApplication::exec();
}
