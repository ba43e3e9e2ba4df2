// Photos: single shots from the "Take a Photo" button and from the camera's snapshot button,
// the hand-over of a shot (also a timed series' shot) to the photo saver on the capture queue,
// under the controller lock (by the frame work in AppControllerFrames.cpp), the saver's naming
// of single shots and JPEG writing on its own thread, and the job controls.
#include "app/AppController.h"

#include "platform/dispatch/MainThread.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/System.h"
#include "platform/imaging/Jpeg.h"
#include "settings/SavingLocationManage.h"

#include <QComboBox>
#include <QPushButton>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

void AppController::afterPendingPhotos(std::function<void()> task) {
    photoSaver_->async([this, task = std::move(task)] { platform::queueOnMainThread(this, task); });
}

bool AppController::grabingPhoto(const platform::FrameRef& image, bool singleShot) {
    if (!image || !image->data()) return false;

    if (singleShot) {
        // A single shot's name follows the greatest one on disk, so it is taken on the photo
        // saver, once every photo handed to it before is saved: no two shots get one name, and
        // neither this queue nor the lock waits for those photos. The name is taken under the
        // saving location and layout of the moment of the shot, all that it depends on.
        auto record = std::make_shared<SettingParams>();
        record->setResourcesSavingLocation(viewSettingParam->resourcesSavingLocation());
        record->setIsAutoCreatingResourcesFolder(viewSettingParam->isAutoCreatingResourcesFolder());
        ++photosInFlight_;
        photoSaver_->async([this, image = image, record = std::move(record)]() mutable {
            // Without a path the shot ends without a message, as it does without a photo.
            if (const std::optional<std::string> path = mSavingLocationManage->getSavingPhotoPath(*record))
                savePhoto(std::move(image), *path, true, 0);
            image.reset();
            --photosInFlight_;
        });
        return true;
    }

    const std::optional<std::string> path = mSavingLocationManage->getSavingPhotosPath(*viewSettingParam);
    if (!path) {
        mySystemWarning("Failure to create save timed shot path");
        return false;
    }
    // The frame is held, not copied, until its photo is encoded.
    ++photosInFlight_;
    photoSaver_->async([this, image = image, path = *path, series = timedSeriesNumber_.load()]() mutable {
        savePhoto(std::move(image), path, false, series);
        --photosInFlight_;
    });
    return true;
}

void AppController::savePhoto(platform::FrameRef image, const std::string& path, bool singleShot,
                              std::uint64_t series) {
    // After a shot of a series failed, the ones of that series still queued go unsaved and
    // unannounced: the series has ended with one alert.
    if (!singleShot && failedSeries_.load() == series) return;
    const std::optional<std::string> jpeg = platform::encodeJpeg(image->data(), image->width, image->height, image->stride);
    // The whole frame goes back to the capture once encoded, not after the disk's flushes.
    image.reset();
    // The photo appears under its name whole or not at all, and never over an existing file.
    if (!jpeg) {
        platform::systemWarning("photo %s not saved: the frame could not be encoded", path.c_str());
    } else if (!platform::publishFileAtomically(path, jpeg->data(), jpeg->size())) {
        platform::systemWarning("photo %s not saved: %s", path.c_str(), std::strerror(errno));
    } else {
        platform::queueOnMainThread(this, [this, path] { handSavedPathToResourceTree(path); });
        return;
    }
    mySystemWarning("Failure to save image data to file " + path);
    if (singleShot) return;
    // A shot of a series that cannot be saved ends its series.
    failedSeries_ = series;
    platform::queueOnMainThread(this, [this, series] {
        if (bTakePhotoEachTime && timedSeriesNumber_.load() == series) reportedEndTakingTimeShot();
    });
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
    if (bJobEnd) releaseNewestFrameWhenIdle();
}

void AppController::enableHDOrPreviewModeButton(bool enable) {
    if (resolutionComboBox) resolutionComboBox->setEnabled(enable);
}
