// A program that the signal test runs as a child process: the application controller on one
// simulated camera, its termination signals handled as the application's entry point does, and
// its real dialogs (no alert seam). It brings its windows into the named state, prints "ready",
// sends itself SIGTERM and runs the event loop; when that loop returns it prints "exited" with
// whether the orderly stop ran (and how often) and the program was allowed to end.
//   signal_child <state>
// States: main, full-screen, settings, settings-refused, adjust, about, alert, exit-question.
#include "AppTestWorld.h"
#include "app/ExitSignals.h"
#include "tests/support/LogCapture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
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

QMessageBox* openMessageBox() {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s main|full-screen|settings|settings-refused|adjust|about|alert|exit-question\n", argv[0]);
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
