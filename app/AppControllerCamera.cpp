// The USB camera control on the controller's side: binding it to the previewed camera, the
// camera-adjust panel it fills, its resolution list in the resolution box, the snapshot button
// it reports, and its release at the orderly stop.
#include "app/AppController.h"

#include "app/CameraAdjustPanel.h"
#include "usbcamera/UVCCameraControl.h"

#include <QDialog>

#include <memory>

// What the control calls back on. The reader thread sets the hardware-trigger flag, an atomic
// that the next frame on the capture queue consumes; nothing here waits.
struct AppController::CameraControlHost final : UVCCameraControlDelegate {
    explicit CameraControlHost(AppController& owner) : owner_(owner) {}
    void setMIsHandwareTrigger(bool value) override { owner_.setMIsHandwareTrigger(value); }
    std::string myNSLocationString(const std::string& key, const std::string& defaultValue) override {
        return owner_.myNSLocationString(key, defaultValue);
    }

private:
    AppController& owner_;
};

void AppController::CameraAdjustPanelRelease::operator()(CameraAdjustPanel* panel) const { delete panel; }
void AppController::CameraControlHostRelease::operator()(CameraControlHost* host) const { delete host; }
void AppController::CameraControlRelease::operator()(UVCCameraControl* control) const { delete control; }

AppController::CameraControlHost* AppController::makeCameraControlHost(AppController* owner) {
    return new CameraControlHost(*owner);
}

UVCCameraControl* AppController::makeCameraControl() { return new UVCCameraControl(); }

UVCCameraControlDelegate* AppController::cameraControlDelegate() const { return mCameraControlHost.get(); }

void AppController::loadCameraControl() {
    mCameraAdjustPanel.reset(new CameraAdjustPanel(adjustPanel));
    if (!cameraControl) return;
    cameraControl->setAdjustPanel(mCameraAdjustPanel.get());
    mCameraAdjustPanel->connectTo(cameraControl);
}

void AppController::bindCameraControl(std::uint32_t location, const platform::CaptureDevice* device) {
    // After the orderly stop there is no control to bind.
    if (!cameraControl) return;
    cameraControl->releaseControl();
    cameraControl->clearDefaultValue();
    // Each step runs whatever the one before found: a camera without a USB device still gets
    // its resolution list from its formats, and its controls read as 0.
    (void)cameraControl->initWithLocationID(location);
    (void)cameraControl->initWithAVDevice(device);
    cameraControl->getDefaultValue();
    resolutionArray.clear();
    if (const std::vector<CaptureResolution>* list = cameraControl->getPixelsArray())
        for (const CaptureResolution& entry : *list) resolutionArray.push_back(std::make_shared<CaptureResolution>(entry));
    cameraControl->setAppController(mCameraControlHost.get());
    cameraControl->initReadingInterruptThread();
}

void AppController::endCameraControlBinding() {
    if (cameraControl) cameraControl->releaseControl();
}

void AppController::releaseCameraControl() {
    if (!cameraControl) return;
    cameraControl->releaseControl();
    if (mCameraAdjustPanel) mCameraAdjustPanel->connectTo(nullptr);
    cameraControl = nullptr;
}

// --- The camera-adjust panel's buttons --------------------------------------------------------

void AppController::adjustCameraToDefault(QObject*) {
    // The defaults remembered at binding go to the camera again; the panel stays open.
    if (cameraControl) cameraControl->setDefaultValue();
}

void AppController::adjustCameraToCancel(QObject*) {
    // The values the camera had when it was bound go back to it.
    if (cameraControl) cameraControl->setPreValue();
    if (adjustPanel) adjustPanel->hide();
    setSetting(nullptr);
}

void AppController::adjustCameraToOk(QObject*) {
    // What the sliders set stays on the camera; nothing is stored.
    if (adjustPanel) adjustPanel->hide();
    setSetting(nullptr);
}
