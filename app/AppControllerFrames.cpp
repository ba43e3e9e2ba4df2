// Everything that runs on the capture queue "myQueue", once for every frame: the preview, the
// newest frame that the jobs work on, the single shots and the step of a timed series (their
// photos are encoded and written on the photo saver, without the lock), and the size test of a
// running recording.
//
// Lock rules. The frame work runs under the controller lock (a recursive mutex): the newest
// frame (_mCurrentFrame) and the step of a series are read and written under it, and a
// series' photo path is taken under it; a single shot's path is not: the photo saver takes it
// later, without the lock, from the saving location and folder layout copied here at the shot.
// (The working record guards its own members: the settings panel changes it without this
// lock.) The recording thread takes the same lock to offer the newest frame to the writer, so
// a frame is never replaced while it is encoded. The job flags are atomics: the main thread
// sets them (bTakePhoto, bTakePhotoEachTime, bVideoRecording), the button reader sets
// mIsHandwareTrigger_; the capture queue clears a shot's flag, and at the size limit the
// recording flag, with an exchange, so that only one thread acts on it (a series' flag is
// cleared on the main thread). The preview is handed to the view without the lock. Nothing
// here waits for the main thread: the ends of a shot, a series or a recording are posted to
// it and the queue goes on.
#include "app/AppController.h"

#include "app/CaptureLayer.h"
#include "app/RecordingThreadState.h"
#include "movie/MovieCapturer.h"
#include "platform/dispatch/MainThread.h"
#include "platform/foundation/System.h"


namespace {

// The end test reads a failed shot as this many milliseconds per minute past the start: past
// the end of every series, so the series ends at that frame.
constexpr double kFailedShotMillisecondsPerMinute = 60060.0;
constexpr double kMillisecondsPerMinute = 60000.0;
// The size test ends a recording once its byte count comes within this margin of the limit.
constexpr std::int64_t kSizeLimitMargin = 1048576;

}  // namespace

void AppController::captureOutputDidOutputSampleBuffer(const platform::FrameRef& frame) {
    if (mCameraSilent.load(std::memory_order_relaxed)) mCameraSilent.store(false);
    showPreviewFrame(frame);
    // Frames pass untouched while no job wants them. Otherwise the frame becomes the newest
    // one (held, not copied; a frame without pixels holds none) and the jobs work on it. A
    // frame made for the preview alone was converted before the job was armed: it is made
    // whole where it kept the camera's data (a JPEG), else the job waits for the next one,
    // which the session makes whole, so nothing saved is ever preview-sized.
    if (isProcessingVideoFrame()) {
        const platform::FrameRef whole = frame && frame->previewOnly ? platform::makeWholeFrame(frame) : frame;
        if (whole) {
            std::lock_guard<std::recursive_mutex> lock(mControllerLock);
            _mCurrentFrame = whole->data() ? whole : nullptr;
            processVideoFrame();
        }
    }
    // The size test of a running recording, every frame, under the lock of its own.
    checkMovieSizeOnCaptureQueue();
}

void AppController::captureOutputDidDropSampleBuffer(platform::DropReason, std::uint64_t) {}

void AppController::showPreviewFrame(const platform::FrameRef& frame) {
    if (!captureLayer || !frame || (!frame->data() && !frame->previewData())) return;
    captureLayer->offerFrame(PreviewFrame{frame, frame->data(), frame->width, frame->height, frame->stride,
                                          frame->previewData(), frame->previewWidth, frame->previewHeight,
                                          frame->previewStride});
}

// --- Jobs -------------------------------------------------------------------------------------

bool AppController::isProcessingVideoFrame() const {
    return bTakePhoto || bVideoRecording || bTakePhotoEachTime || mIsHandwareTrigger_;
}

// --- The newest frame -------------------------------------------------------------------------

void AppController::releaseNewestFrameWhenIdle() {
    // A whole frame at the camera's size is not kept once no job wants it.
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    if (!isProcessingVideoFrame()) _mCurrentFrame.reset();
}

platform::FrameRef AppController::imageToProcess() {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    if (!_mCurrentFrame || !_mCurrentFrame->data()) return nullptr;
    return _mCurrentFrame;
}

bool AppController::isHavingDataToRecord() {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    return _mCurrentFrame != nullptr;
}

// --- Work on each frame -----------------------------------------------------------------------

void AppController::processVideoFrame() {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    const platform::FrameRef image = imageToProcess();
    // A frame without pixels: every job waits for the next one.
    if (!image) return;

    bool singleShotTaken = false;
    if (bTakePhoto.exchange(false)) {
        grabingPhoto(image, true);
        singleShotTaken = true;
    }
    // Cleared before the shot, so that a press that comes while this one is saved is kept for
    // the next frame instead of being lost.
    if (mIsHandwareTrigger_.exchange(false)) grabingPhoto(image, true);

    bool seriesEnded = false;
    if (bTakePhotoEachTime) seriesEnded = timedShotStep(image);

    // The ends come once the shots before them are on disk.
    if (singleShotTaken) afterPendingPhotos([this] { reportedEndTakingAThoto(); });
    if (seriesEnded)
        afterPendingPhotos([this, series = timedSeriesNumber_.load()] {
            if (timedSeriesNumber_.load() == series) reportedEndTakingTimeShot();
        });
}

// --- One frame of a series --------------------------------------------------------------------

bool AppController::timedShotStep(const platform::FrameRef& image) {
    // Every time, product and sum in 64-bit floating point: no accepted setting overflows.
    double now = platform::monotonicMilliseconds();
    const double interval = milliSecondsToTakingPhoto;
    const double start = pressTakingPhotosButtonTime;
    const double minutes = viewSettingParam->minutesOfTaking();

    // A shot the photo saver could not save has ended the series.
    if (failedSeries_.load() == timedSeriesNumber_.load()) return true;
    // Due one interval after the last shot, or whenever the series is behind its schedule
    // (late or missing frames): then a shot at each frame until it has caught up.
    if (now - preTakingPhotosTime > interval || now - start > interval * mCurrentTimedShotCount) {
        ++mCurrentTimedShotCount;
        preTakingPhotosTime = now;
        if (!grabingPhoto(image, false)) now = start + minutes * kFailedShotMillisecondsPerMinute;
    }
    return now - start > minutes * kMillisecondsPerMinute;
}

// --- The size test on the capture queue -------------------------------------------------------

void AppController::checkMovieSizeOnCaptureQueue() {
    if (!bVideoRecording) return;
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    if (!movieRecorder) return;
    const std::int64_t distance = static_cast<std::int64_t>(movieRecorder->savingFileSize()) - movieSizeLimitInBytes();
    if (distance <= -kSizeLimitMargin || distance >= kSizeLimitMargin) return;
    if (!bVideoRecording.exchange(false)) return;
    mRecordingThread->wakeUp();
    const std::uint64_t generation = mRecordingThread->generation;
    platform::queueOnMainThread(this, [this, generation] {
        if (mRecordingThread->generation == generation) reportedStoppingRecordingByRecordingThread();
    });
}
