// Entry points of the controller whose work lands with the frame pipeline, timed shots,
// recording, localized texts, the settings and About panels and the status line. Until then
// each does the least that keeps the application sound.
#include "app/AppController.h"

#include "app/RotateSample.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

void AppController::processVideoFrame() {
    // Filled in when the frame pipeline lands (single shots, snapshot button, timed series).
}

void AppController::takePhotos(QObject*) {
    // Filled in when the frame pipeline lands.
}

void AppController::takePhotosByTimes(QObject*) {
    // Filled in when timed shots land.
}

void AppController::takeVideoRecording(QObject*) {
    // Filled in when recording lands.
}

void AppController::stopAllJobs() {
    // Filled in when recording lands; no job can be running before then.
}

void AppController::changedUIBySelectedLanuage(std::int32_t) {
    // Filled in when the localized texts land (every label, title and tooltip).
}

void AppController::updateValueToUI() {
    // Filled in when the settings panel lands.
}

void AppController::initAboutDlg() {
    // Filled in when the About panel lands.
}

void AppController::setHiddenToUIAboutWifi(bool hidden) {
    for (QWidget* control : {static_cast<QWidget*>(tfWifiDeviceIp), static_cast<QWidget*>(tfWifiDevicePort),
                             static_cast<QWidget*>(btConnectWifi), static_cast<QWidget*>(tfWifiHintLab)})
        if (control) control->setHidden(hidden);
}

void AppController::implementViewingWifiDevice() {
    // Filled in when the settings panel lands; a Wi-Fi camera is never shown, so the
    // application goes on without preview.
    setNotViewingWecamState();
}

void AppController::setSetting(QObject*) {
    // Filled in when the settings panel lands.
}

void AppController::applySetting(QObject*) {
    // Filled in when the settings panel lands.
}

void AppController::cancelSetting(QObject*) {
    // Filled in when the settings panel lands (the last-applied record comes back first).
    if (mSettingDlg) mSettingDlg->hide();
}

void AppController::setDefaultSetting(QObject*) {
    // Filled in when the settings panel lands.
}

void AppController::getResourcesSavingLocation(QObject*) {
    // Filled in when the settings panel lands.
}

void AppController::selectShotsToTimedShots(std::int32_t) {
    // Filled in when the settings panel lands.
}

void AppController::selectTimesToTimedShots(std::int32_t) {
    // Filled in when the settings panel lands.
}

void AppController::setAdjustCaerma(QObject*) {
    // Filled in when the camera-adjust panel lands.
}

void AppController::adjustCameraToDefault(QObject*) {
    // Filled in when the camera-adjust panel lands.
}

void AppController::adjustCameraToCancel(QObject*) {
    // Filled in when the camera-adjust panel lands.
    if (adjustPanel) adjustPanel->hide();
}

void AppController::adjustCameraToOk(QObject*) {
    // Filled in when the camera-adjust panel lands.
    if (adjustPanel) adjustPanel->hide();
}

void AppController::viewWifiDevice(QObject*) {
    // Filled in when the settings panel lands.
}

void AppController::about(QObject*) {
    // Filled in when the About panel lands.
}

void AppController::sureAboutOk(QObject*) {
    // Filled in when the About panel lands (it also ends the panel's modal run).
    if (mAboutDlg) mAboutDlg->hide();
}

void AppController::openUrl(QObject*) {
    // Filled in when the About panel lands.
}

void AppController::openSeeMore(QObject*) {
    // Filled in when the About panel lands.
}

void AppController::doTimerByMainViewer() {
    // Filled in when the status line lands.
}

bool AppController::doMouseMovedByMainViewer(double, double) {
    // Filled in when the hover prompts land.
    return false;
}
