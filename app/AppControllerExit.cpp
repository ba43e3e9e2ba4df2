// The exit: the question, the orderly stop, a termination asked for by a signal, the Quit
// command and the close boxes of the main window and the panels.
#include "app/AppController.h"

#include "app/Alert.h"
#include "platform/foundation/System.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>

// --- Exit -------------------------------------------------------------------------------------

bool AppController::questExitSystem() {
    std::string message;
    if (bVideoRecording)
        message = myNSLocationString("ui_alert_exit_system_doing_recording", "正在录像中，确定退出系统吗？");
    else if (bTakePhotoEachTime)
        message = myNSLocationString("ui_alert_exit_system_doing_timedshot", "正在定时拍摄中，确定退出系统吗?");
    else
        message = myNSLocationString("ui_alert_exit_system", "Are you sure exiting system?");
    const int chosen = runModalAlert(AlertRequest{
        message, {myNSLocationString("ui_alert_cancel", "Cancel"), myNSLocationString("ui_alert_ok", "Ok")}, 0});
    return chosen != 0;
}

void AppController::stopForExit() {
    platform::systemLog("exit system");
    stopAllJobs();
    releaseMyView();
    releaseCameraControl();
    mExitUnderway = true;
}

void AppController::doExitSystem() {
    stopForExit();
    terminate();
}

void AppController::exitOnSignal(int signal) {
    platform::systemLog("exit system on signal %d", signal);
    mExitingOnSignal = true;
    if (!isExitSystem()) stopForExit();
    // Every modal run ends, innermost first: an alert (answered as closed without a choice, so
    // a question does nothing), the About panel; the other panels are put away. Each run
    // returns as the stack unwinds to it.
    for (QWidget* modal = QApplication::activeModalWidget(); modal; modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(QDialog::Rejected);
        else modal->hide();
        if (QApplication::activeModalWidget() == modal) break;
    }
    for (QWidget* panel : {static_cast<QWidget*>(mSettingDlg), static_cast<QWidget*>(adjustPanel),
                           static_cast<QWidget*>(mAboutDlg)})
        if (panel) panel->hide();
    // No window is left that keeps itself open on a close request (the panels' close boxes,
    // the full-screen window's), so the end that closes every window is not held back.
    if (mPreviewFullScreen) stopFullScreen();
    terminate();
}

void AppController::exitSystem(QObject*) {
    // A signal that came while the question waited has already stopped everything.
    if (questExitSystem() && !isExitSystem()) doExitSystem();
}

bool AppController::windowShouldClose(QWidget* window) {
    if (window && window == mAboutDlg) {
        sureAboutOk(nullptr);
        return false;
    }
    if (window && window == mSettingDlg) {
        cancelSetting(nullptr);
        return false;
    }
    // Once the orderly stop has run the window goes without another question.
    if (isExitSystem()) return true;
    if (questExitSystem()) {
        doExitSystem();
        return true;
    }
    return false;
}

AppController::TerminateReply AppController::applicationShouldTerminate() {
    if (isExitSystem()) return TerminateReply::TerminateNow;
    if (!questExitSystem()) return TerminateReply::TerminateCancel;
    stopForExit();
    return TerminateReply::TerminateNow;
}

void AppController::terminate() {
    if (applicationShouldTerminate() != TerminateReply::TerminateNow) return;
    mTerminationGranted = true;
    QCoreApplication::quit();
}
