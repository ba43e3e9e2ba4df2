// A program that the signal test runs as a child process: the application controller on one
// simulated camera, its termination signals handled as the application's entry point does, and
// its real dialogs (no alert seam). It brings its windows into the named state, prints "ready",
// sends itself SIGTERM and runs the event loop; when that loop returns it prints "exited" with
// whether the orderly stop ran (and how often) and the program was allowed to end.
//   signal_child <state>
// States: main, full-screen, settings, settings-refused, adjust, about, alert, exit-question;
// thumbnail-busy (the thumbnail column's only worker busy with a file that takes it minutes: it
// prints "worker <pid>" and then sends itself SIGTERM) and thumbnail-busy-wait (the same, but it
// waits for whatever comes, a SIGKILL from the test, say).
#include "AppTestWorld.h"
#include "app/ExitSignals.h"
#include "browser/FileBrowserView.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/LogCapture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>

#include <unistd.h>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Runs check every few milliseconds on the event loop (also inside modal loops) until it
// holds, then then.
void when(std::function<bool()> check, std::function<void()> then) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, check = std::move(check), then = std::move(then)] {
        if (!check()) return;
        timer->stop();
        timer->deleteLater();
        then();
    });
    timer->start(10);
}

// Whether a thumbnail worker has entered its sandbox and used some of the processor since (it
// has its file).
bool workerIsWorking(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    bool confined = false;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Seccomp:", 0) == 0) confined = line.find('2') != std::string::npos;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (!confined || end == std::string::npos) return false;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long userTicks = 0;
    for (int i = 3; i <= 14 && fields >> field; ++i) {
        if (i == 14) userTicks = std::stol(field);
    }
    return userTicks > 50;  // half a second at the usual 100 ticks a second
}

QMessageBox* openMessageBox() {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: %s main|full-screen|settings|settings-refused|adjust|about|alert|exit-question|"
                     "thumbnail-busy|thumbnail-busy-wait\n",
                     argv[0]);
        return 2;
    }
    const std::string state = argv[1];
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    testsupport::LogCapture log;

    apptest::World world;
    if (!world.setUp()) return 3;
    world.kernel->addCamera(apptest::cameraSpec("1-2", 0x046d));
    world.launch();
    if (!world.previewRuns()) return 4;
    // The real dialogs from here on.
    setAlertHook(nullptr);
    AppController& app = *world.app;
    ExitSignals exitSignals([&app](int signal) { app.exitOnSignal(signal); });
    if (!exitSignals.isInstalled()) return 5;

    const auto signalNow = [] {
        say("ready");
        ::kill(::getpid(), SIGTERM);
    };
    const auto aMessageBoxIsOpen = [] { return openMessageBox() != nullptr; };

    if (state == "main") {
        QTimer::singleShot(0, signalNow);
    } else if (state == "full-screen") {
        QTimer::singleShot(0, [&] { app.startFullScreen(nullptr); });
        when([&] { return app.isPreviewFullScreen(); }, signalNow);
    } else if (state == "settings") {
        QTimer::singleShot(0, [&] { app.setSetting(nullptr); });
        when([&] { return app.mSettingDlg->isVisible(); }, signalNow);
    } else if (state == "settings-refused") {
        QTimer::singleShot(0, [&] {
            app.setSetting(nullptr);
            app.shotsForMinuteTextField->setText("99");
            app.applySetting(nullptr);  // returns once its alert is answered
            say("alert answered");
        });
        // The out-of-range alert is answered with its only button, then the signal comes.
        when(aMessageBoxIsOpen, [&] {
            openMessageBox()->buttons().front()->click();
            when([&] { return !openMessageBox() && app.mSettingDlg->isVisible(); }, signalNow);
        });
    } else if (state == "adjust") {
        QTimer::singleShot(0, [&] { app.setAdjustCaerma(nullptr); });
        when([&] { return app.adjustPanel->isVisible(); }, signalNow);
    } else if (state == "about") {
        QTimer::singleShot(0, [&] { app.about(nullptr); });
        when([&] { return app.mAboutDlg->isVisible(); }, signalNow);
    } else if (state == "alert") {
        QTimer::singleShot(0, [&] { app.mySystemWarning("Something to say"); });
        when(aMessageBoxIsOpen, signalNow);
    } else if (state == "exit-question") {
        QTimer::singleShot(0, [&] { app.exitSystem(nullptr); });
        when(aMessageBoxIsOpen, signalNow);
    } else if (state == "thumbnail-busy" || state == "thumbnail-busy-wait") {
        // A file whose colour comes after 200,000 scans: minutes of the decoder's time, which
        // the limits here let it have.
        auto* column = qobject_cast<FileBrowserView*>(app.mFileBrowserView);
        if (!column) return 6;
        const std::string folder = world.root + "/slow";
        if (!platform::makeFolders(folder)) return 7;
        std::ofstream(folder + "/slow.jpg", std::ios::binary) << testsupport::manyScanJpeg(4000, 3000, 200000, 3);
        platform::ThumbnailLimits limits = platform::defaultThumbnailLimits();
        limits.processorTime = std::chrono::hours(1);
        limits.wallTime = std::chrono::hours(1);
        column->setThumbnailWorkers(limits, 1);
        column->updateFiles(folder);
        QImage canvas(300, 300, QImage::Format_RGB32);
        QPainter painter(&canvas);
        column->drawRect(painter, QRect(0, 0, 300, 300));
        painter.end();
        // Once the worker has started and has the file.
        when([column] {
                 const std::vector<pid_t> pids = column->thumbnailWorkerPids();
                 return !pids.empty() && column->hasPendingThumbnails() && workerIsWorking(pids.front());
             },
             [column, signalNow, state] {
                 std::printf("worker %d\n", static_cast<int>(column->thumbnailWorkerPids().front()));
                 std::fflush(stdout);
                 if (state == "thumbnail-busy") signalNow();
             });
    } else {
        return 2;
    }

    const int code = QApplication::exec();
    // How often the orderly stop ran ("exit system" alone on its line).
    int stops = 0;
    for (std::string line : log.lines()) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line == "exit system") ++stops;
    }
    std::printf("exited %d stopped=%d granted=%d modal=%d stops=%d\n", code, app.isExitSystem() ? 1 : 0,
                app.terminationGranted() ? 1 : 0, QApplication::activeModalWidget() ? 1 : 0, stops);
    std::fflush(stdout);
    world.tearDown();
    return 0;
}
