// Timed series: so many shots per minute, hour or day for so many minutes, hours or days. The
// button starts and stops a series on the main thread; the shots are taken on the capture
// queue, one step per frame, under the controller lock (timedShotStep, AppControllerFrames.cpp).
#include "app/AppController.h"

#include "app/AppInternal.h"
#include "platform/foundation/System.h"
#include "settings/SavingLocationManage.h"

#include <QLineEdit>
#include <QPushButton>

#include <limits>

namespace {

constexpr double kMillisecondsPerDay = 86400000.0;

bool fieldWithinItem(const QLineEdit* field, const std::shared_ptr<ItemTimedShotSetting>& item) {
    if (!item) return false;
    const std::int32_t value = appinternal::fieldInteger(field);
    return value >= item->nMinValueForTimedShot() && value <= item->nMaxValueForTimedShot();
}

}  // namespace

// --- Field checks (also the settings panel's) -------------------------------------------------

bool AppController::isCorrectTimedShotSettingForShots() {
    return fieldWithinItem(shotsForMinuteTextField, viewSettingParam->currentShotsTimedShotSetting());
}

bool AppController::isCorrectTimedShotSettingForMinutes() {
    return fieldWithinItem(minutesForShotTextField, viewSettingParam->currentTimesTimedShotSetting());
}

bool AppController::isCorrectTimedShotSetting() {
    return isCorrectTimedShotSettingForShots() && isCorrectTimedShotSettingForMinutes();
}

// --- Start and stop ---------------------------------------------------------------------------

void AppController::takePhotosByTimes(QObject*) {
    if (!isReadyForJob()) return;
    platform::systemLog("take photos by times");
    if (bTakePhotoEachTime) {
        reportedEndTakingTimeShot();
        return;
    }

    bool settingCorrect = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mControllerLock);
        settingCorrect = isCorrectTimedShotSetting();
        if (settingCorrect) {
            if (!mSavingLocationManage->createNextSavingPhotosPath(*viewSettingParam)) return;
            doTakingOrRecordJob(buttonTakingPhotos, false);
            mCurrentTimedShotCount = 0;
            ++timedSeriesNumber_;
            milliSecondsToTakingPhoto =
                static_cast<std::int32_t>(static_cast<std::int64_t>(kMillisecondsPerDay) / viewSettingParam->shotsOfTakingPerDay());
            // No shot yet: the first frame is due whatever the clock reads.
            preTakingPhotosTime = -std::numeric_limits<double>::infinity();
            // The series' times are durations on the monotonic clock: a step of the wall clock
            // neither shifts nor bunches the shots. The photos' dated names keep the wall clock.
            pressTakingPhotosButtonTime = platform::monotonicMilliseconds();
            bTakePhotoEachTime = true;
            setTakeTimedShotBtnString();
        }
    }
    // The alert waits for the user, so it comes once the lock is let go: frames and a running
    // recording go on meanwhile.
    if (!settingCorrect) {
        platform::systemWarning("time set error");
        reportedTimedShotSettingError();
    }
}

void AppController::reportedEndTakingTimeShot() {
    bTakePhotoEachTime = false;
    setTakeTimedShotBtnString();
    doTakingOrRecordJob(buttonTakingPhotos, true);
}
