#include "app/AppController.h"
#include "app/ExitSignals.h"
#include "app/MainViewer.h"
#include "app/SingleInstance.h"
#include "app/WindowActivation.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    // Read before the platform plugin starts: the X11 one takes the startup id away.
    const ActivationToken token = ActivationToken::fromEnvironment();
    QApplication application(argc, argv);
    QApplication::setApplicationName("Norvique Lumetra");
    // Every way out goes through the controller's exit question, not through the last window.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second start asks the running window to come to the front, handing over the desktop's
    // permission to raise it when it has one, and ends. Whether the window does come forward
    // is the desktop's choice; the message says only what was asked.
    SingleInstance instance;
    if (!instance.claim(token)) {
        if (token.isEmpty())
            std::fprintf(stderr,
                         "Norvique Lumetra is already running; its window was asked to come forward (without a "
                         "launcher's activation token the desktop may only mark it as wanting attention).\n");
        else
            std::fprintf(stderr, "Norvique Lumetra is already running; its window was asked to come forward with "
                                 "this start's activation token.\n");
        return 0;
    }

    AppController controller;
    QObject::connect(&instance, &SingleInstance::raiseRequested, &controller,
                     [&controller](const ActivationToken& brought) {
                         // Right before the activation request it goes with; never taken away
                         // here (the platform clears what it uses).
                         applyActivationToken(brought, controller.mMainWindow);
                         controller.bringMainWindowToFront();
                     });
    // Logout, shutdown, kill and Ctrl+C end the program the way the confirmed Exit does.
    ExitSignals exitSignals([&controller](int signal) { controller.exitOnSignal(signal); });
    controller.loadInterface();
    controller.mMainWindow->show();
    QTimer::singleShot(0, &controller, [&controller] { controller.applicationDidFinishLaunching(); });
    return QApplication::exec();
}
