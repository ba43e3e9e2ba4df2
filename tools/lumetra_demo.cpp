// Runs the whole application on two simulated cameras, with a small window of its own to plug
// and unplug them. It saves into a temporary folder, also after the settings panel's Default,
// and keeps its settings in memory, so the user's real settings and folders are never touched.
#include "app/AppController.h"
#include "app/ExitSignals.h"
#include "app/MainViewer.h"
#include "platform/foundation/Files.h"
#include "platform/sim/SimulatedKernel.h"
#include "tools/DemoSettings.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <linux/videodev2.h>

using platform::sim::CameraSpec;
using platform::sim::SimFormat;
using platform::sim::SimulatedCamera;

namespace {

CameraSpec demoCamera(const char* name, const char* devpath, std::uint16_t vid, std::uint16_t pid) {
    CameraSpec spec;
    spec.name = name;
    spec.devpath = devpath;
    spec.vid = vid;
    spec.pid = pid;
    spec.formats = {SimFormat::yuyv({{640, 480}, {1280, 720}}), SimFormat::mjpeg({{1280, 720}, {1920, 1080}})};
    // Picture controls for the camera-adjust panel.
    spec.controls = {
        {V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 1, 0, 0},
        {V4L2_CID_CONTRAST, "Contrast", 0, 95, 1, 32, 32},
        {V4L2_CID_HUE, "Hue", -2000, 2000, 1, 0, 0},
        {V4L2_CID_SATURATION, "Saturation", 0, 100, 1, 64, 64},
        {V4L2_CID_SHARPNESS, "Sharpness", 0, 7, 1, 2, 2},
    };
    return spec;
}

// One row of the demo window: the camera's name and a button that plugs or unplugs it.
QPushButton* plugButton(SimulatedCamera& camera, QWidget* parent) {
    auto* button = new QPushButton(parent);
    auto relabel = [button, &camera] {
        button->setText(QString("%1 %2").arg(camera.isPlugged() ? "Unplug" : "Plug in",
                                             QString::fromStdString(camera.spec().name)));
    };
    relabel();
    QObject::connect(button, &QPushButton::clicked, button, [&camera, relabel] {
        if (camera.isPlugged())
            camera.unplug();
        else
            camera.replug();
        relabel();
    });
    return button;
}

// The camera's snapshot button: held down it is pressed, let go it is released (which takes
// a photo).
QPushButton* snapshotButton(SimulatedCamera& camera, QWidget* parent) {
    auto* button = new QPushButton(
        QString("Press/Release snapshot button of %1").arg(QString::fromStdString(camera.spec().name)), parent);
    QObject::connect(button, &QPushButton::pressed, button, [&camera] { camera.pressButton(); });
    QObject::connect(button, &QPushButton::released, button, [&camera] { camera.releaseButton(); });
    return button;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Norvique Lumetra demo");
    QApplication::setQuitOnLastWindowClosed(false);

    // Everything of a run lives in the simulated kernel's temporary folder, the photos too: it
    // goes when the demo ends, and the folder of a run killed outright goes when the next run
    // makes its kernel (which removes the folders of runs that no longer live).
    platform::sim::SimulatedKernel kernel;
    const std::string runFolder = platform::folderOf(kernel.sysfsRoot());
    const std::string saving = runFolder + "/Demo Photos";
    // The demo's recordings are written there too. The application rescues every recording
    // it finds in the temporary folder into its movies' folder: the demo must never take the
    // recording of a killed application run into its own folder, which goes when it ends.
    const std::string temporary = runFolder + "/tmp";
    if (!platform::makeFolders(saving) || !platform::makeFolders(temporary) ||
        ::setenv("TMPDIR", temporary.c_str(), 1) != 0) {
        std::fprintf(stderr, "lumetra_demo: cannot make a temporary folder\n");
        return 1;
    }
    // Settings live in memory for this run only, with the temporary folder as the saving
    // location.
    useDemoSettings(saving);
    kernel.install();
    SimulatedCamera& plain = kernel.addCamera(demoCamera("Desk Camera", "1-1", 0x046d, 0x0825));
    SimulatedCamera& preferred = kernel.addCamera(demoCamera("Preferred Vendor Camera", "1-2", 0x1b3f, 0x2202));

    AppController controller;
    keepDemoDefaultsIn(controller, saving);
    // A kill or Ctrl+C ends the demo the way its Exit does, so its temporary folder goes with it
    // (that of a run killed outright is removed at the next start).
    ExitSignals exitSignals([&controller](int signal) { controller.exitOnSignal(signal); });
    controller.loadInterface();
    controller.mMainWindow->show();

    QWidget panel;
    panel.setWindowTitle("Simulated cameras");
    auto* layout = new QVBoxLayout(&panel);
    layout->addWidget(new QLabel(QString("Saving into %1").arg(QString::fromStdString(saving)), &panel));
    layout->addWidget(plugButton(plain, &panel));
    layout->addWidget(snapshotButton(plain, &panel));
    layout->addWidget(plugButton(preferred, &panel));
    layout->addWidget(snapshotButton(preferred, &panel));
    panel.show();
    // Beside the main window when the screen has room for it, else at the screen's right edge
    // just above the main window's status line, over the picture rather than a control.
    if (const QScreen* screen = panel.screen()) {
        const QRect area = screen->availableGeometry();
        const QRect main = controller.mMainWindow->frameGeometry();
        const QSize size = panel.frameGeometry().size();
        QPoint place(main.right() + 8, main.top());
        if (place.x() + size.width() > area.right()) {
            const int aboveStatus = main.bottom() - 2 * controller.mPromptContentTextField->height() - size.height();
            place = QPoint(area.right() - size.width(), std::clamp(aboveStatus, area.top(), area.bottom() - size.height()));
        }
        panel.move(place);
    }

    QTimer::singleShot(0, &controller, [&controller] { controller.applicationDidFinishLaunching(); });
    const int status = QApplication::exec();
    kernel.uninstall();
    return status;
}
