#include "app/AppController.h"
#include "app/MainViewer.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Norvique Lumetra");
    // Every way out goes through the controller's exit question, not through the last window.
    QApplication::setQuitOnLastWindowClosed(false);

    AppController controller;
    controller.loadInterface();
    controller.mMainWindow->show();
    QTimer::singleShot(0, &controller, [&controller] { controller.applicationDidFinishLaunching(); });
    return QApplication::exec();
}
