// The frame pipeline and photos: the newest frame, the job work on each frame (capture queue,
// under the controller lock), single shots from the "Take a Photo" button and from the
// camera's snapshot button, the JPEG writing shared with timed series, and the job controls.
#include "app/AppController.h"

#include "platform/dispatch/HandOff.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/System.h"
#include "platform/imaging/Jpeg.h"
#include "settings/SavingLocationManage.h"

#include <QComboBox>
#include <QMetaObject>
#include <QPushButton>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

// --- The newest frame -------------------------------------------------------------------------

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

void AppController::afterPendingPhotos(std::function<void()> task) {
    photoSaver_->async([this, task = std::move(task)] {
        QMetaObject::invokeMethod(this, platform::handedOff(task), Qt::QueuedConnection);
    });
}

bool AppController::grabingPhoto(const platform::FrameRef& image, bool singleShot) {
    if (!image || !image->data()) return false;

    std::optional<std::string> path;
    if (singleShot) {
        // A single shot's name follows the greatest one on disk: the photos still on their way
        // there are saved first, so no two shots get one name.
        if (photosInFlight_.load() > 0) photoSaver_->drain();
        path = mSavingLocationManage->getSavingPhotoPath(*viewSettingParam);
        if (!path) return false;
    } else {
        path = mSavingLocationManage->getSavingPhotosPath(*viewSettingParam);
        if (!path) {
            mySystemWarning("Failure to create save timed shot path");
            return false;
        }
    }

    // The frame is held, not copied, until its photo is saved.
    ++photosInFlight_;
    photoSaver_->async([this, image, path = *path, singleShot, series = timedSeriesNumber_.load()] {
        savePhoto(image, path, singleShot, series);
        --photosInFlight_;
    });
    return true;
}

void AppController::savePhoto(const platform::FrameRef& image, const std::string& path, bool singleShot,
                              std::uint64_t series) {
    // After a shot of a series failed, the ones of that series still queued go unsaved and
    // unannounced: the series has ended with one alert.
    if (!singleShot && failedSeries_.load() == series) return;
    const std::optional<std::string> jpeg = platform::encodeJpeg(image->data(), image->width, image->height, image->stride);
    // The photo appears under its name whole or not at all, and never over an existing file.
    if (!jpeg) {
        platform::systemLog("photo %s not saved: the frame could not be encoded", path.c_str());
    } else if (!platform::publishFileAtomically(path, jpeg->data(), jpeg->size())) {
        platform::systemLog("photo %s not saved: %s", path.c_str(), std::strerror(errno));
    } else {
        QMetaObject::invokeMethod(
            this, platform::handedOff([this, path] { handSavedPathToResourceTree(path); }), Qt::QueuedConnection);
        return;
    }
    mySystemWarning("Failure to save image data to file " + path);
    if (singleShot) return;
    // A shot of a series that cannot be saved ends its series.
    failedSeries_ = series;
    QMetaObject::invokeMethod(
        this,
        platform::handedOff([this, series] {
            if (bTakePhotoEachTime && timedSeriesNumber_.load() == series) reportedEndTakingTimeShot();
        }),
        Qt::QueuedConnection);
}

void AppController::handSavedPathToResourceTree(const std::string& path) {
    if (mResourcesTreeController) mResourcesTreeController->addResource(path);
    emit savedPathHandedToResourceTree(QString::fromStdString(path));
}

// --- Single shots -----------------------------------------------------------------------------

bool AppController::locationExists(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    struct stat st {};
    return ::stat(path->c_str(), &st) == 0;
}

bool AppController::isReadyForJob() {
    if (!IsCaptureDevice()) {
        reportedNotCaptureDevice();
        return false;
    }
    if (!locationExists(viewSettingParam->resourcesSavingLocation())) {
        reportedLocationSettingError();
        return false;
    }
    return true;
}

void AppController::takePhotos(QObject*) {
    if (!isReadyForJob()) return;
    doTakingOrRecordJob(nullptr, false);
    platform::systemLog("take photos");
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    bTakePhoto = true;
}

void AppController::reportedEndTakingAThoto() {
    bTakePhoto = false;
    doTakingOrRecordJob(nullptr, true);
}

// --- Controls around a job --------------------------------------------------------------------

void AppController::doTakingOrRecordJob(QWidget* control, bool bJobEnd) {
    enableHDOrPreviewModeButton(bJobEnd);
    for (QWidget* button : {lTakingPhotoButton, buttonTakingPhotos, buttonVideoRecording, lAboutButton, lSetSettingButton})
        if (button) button->setEnabled(bJobEnd);
    // The control that started the job stays usable to stop it.
    if (control) control->setEnabled(true);
}

void AppController::enableHDOrPreviewModeButton(bool enable) {
    if (resolutionComboBox) resolutionComboBox->setEnabled(enable);
}
