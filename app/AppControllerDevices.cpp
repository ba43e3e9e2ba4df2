// The cameras: the device list and the lookups on it, the choice of the camera to preview (the
// saved one, a preferred maker's), hot-plug, a stream that ended by itself or went silent, and
// the camera and resolution saved in the user's defaults.
#include "app/AppController.h"

#include "platform/foundation/System.h"
#include "platform/foundation/UserDefaults.h"

#include <cmath>

namespace {

constexpr std::uint32_t kLocationIDWithoutUsb = 0x3200000u;

}  // namespace

// --- Camera list and choice -------------------------------------------------------------------

std::int32_t AppController::countDevices() {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    return static_cast<std::int32_t>(deviceArray.size());
}

std::shared_ptr<platform::CaptureDevice> AppController::getDeviceByIndex(std::int32_t index) {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    if (index < 0 || index >= static_cast<std::int32_t>(deviceArray.size())) return nullptr;
    return deviceArray[static_cast<std::size_t>(index)];
}

std::string AppController::getDeviceNameByIndex(std::int32_t index) {
    std::shared_ptr<platform::CaptureDevice> device = getDeviceByIndex(index);
    return device ? device->localizedName() : std::string();
}

std::uint32_t AppController::locationIDOfUniqueID(const std::string& uniqueID) {
    return platform::locationIDFromUniqueID(uniqueID, kLocationIDWithoutUsb);
}

std::int32_t AppController::deviceIndexByLocationID(std::uint32_t location, const platform::CaptureDeviceList& devices) {
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i] && devices[i]->locationID() == location) return static_cast<std::int32_t>(i);
    return -1;
}

bool AppController::isSameCamera(const platform::CaptureDevice& a, const platform::CaptureDevice& b) {
    return a.uniqueID() == b.uniqueID() && a.devicePath() == b.devicePath();
}

std::int32_t AppController::previewedDeviceIndexIn(const platform::CaptureDeviceList& devices) const {
    if (!IsCaptureDevice() || !videoDevice) return -1;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i] && isSameCamera(*devices[i], *videoDevice)) return static_cast<std::int32_t>(i);
    return -1;
}

std::optional<std::string> AppController::venderIdOfDevice(const platform::CaptureDevice& device) {
    return venderIdOfUniqueID(device.uniqueID());
}

std::optional<std::string> AppController::venderIdOfUniqueID(const std::string& uniqueID) {
    if (uniqueID.size() < 13) return std::nullopt;
    return uniqueID.substr(9, 4);
}

bool AppController::findThisVenderId(const std::optional<std::string>& venderId) const {
    if (!venderId) return false;
    for (const std::string& entry : mVenderIdArray) {
        if (entry == *venderId) {
            platform::systemLog("find verderid = %s", venderId->c_str());
            return true;
        }
    }
    return false;
}

void AppController::selectSuitableDeviceToPreviewing(const platform::CaptureDevice* excluded) {
    const std::uint32_t savedLocation = locationIDSavedWebcam();
    std::unique_ptr<CaptureResolution> resolution = captureResolutionSavedWebCam();
    platform::CaptureDeviceList devices;
    {
        std::lock_guard<std::recursive_mutex> lock(mControllerLock);
        devices = deviceArray;
    }
    if (devices.empty()) return;

    std::int32_t chosen = deviceIndexByLocationID(savedLocation, devices);
    if (chosen == -1) {
        chosen = 0;
        resolution = CaptureResolution::getDefaultResolution();
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::optional<std::string> vid = venderIdOfDevice(*devices[i]);
        platform::systemLog("vender id = %s", vid ? vid->c_str() : "(null)");
        if (findThisVenderId(vid)) {
            platform::systemLog("find verderid = %s,index=%d", vid->c_str(), static_cast<int>(i));
            chosen = static_cast<std::int32_t>(i);
        }
    }
    if (excluded && isSameCamera(*devices[static_cast<std::size_t>(chosen)], *excluded)) {
        chosen = -1;
        for (std::size_t i = 0; i < devices.size() && chosen == -1; ++i)
            if (!isSameCamera(*devices[i], *excluded)) chosen = static_cast<std::int32_t>(i);
        if (chosen == -1) return;
        resolution = CaptureResolution::getDefaultResolution();
    }
    captureMyView(chosen, *resolution);
}

void AppController::deviceWasConnected(const platform::CaptureDeviceList& present) { changedDevices(present); }

void AppController::deviceWasDisconnected(const platform::CaptureDeviceList& present) { changedDevices(present); }

platform::CaptureDeviceList AppController::reloadDeviceList() { return showDeviceList(platform::devices()); }

platform::CaptureDeviceList AppController::showDeviceList(const platform::CaptureDeviceList& devices) {
    {
        std::lock_guard<std::recursive_mutex> lock(mControllerLock);
        deviceArray = devices;
    }
    reloadComboBox(deviceComboBox);
    return devices;
}

void AppController::changedDevices(const platform::CaptureDeviceList& present) {
    const platform::CaptureDeviceList current = showDeviceList(present);
    if (current.empty()) {
        reportNoDevices();
        return;
    }
    // Found by unique ID and node: another camera at the same location ID (cameras without a
    // USB parent all share one) does not stand in for the previewed one.
    const std::int32_t index = previewedDeviceIndexIn(current);
    if (index == -1) {
        reportSwithDevice();
        return;
    }
    // The previewed camera is still there, perhaps at another place in the new list: the
    // recorded index follows it.
    mCurrentPreviewDeviceIndex = index;
}

void AppController::reportSwithDevice() {
    stopAllJobsForLostCamera();
    releaseMyView();
    selectSuitableDeviceToPreviewing();
}

void AppController::reportNoDevices() {
    // Everything ends before the alert: a recording must not grow while the alert waits for
    // the user, and it is finished quietly now.
    stopAllJobsForLostCamera();
    releaseMyView();
    setNotViewingWecamState();
    showDeviceBoxText("");
    resolutionArray.clear();
    reloadComboBox(resolutionComboBox);
    showResolutionBoxText("");
    reportedWarningOfNoDevice();
    // A camera plugged in while the alert waited is usually chosen by its own notice; one
    // that is listed while none is previewed is chosen now, as at launch.
    if (!IsCaptureDevice() && countDevices() > 0) selectSuitableDeviceToPreviewing();
}

void AppController::captureSessionRuntimeError(std::uint64_t captureStart) {
    if (captureStart != mCaptureStartCount || !avCaptureSession) return;
    platform::systemWarning("the stream of %s ended by itself; the preview stops",
                            videoDevice ? videoDevice->devicePath().c_str() : "the camera");
    stopAllJobsForLostCamera();
    releaseMyView();
    setNotViewingWecamState();
    // With no camera listed any more, the notice of its removal follows and tells the user.
    // The list is the hot-plug watch's: a camera still listed there is chosen again.
    const platform::CaptureDeviceList present =
        mDeviceNotifications ? mDeviceNotifications->presentDevices() : platform::devices();
    if (!showDeviceList(present).empty()) selectSuitableDeviceToPreviewing();
}

void AppController::captureSessionSilent(std::uint64_t captureStart) {
    if (captureStart != mCaptureStartCount || !avCaptureSession || !videoDevice) return;
    const bool frameSinceRestart = !mCameraSilent.exchange(true);
    const std::shared_ptr<platform::CaptureDevice> silent = videoDevice;
    if (mSilentCameraRestarted && !frameSinceRestart) {
        platform::systemWarning("%s still sends no picture after its session was started again; its stream is ended",
                                silent->devicePath().c_str());
        mSilentCameraRestarted = false;
        stopAllJobsForLostCamera();
        releaseMyView();
        setNotViewingWecamState();
        // Another camera present now is chosen as at launch; this one again only by hand.
        const platform::CaptureDeviceList present =
            mDeviceNotifications ? mDeviceNotifications->presentDevices() : platform::devices();
        if (!showDeviceList(present).empty()) selectSuitableDeviceToPreviewing(silent.get());
        return;
    }
    platform::systemWarning("%s sends no picture; its session is started again", silent->devicePath().c_str());
    mSilentCameraRestarted = true;
    CaptureResolution resolution;
    copyResolutionOfCapturing(resolution);
    const std::int32_t index = mCurrentPreviewDeviceIndex;
    releaseMyView();
    if (!captureOneVideo(index, resolution)) setNotViewingWecamState();
}

std::string AppController::messageForSilentCamera() const {
    return myNSLocationString("ui_prompt_camera_sends_no_picture", "The camera sends no picture");
}

// --- The saved camera -------------------------------------------------------------------------

void AppController::saveWebcamPropriters(bool isWifi, std::uint32_t savedLocation,
                                         const CaptureResolution& savedCaptureResolution) {
    platform::UserDefaults& defaults = platform::standardUserDefaults();
    defaults.setDouble("webcamid", static_cast<double>(savedLocation));
    defaults.setBool("iswifidevice", isWifi);
    defaults.setInteger("captureresolution_width", savedCaptureResolution.nResolutionWidth());
    defaults.setInteger("captureresolution_height", savedCaptureResolution.nResolutionHeight());
    defaults.setString("captureresolution_format", savedCaptureResolution.format().value_or(""));
    defaults.setBool("captureresolution_interpolation", savedCaptureResolution.isInterpolation());
}

bool AppController::isWifiDeviceSavedWebcam() { return platform::standardUserDefaults().boolForKey("iswifidevice"); }

std::uint32_t AppController::locationIDSavedWebcam() {
    const double stored = platform::standardUserDefaults().doubleForKey("webcamid");
    // A value that is no 32-bit location (negative, too large, not a number) names no camera.
    if (!std::isfinite(stored) || stored < 0 || stored > 4294967295.0) return 0;
    return static_cast<std::uint32_t>(stored);
}

std::unique_ptr<CaptureResolution> AppController::captureResolutionSavedWebCam() {
    std::unique_ptr<CaptureResolution> resolution = CaptureResolution::getDefaultResolution();
    platform::UserDefaults& defaults = platform::standardUserDefaults();
    if (defaults.objectForKey("captureresolution_width"))
        resolution->setNResolutionWidth(static_cast<std::int32_t>(defaults.integerForKey("captureresolution_width")));
    if (defaults.objectForKey("captureresolution_height"))
        resolution->setNResolutionHeight(static_cast<std::int32_t>(defaults.integerForKey("captureresolution_height")));
    if (defaults.objectForKey("captureresolution_format"))
        resolution->setFormat(defaults.stringForKey("captureresolution_format").value_or(""));
    if (defaults.objectForKey("captureresolution_interpolation"))
        resolution->setIsInterpolation(defaults.boolForKey("captureresolution_interpolation") ? 1 : 0);
    return resolution;
}
