// Movie recording: the record button, the switch to the saved resolution and back, the
// recording thread that feeds the movie writer, and the four ends of a recording (the button,
// the size limit, a lost camera, the exit).
//
// Threads and locks: the main thread starts and ends every recording; the recording thread
// offers frames under the controller lock (the writer takes its queue mutex inside it); the
// capture queue reads the writer's byte count under the controller lock. The recording flag is
// set by the main thread only; the recording thread and the size test clear it with an atomic
// exchange and only the one that found it set hands the end to the main thread, without waiting.
// The size test itself runs with the frame work (AppControllerFrames.cpp).
#include "app/AppController.h"

#include "app/LocalizedText.h"
#include "app/RecordingThreadState.h"
#include "movie/MovieCapturer.h"
#include "movie/MovieFile.h"
#include "platform/dispatch/MainThread.h"
#include "platform/foundation/System.h"
#include "settings/SavingLocationManage.h"

#include <QComboBox>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace {

constexpr std::int64_t kBytesPerMegabyte = 1048576;
// A movie holds one picture per thirtieth of a second.
constexpr double kFramePeriodMs = 1000.0 / MovieCapturer::kFramesPerSecond;
// How often the recording thread looks for the first frame of a recording.
constexpr double kFirstFramePollMs = 1.0;

// Where the extension (what follows the last "." of the path's last part) begins: its dot, or
// npos when the last part has none.
std::size_t extensionDot(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string::npos : dot;
}

// The path with its extension replaced (added when it has none).
std::string withExtension(const std::string& path, const std::string& extension) {
    const std::size_t dot = extensionDot(path);
    return dot == std::string::npos ? path + "." + extension : path.substr(0, dot + 1) + extension;
}

std::string extensionOf(const std::string& path) {
    const std::size_t dot = extensionDot(path);
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

// Tells of a movie that was not saved whole, in one line with what failed; answers the file an
// alert names (what holds the recording, else the movie's path), or nothing when all went well.
std::optional<std::string> reportUnsavedMovie(const std::string& path, const MovieSaveResult& result) {
    switch (result.status) {
        case MovieSaveResult::Status::NothingWritten:
            return std::nullopt;
        case MovieSaveResult::Status::Published:
            if (!result.cutShort) return std::nullopt;
            // The movie holds what was written before the disk refused more.
            platform::systemWarning("movie %s ends where writing failed: %s", path.c_str(), result.failure.c_str());
            return path;
        case MovieSaveResult::Status::Failed:
            break;
    }
    if (result.leftoverPath) {
        platform::systemWarning("movie %s not saved (%s); what was recorded stays at %s", path.c_str(),
                                result.failure.c_str(), result.leftoverPath->c_str());
        return *result.leftoverPath;
    }
    platform::systemWarning("movie %s not saved (%s); nothing of it could be kept", path.c_str(),
                            result.failure.c_str());
    return path;
}

}  // namespace

AppController::RecordingThreadState* AppController::makeRecordingThreadState(AppController* owner) {
    return new RecordingThreadState(owner);
}

void AppController::MovieCapturerRelease::operator()(MovieCapturer* writer) const { delete writer; }

// The controller goes away: a recording that no orderly exit ended is finished here, quietly,
// so its movie is not lost. The capture session has been stopped by then.
void AppController::RecordingThreadRelease::operator()(RecordingThreadState* state) const {
    AppController& app = *state->owner;
    app.bVideoRecording = false;
    state->wakeUp();
    state->join();
    app.mIsRecordingThreadRuning = false;
    std::unique_ptr<MovieCapturer, MovieCapturerRelease> writer;
    {
        std::lock_guard<std::recursive_mutex> lock(app.mControllerLock);
        writer = std::move(app.movieRecorder);
    }
    if (writer && writer->savingFileSize() > 0) {
        const MovieSaveResult result = writer->endRecording(app.nextFreeMoviePath(writer->moviePath()));
        reportUnsavedMovie(writer->moviePath(), result);
    }
    delete state;
}

// --- The record button ------------------------------------------------------------------------

void AppController::takeVideoRecording(QObject*) {
    // A running recording always stops, also when the saving location or the preview went
    // away meanwhile; the checks below are for a new recording only.
    if (bVideoRecording) {
        doStoppingRecordingByMainThread(false);
        platform::systemLog(" video recording");
        return;
    }
    if (!isReadyForJob()) return;

    const std::optional<std::string> path = mSavingLocationManage->getSavingMoviePath(*viewSettingParam);
    if (!path) return;
    if (!startMovieRecording(*path)) return;

    doTakingOrRecordJob(buttonVideoRecording, false);
    ++mRecordingThread->generation;
    bVideoRecording = true;
    mIsRecordingThreadRuning = true;
    try {
        mRecordingThread->thread = std::thread([this] { recordMovieThread(); });
    } catch (const std::system_error& error) {
        // No thread, no recording: the writer goes without a movie and the window comes back.
        platform::systemWarning("recording thread not started: %s", error.what());
        bVideoRecording = false;
        mIsRecordingThreadRuning = false;
        stopMovieRecordingEntry(false);
        return;
    }
    setRecordingMovieBtnString();
    platform::systemLog(" video recording");
}

bool AppController::startMovieRecording(const std::string& path) {
    if (movieRecorder) return false;
    const std::unique_ptr<CaptureResolution> resolution = captureResolutionSavedWebCam();
    if (!changeSampleResolution(*resolution)) return false;
    {
        // No frame of the capture before the switch reaches the writer.
        std::lock_guard<std::recursive_mutex> lock(mControllerLock);
        _mCurrentFrame.reset();
    }
    // The movie is made at the size of the frames it receives: the camera may stream another
    // size than the one asked for, and the movie keeps the stream's proportions.
    std::unique_ptr<MovieCapturer, MovieCapturerRelease> writer(new MovieCapturer(0, 0));
    writer->setFilePath(path);
    if (!writer->hasTemporaryFile()) {
        // Without its temporary file the recording could keep nothing: it does not start, and
        // the preview goes back to where it was.
        platform::systemWarning(
            "movie %s not started: %s", path.c_str(),
            writer->failure().value_or("no temporary file in " + movie_file::temporaryFolder()).c_str());
        writer.reset();
        recoveryPreviewMode();
        mySystemWarning(formatText("Failure to save movie to file %@", {path}));
        return false;
    }
    writer->startRecording();
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    movieRecorder = std::move(writer);
    return true;
}

std::int64_t AppController::movieSizeLimitInBytes() const {
    return static_cast<std::int64_t>(viewSettingParam->movieSavingSizeLimit()) * kBytesPerMegabyte;
}

// --- The recording thread ---------------------------------------------------------------------

void AppController::recordMovieThread() {
    RecordingThreadState& state = *mRecordingThread;
    const std::uint64_t generation = state.generation;
    bool foundEnd = false;
    // The writer numbers each picture by the thirtieths of a second since its first one and
    // encodes one picture per number. So the thread offers once per number: the newest frame,
    // or the same frame again when no newer one came, and sleeps in between.
    bool offeredFirst = false;
    double firstOfferMs = 0;
    std::int64_t lastSlot = 0;

    while (bVideoRecording) {
        double sleepMs = kFirstFramePollMs;
        if (isHavingDataToRecord()) {
            // Pacing is a duration: on the monotonic clock, so a step of the wall clock neither
            // stalls the recording nor makes it offer a burst of frames.
            const double now = platform::monotonicMilliseconds();
            const std::int64_t slot = offeredFirst ? std::llround((now - firstOfferMs) / kFramePeriodMs) : 0;
            if (!offeredFirst || slot > lastSlot) {
                bool reachedEnd = false;
                if (static_cast<std::int64_t>(movieRecorder->savingFileSize()) >= movieSizeLimitInBytes())
                    reachedEnd = true;  // the limit is reached
                else if (movieRecorder->writeFailed())
                    reachedEnd = true;  // the disk is full or the file refuses bytes
                else if (!addFrameToRecordMovie())
                    reachedEnd = true;  // no picture can be made of the newest frame
                if (reachedEnd && bVideoRecording.exchange(false)) foundEnd = true;
                if (!offeredFirst) {
                    offeredFirst = true;
                    firstOfferMs = platform::monotonicMilliseconds();
                }
                lastSlot = slot;
            }
            const double nextMs = firstOfferMs + static_cast<double>(lastSlot + 1) * kFramePeriodMs;
            sleepMs = std::clamp(nextMs - platform::monotonicMilliseconds(), 0.0, kFramePeriodMs);
        }
        if (sleepMs > 0 && bVideoRecording) state.sleepFor(sleepMs);
    }

    if (foundEnd)
        platform::queueOnMainThread(this, [this, generation] {
            if (mRecordingThread->generation == generation) reportedStoppingRecordingByRecordingThread();
        });
    mIsRecordingThreadRuning = false;
}

bool AppController::addFrameToRecordMovie() {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    const platform::FrameRef image = imageToProcess();
    if (!image || !movieRecorder) return false;
    MovieImage view;
    view.bytes = image->data();
    view.width = image->width;
    view.height = image->height;
    view.bytesPerRow = image->stride;
    view.byteCount = image->byteCount();
    view.order = MoviePixelOrder::BGRA;
    movieRecorder->addImageToMovie(view);
    return true;
}

// --- The ends of a recording ------------------------------------------------------------------

void AppController::reportedStoppingRecordingByRecordingThread() {
    // Another road (a lost camera, the exit) may have ended this recording meanwhile.
    if (!movieRecorder) return;
    doStoppingRecordingByMainThread(false);
}

void AppController::doStoppingRecordingByMainThread(bool quiet) {
    bVideoRecording = false;
    mRecordingThread->wakeUp();
    // The thread never waits for the main thread, so this ends; its last act clears the mark,
    // so the mark is clear once the join returns.
    mRecordingThread->join();
    stopMovieRecordingEntry(quiet);
}

void AppController::stopMovieRecordingEntry(bool quiet) {
    const std::optional<std::string> path = endMovieRecorder();
    releaseNewestFrameWhenIdle();
    if (quiet) return;
    if (path) handSavedPathToResourceTree(*path);
    recoveryPreviewMode();
    doTakingOrRecordJob(nullptr, true);
    setRecordingMovieBtnString();
}

std::optional<std::string> AppController::endMovieRecorder() {
    std::unique_ptr<MovieCapturer, MovieCapturerRelease> writer;
    {
        // Taken out under the lock: the size test never reads a writer that is being ended.
        // The end itself (draining the queue, the trailer, the flush, the move) runs outside
        // it, so the capture queue keeps delivering the preview meanwhile.
        std::lock_guard<std::recursive_mutex> lock(mControllerLock);
        writer = std::move(movieRecorder);
    }
    if (!writer) return std::nullopt;
    // Nothing written: the release drops the writer and its empty temporary file.
    if (writer->savingFileSize() == 0) return std::nullopt;

    const MovieSaveResult result = writer->endRecording(nextFreeMoviePath(writer->moviePath()));
    // Under another free name when something lay at the one chosen at the start.
    const std::string path = writer->moviePath();
    writer.reset();
    if (const std::optional<std::string> named = reportUnsavedMovie(path, result))
        mySystemWarning(formatText("Failure to save movie to file %@", {*named}));
    if (result.status == MovieSaveResult::Status::Published) return path;
    return std::nullopt;
}

std::optional<std::string> AppController::nextMoviePathWithExtension(const std::string& extension) {
    const std::optional<std::string> next = mSavingLocationManage->getSavingMoviePath(*viewSettingParam);
    if (!next || extension.empty()) return next;
    return withExtension(*next, extension);
}

movie_file::NextFreePath AppController::nextFreeMoviePath(const std::string& moviePath) {
    return [this, extension = extensionOf(moviePath)] { return nextMoviePathWithExtension(extension); };
}

void AppController::recoverLeftoverMovies() {
    movie_file::recoverLeftoverMovies(movie_file::temporaryFolder(), [this](const std::string& extension) {
        return nextMoviePathWithExtension(extension);
    });
}

void AppController::recoveryPreviewMode() {
    std::unique_ptr<CaptureResolution> resolution;
    const int index = resolutionComboBox ? resolutionComboBox->currentIndex() : -1;
    if (index >= 0 && index < static_cast<int>(resolutionArray.size()) && resolutionArray[std::size_t(index)]) {
        resolution = std::make_unique<CaptureResolution>();
        resolution->copy(*resolutionArray[std::size_t(index)]);
    } else {
        resolution = captureResolutionSavedWebCam();
    }
    changeSampleResolution(*resolution);
}

void AppController::stopAllJobs() {
    if (bTakePhoto) reportedEndTakingAThoto();
    if (bTakePhotoEachTime) reportedEndTakingTimeShot();
    // A writer without the flag is a recording whose end is still on its way to the main
    // thread: it is ended here too, so no recording outlives the stop.
    if (bVideoRecording || movieRecorder) doStoppingRecordingByMainThread(true);
}

void AppController::stopAllJobsForLostCamera() {
    const bool recording = bVideoRecording || movieRecorder;
    stopAllJobs();
    if (!recording) return;
    doTakingOrRecordJob(nullptr, true);
    setRecordingMovieBtnString();
}
