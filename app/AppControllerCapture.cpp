// The capture session: the choice of the camera's format, the session's start on the capture
// queue "myQueue" and its release, the no-preview state, and the resolution being captured.
#include "app/AppController.h"

#include "app/AppInternal.h"
#include "app/CaptureLayer.h"
#include "app/RotateSample.h"
#include "platform/dispatch/MainThread.h"
#include "platform/foundation/System.h"

#include <QComboBox>
#include <QDialog>

#include <utility>

namespace {

using appinternal::kNoCameraLocationID;
using appinternal::movieSizeText;

// Whether a camera format is of the wanted size and kind: "YUV" asks for an uncompressed
// format, "MJPEG" for a compressed one, any other text takes either.
bool formatMatches(const platform::CaptureFormat& format, const CaptureResolution& wanted) {
    if (format.width != wanted.nResolutionWidth() || format.height != wanted.nResolutionHeight()) return false;
    const std::string kind = wanted.format().value_or("");
    const bool compressed = format.isCompressed;
    if (kind == "YUV" && compressed) return false;
    if (kind == "MJPEG" && !compressed) return false;
    return true;
}

// The format a capture starts with: the first of the wanted size and kind, else the last one.
std::optional<std::size_t> chooseFormat(const std::vector<platform::CaptureFormat>& formats,
                                        const CaptureResolution& wanted) {
    for (std::size_t i = 0; i < formats.size(); ++i)
        if (formatMatches(formats[i], wanted)) return i;
    if (formats.empty()) return std::nullopt;
    return formats.size() - 1;
}

}  // namespace

// --- Capture session and preview --------------------------------------------------------------

bool AppController::captureOneVideo(std::int32_t index, const CaptureResolution& captureResolution) {
    if (avCaptureSession) {
        avCaptureSession.reset();  // stops the session
        captureQueue.reset();
    }

    // The device list as the last scan left it: it is taken at start-up and again at every
    // connect or disconnect, so scanning once more here would only open every node again.
    std::shared_ptr<platform::CaptureDevice> device = getDeviceByIndex(index);
    if (!device) return false;

    showDeviceBoxText(device->localizedName());

    if (!device->lockForConfiguration()) return false;

    // Only the chosen format is made active: on this driver every activation may reset the
    // camera, and the outcome is the same as activating each visited format in turn.
    const std::optional<std::size_t> format = chooseFormat(device->formats(), captureResolution);
    if (!format || !device->setActiveFormat(*format)) {
        platform::systemWarning("no usable format on %s", device->devicePath().c_str());
        device->unlockForConfiguration();
        return false;
    }

    auto session = std::make_unique<platform::CaptureSession>();
    if (!session->addInput(device)) {
        device->unlockForConfiguration();
        return false;
    }
    captureQueue = std::make_shared<platform::SerialQueue>("myQueue");
    session->setSampleBufferDelegate(this, captureQueue);
    // A stream that ends by itself is reported on the capture queue; the main thread handles it.
    const std::uint64_t captureStart = ++mCaptureStartCount;
    session->setRuntimeErrorHandler([this, captureStart] {
        platform::queueOnMainThread(this, [this, captureStart] { captureSessionRuntimeError(captureStart); });
    });
    session->setSilenceHandler([this, captureStart] {
        platform::queueOnMainThread(this, [this, captureStart] { captureSessionSilent(captureStart); });
    });

    if (captureLayer) {
        captureLayer->installPreviewLayer();
        // The session scales every frame to the size the view draws it at.
        session->setPreviewSize(captureLayer->previewSize());
    }
    // While no job wants frames, the session makes only the picture the view shows.
    session->setFullFramesWanted([this] { return isProcessingVideoFrame(); });

    if (!session->startRunning()) {
        // The camera refused to stream (held by another application, gone): no preview.
        device->unlockForConfiguration();
        session.reset();
        captureQueue.reset();
        return false;
    }
    device->unlockForConfiguration();
    avCaptureSession = std::move(session);

    mCurrentPreviewDeviceIndex = index;
    setResolutionOfCapturing(captureResolution);
    // A camera without the asked format streams another one (chooseFormat's fallback).
    if (const platform::CaptureFormat& streamed = device->formats()[*format];
        !formatMatches(streamed, captureResolution)) {
        CaptureResolution shown;
        shown.copy(captureResolution);
        shown.setNResolutionWidth(streamed.width);
        shown.setNResolutionHeight(streamed.height);
        shown.setFormat(std::string(streamed.isCompressed ? "MJPEG" : "YUV"));
        shown.setIsInterpolation(0);
        std::lock_guard<std::recursive_mutex> lock(mControllerLock);
        streamedCaptureResolution_.copy(shown);
    }
    setPreviewViewSize();

    // The camera just opened is the previewed one, also when the device list has changed in
    // the meantime. The USB control binds again for a camera at another location, and for
    // another camera at the same location (cameras without a USB parent share one).
    const bool sameCamera = IsCaptureDevice() && videoDevice && isSameCamera(*videoDevice, *device);
    videoDevice = device;
    const std::uint32_t location = device->locationID();
    if (location != locationID() || !sameCamera) {
        bindCameraControl(location, videoDevice.get());
        reloadComboBox(resolutionComboBox);
    }
    setLocationID(location);
    return true;
}

void AppController::captureMyView(std::int32_t index, const CaptureResolution& resolution) {
    // A camera chosen (by hand, at launch, at a hot-plug) starts without the last one's silence.
    mCameraSilent.store(false);
    mSilentCameraRestarted = false;
    if (captureOneVideo(index, resolution)) {
        CaptureResolution streamed;
        copyResolutionOfStreaming(streamed);
        appinternal::showBoxText(mMovieSizeEnumComboBox, movieSizeText(streamed));
        showResolutionBoxText(streamed.getPixelFormatString());
    } else {
        setNotViewingWecamState();
    }
}

bool AppController::changeSampleResolution(const CaptureResolution& resolution) {
    if (isEqualResolutionOfCapturing(resolution)) return true;
    releaseMyView();
    const bool started = captureOneVideo(mCurrentPreviewDeviceIndex, resolution);
    if (!started) setNotViewingWecamState();
    return started;
}

void AppController::releaseMyView() {
    if (avCaptureSession) {
        avCaptureSession.reset();  // stops the session
        captureQueue.reset();
        if (captureLayer) captureLayer->clearFrame();
    }
    _rotateSampleImp->setNotRotate();
}

void AppController::setNotViewingWecamState() {
    _rotateSampleImp->setNotRotate();
    setLocationID(kNoCameraLocationID);
    mCurrentPreviewDeviceIndex = -1;
    if (adjustPanel) adjustPanel->hide();
    endCameraControlBinding();
}

bool AppController::isEqualResolutionOfCapturing(const CaptureResolution& resolution) {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    return _currentCaptureResolution->isEqual(resolution);
}

void AppController::copyResolutionOfCapturing(CaptureResolution& resolution) const {
    resolution.copy(*_currentCaptureResolution);
}

void AppController::copyResolutionOfStreaming(CaptureResolution& resolution) {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    resolution.copy(streamedCaptureResolution_);
}

void AppController::setResolutionOfCapturing(const CaptureResolution& resolution) {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    _currentCaptureResolution->copy(resolution);
    // Streamed as asked, unless the capture found the camera without that format.
    streamedCaptureResolution_.copy(resolution);
}

void AppController::setLocationID(std::uint32_t location) {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    locationID_ = location;
}
