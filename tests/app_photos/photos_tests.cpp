// Single photos, snapshot-button photos and timed series through the application controller,
// on a simulated camera, with real JPEG files in a temporary saving folder and a fake clock.
#include "AppTestWorld.h"
#include "tests/support/QtTestMain.h"
#include "platform/foundation/Files.h"
#include "tests/support/ScratchFiles.h"
#include "tests/support/SilenceCountingSeam.h"
#include "platform/foundation/System.h"
#include "platform/imaging/Jpeg.h"
#include "platform/sim/SimulatedKernel.h"
#include "settings/SettingParams.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <future>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

using namespace apptest;
namespace fs = std::filesystem;

namespace {

// 15 March 2024, 12:00 local time, in wall-clock milliseconds.
double middayOf15March2024() { return testsupport::localMillis(2024, 3, 15); }

// Time as it passes (the monotonic clock); the wall clock reads it plus a step the test may set.
std::atomic<double> gNow{0};
std::atomic<double> gWallStep{0};

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

// The photos of a folder: the names a listing of saved files counts (a file still being written
// has a name without ".").
std::vector<std::string> photosIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const std::string& name : filesIn(folder))
        if (name.find(".jpg") != std::string::npos) names.push_back(name);
    return names;
}

using testsupport::FileSizeLimit;

// A folder set aside and a file put in its place, so that nothing can be made inside it.
void replaceFolderByFile(const std::string& folder) {
    fs::rename(folder, folder + "-aside");
    QVERIFY(platform::writeFileAtomically(folder, "not a folder"));
}

}  // namespace

class PhotosTest : public QObject {
    Q_OBJECT

private:
    World world_;
    std::unique_ptr<AppController>& app_ = world_.app;
    AlertLog& alerts_ = world_.alerts;
    SimulatedCamera* camera_ = nullptr;
    std::shared_ptr<testsupport::SilenceCountingSeam> seam_;

    std::string product() const { return world_.saving + "/Norvique Lumetra"; }
    std::string singleShots() const { return product() + "/Single Shots"; }
    std::string timedShots() const { return product() + "/Timed Shots"; }

    // A launched application previewing one 640 x 480 camera, the clock standing at midday.
    void launchWithCamera(bool numberedLayout) {
        QVERIFY(world_.setUp());
        gNow = middayOf15March2024();
        gWallStep = 0;
        platform::setWallClock([] { return gNow.load() + gWallStep.load(); });
        platform::setMonotonicClock([] { return gNow.load(); });
        seam_ = testsupport::SilenceCountingSeam::install();
        camera_ = &world_.kernel->addCamera(cameraSpec("1-2", 0x046d));
        world_.launch();
        QVERIFY(world_.previewRuns());
        QVERIFY(alerts_.shown.empty());
        app_->viewSettingParam->setIsAutoCreatingResourcesFolder(numberedLayout);
        QVERIFY(world_.waitForPicture() >= 0);
    }

    // Stops the camera and lets every frame already on its way through, so that whatever the
    // controller saves afterwards is a frame numbered from the returned value on. Once a poll
    // of the paused camera comes back empty, the stream thread has handed on every frame made
    // before the pause.
    std::uint64_t holdCamera() {
        camera_->setPaused(true);
        [&] { QVERIFY(seam_->waitForSilentPolls(2)); }();
        app_->captureQueue->drain();
        return camera_->framesProduced();
    }

    // Lets so many more frames through the whole pipeline (the capture queue, where the jobs
    // take their photos, then the main thread, where alerts and saved paths arrive), so that
    // whatever a frame would have done by now is done. False when the frames did not come.
    bool framesPassThrough(std::uint64_t count = 2) {
        const std::uint64_t offered = app_->captureLayer->framesOffered();
        if (!QTest::qWaitFor([&] { return app_->captureLayer->framesOffered() >= offered + count; }, 10000))
            return false;
        app_->captureQueue->drain();
        QCoreApplication::sendPostedEvents();
        return true;
    }

    bool controlsEnabled(bool enabled) const {
        for (QWidget* control : {static_cast<QWidget*>(app_->lTakingPhotoButton),
                                 static_cast<QWidget*>(app_->buttonTakingPhotos),
                                 static_cast<QWidget*>(app_->buttonVideoRecording),
                                 static_cast<QWidget*>(app_->lAboutButton),
                                 static_cast<QWidget*>(app_->lSetSettingButton),
                                 static_cast<QWidget*>(app_->resolutionComboBox)})
            if (control->isEnabled() != enabled) return false;
        // Never touched by a job.
        return app_->lExitButton->isEnabled() && app_->lButtonOfFullScreen->isEnabled() &&
               app_->deviceComboBox->isEnabled();
    }

    // One shot per minute-unit value for so many minutes-unit values, with wide bounds, and
    // the settings panel's fields showing the same.
    void setSeries(std::int32_t shotsUnit, std::int32_t shots, std::int32_t timesUnit, std::int32_t times) {
        SettingParams& record = *app_->viewSettingParam;
        record.setMTimeTypeOfShotsForTimedShot(shotsUnit);
        record.setMTimeTypeOfTimesForTimedShot(timesUnit);
        record.currentShotsTimedShotSetting()->copy(ItemTimedShotSetting(shots, 1, 60));
        record.currentTimesTimedShotSetting()->copy(ItemTimedShotSetting(times, 1, 60));
        app_->shotsForMinuteTextField->setText(QString::number(shots));
        app_->minutesForShotTextField->setText(QString::number(times));
    }

    // Advances the fake clock and waits until the folder holds that many photos.
    bool advanceAndWaitForPhotos(double milliseconds, const std::string& folder, std::size_t count) {
        gNow = gNow.load() + milliseconds;
        return QTest::qWaitFor([&] { return photosIn(folder).size() >= count; }, 5000) &&
               photosIn(folder).size() == count;
    }

private slots:
    void cleanup() {
        world_.tearDown();
        platform::setWallClock(nullptr);
        platform::setMonotonicClock(nullptr);
        camera_ = nullptr;
        seam_.reset();
    }

    // --- Single shots -----------------------------------------------------------------------

    void photoIsAJpegOfAFrameThatCameAfterTheClick() {
        launchWithCamera(true);
        QSignalSpy handed(app_.get(), &AppController::savedPathHandedToResourceTree);
        const std::uint64_t firstNew = holdCamera();

        app_->lTakingPhotoButton->click();
        QVERIFY(controlsEnabled(false));
        QVERIFY(app_->bTakePhoto);
        camera_->setPaused(false);
        QVERIFY(QTest::qWaitFor([&] { return controlsEnabled(true); }, 5000));
        QVERIFY(!app_->bTakePhoto);

        const std::string folder = singleShots() + "/000";
        QCOMPARE(filesIn(folder), std::vector<std::string>{"SingleShot0000.jpg"});
        int width = 0, height = 0;
        const int number = frameNumberOfPhoto(folder + "/SingleShot0000.jpg", &width, &height);
        QVERIFY2(number >= static_cast<int>(firstNew), qPrintable(QString("photo of frame %1, click at %2")
                                                                      .arg(number).arg(firstNew)));
        QCOMPARE(width, 640);
        QCOMPARE(height, 480);
        QVERIFY(QTest::qWaitFor([&] { return handed.size() == 1; }, 2000));
        QCOMPARE(handed[0][0].toString().toStdString(), folder + "/SingleShot0000.jpg");
        QVERIFY(alerts_.shown.empty());
    }

    // While nothing is armed the preview gets frames made for it alone. A photo armed at any
    // moment, also while such frames wait on the capture queue, is a whole frame at the
    // camera's size and no older than the picture shown when it was armed; from an MJPEG camera
    // it is one of the frames that waited.
    void photoArmedOnAnyFrameIsFullSize_data() {
        QTest::addColumn<bool>("mjpeg");
        QTest::addColumn<bool>("snapshotButton");
        for (const bool mjpeg : {false, true})
            for (const bool snapshot : {false, true})
                QTest::newRow(qPrintable(QString(mjpeg ? "MJPEG" : "YUYV") + (snapshot ? ", snapshot button" : ", photo button")))
                    << mjpeg << snapshot;
    }
    void photoArmedOnAnyFrameIsFullSize() {
        QFETCH(bool, mjpeg);
        QFETCH(bool, snapshotButton);
        QVERIFY(world_.setUp());
        camera_ = &world_.kernel->addCamera(
            cameraSpec("1-2", 0x046d, {mjpeg ? SimFormat::mjpeg({{640, 480}}) : SimFormat::yuyv({{640, 480}})}));
        world_.launch(900, 500);  // the picture is drawn smaller than the frames
        QVERIFY(world_.previewRuns());
        app_->viewSettingParam->setIsAutoCreatingResourcesFolder(true);
        QVERIFY(world_.waitForPicture() >= 0);
        const auto previewOnlyFrames = [&] { return app_->avCaptureSession->statistics().framesPreviewOnly; };
        QTRY_VERIFY(previewOnlyFrames() > 2);

        auto release = std::make_shared<std::atomic<bool>>(true);
        constexpr int kShots = 8;
        for (int shot = 0; shot < kShots; ++shot) {
            // Every other shot is armed while frames made for the preview wait on the queue;
            // the others at a different moment of the frame interval each.
            const bool queueHeld = shot % 2 == 1;
            if (queueHeld) {
                const platform::CaptureStatistics before = app_->avCaptureSession->statistics();
                *release = false;
                // The late drops counted when the hold begins: frames still queued ahead of it
                // (a slow machine may have some) are gone by then.
                auto droppedWhenHeld = std::make_shared<std::atomic<std::uint64_t>>(~std::uint64_t(0));
                platform::CaptureSession* session = app_->avCaptureSession.get();
                app_->captureQueue->async([release, droppedWhenHeld, session] {
                    droppedWhenHeld->store(session->statistics().framesDroppedLate);
                    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
                // Once the session drops two frames as late after the hold began, the queue is
                // full behind the hold (the first drop may have been decided just before it
                // began). Of the frames waiting there, the first may have been on its way when
                // the hold was queued, made whole for the shot before; the one after it was made
                // while nothing was armed, for the preview alone.
                const auto droppedSinceHeld = [&] {
                    const std::uint64_t held = droppedWhenHeld->load();
                    return held != ~std::uint64_t(0) && session->statistics().framesDroppedLate > held + 1;
                };
                QTRY_VERIFY(droppedSinceHeld());
                QVERIFY(previewOnlyFrames() >= before.framesPreviewOnly + 1);
            } else {
                QTest::qWait(1 + shot * 4);
            }
            const int shown = world_.newestFrameNumber();
            QVERIFY(shown >= 0);
            const std::uint64_t producedWhenArmed = camera_->framesProduced();
            if (snapshotButton)
                app_->setMIsHandwareTrigger(true);
            else
                app_->lTakingPhotoButton->click();
            *release = true;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return filesBelow(singleShots(), {".jpg"}).size() == std::size_t(shot + 1) && controlsEnabled(true) &&
                           !app_->mIsHandwareTrigger();
                },
                5000));
            const std::string path = singleShots() + QString("/000/SingleShot%1.jpg").arg(shot, 4, 10, QChar('0')).toStdString();
            int width = 0, height = 0;
            const int number = frameNumberOfPhoto(path, &width, &height);
            QCOMPARE(width, 640);
            QCOMPARE(height, 480);
            QVERIFY2(number >= shown, qPrintable(QString("shot %1: photo of frame %2, frame %3 shown when armed")
                                                     .arg(shot).arg(number).arg(shown)));
            // A JPEG frame made for the preview keeps the camera's picture: a frame that waited
            // behind the hold is made whole for the photo, not one the camera sent after the
            // photo was armed. (Which of the waiting frames is first depends on what a slow
            // machine dropped as late before the hold.)
            if (mjpeg && queueHeld)
                QVERIFY2(std::uint64_t(number) < producedWhenArmed,
                         qPrintable(QString("shot %1: photo of frame %2, armed when the camera had sent %3")
                                        .arg(shot).arg(number).arg(producedWhenArmed)));
        }
        QVERIFY(alerts_.shown.empty());
    }

    void photoTakenWhileThePreviewIsTurnedIsSavedUnturned() {
        launchWithCamera(true);
        app_->rotate(1);  // a quarter turn
        app_->rotate(4);  // and a flip
        const PreviewLayer* layer = app_->captureLayer->previewLayer();
        QVERIFY(!(layer->a == 1 && layer->b == 0 && layer->c == 0 && layer->d == 1));
        const std::uint64_t firstNew = holdCamera();

        app_->lTakingPhotoButton->click();
        camera_->setPaused(false);
        QVERIFY(QTest::qWaitFor([&] { return controlsEnabled(true); }, 5000));

        // As the camera delivers it: its own width and height, and its frame number readable
        // from the bar code at the top, which a turned or mirrored picture would not give.
        int width = 0, height = 0;
        const int number = frameNumberOfPhoto(singleShots() + "/000/SingleShot0000.jpg", &width, &height);
        QCOMPARE(width, 640);
        QCOMPARE(height, 480);
        QVERIFY2(number >= static_cast<int>(firstNew), qPrintable(QString("frame %1").arg(number)));
    }

    void buttonAndSnapshotOnOneFrameGiveTwoPhotosOfIt() {
        launchWithCamera(true);
        holdCamera();
        app_->lTakingPhotoButton->click();
        app_->setMIsHandwareTrigger(true);
        camera_->setPaused(false);
        QVERIFY(QTest::qWaitFor([&] { return controlsEnabled(true) && !app_->mIsHandwareTrigger(); }, 5000));

        const std::string folder = singleShots() + "/000";
        QCOMPARE(filesIn(folder), (std::vector<std::string>{"SingleShot0000.jpg", "SingleShot0001.jpg"}));
        QCOMPARE(platform::readWholeFile(folder + "/SingleShot0000.jpg", 64 << 20),
                 platform::readWholeFile(folder + "/SingleShot0001.jpg", 64 << 20));
        QVERIFY(frameNumberOfPhoto(folder + "/SingleShot0000.jpg") >= 0);
    }

    void snapshotButtonAloneTouchesNoControl() {
        launchWithCamera(false);
        app_->setMIsHandwareTrigger(true);
        QVERIFY(controlsEnabled(true));
        QVERIFY(QTest::qWaitFor([&] { return photosIn(singleShots()).size() == 1; }, 5000));
        QCOMPARE(filesIn(singleShots()), std::vector<std::string>{"S20240315_001.jpg"});
        QVERIFY(controlsEnabled(true));
        QVERIFY(!app_->mIsHandwareTrigger());
    }

    void frameWithoutPixelsLeavesTheShotForTheNextFrame() {
        launchWithCamera(true);
        const std::uint64_t firstNew = holdCamera();
        app_->lTakingPhotoButton->click();
        app_->captureQueue->sync([&] { app_->captureOutputDidOutputSampleBuffer(nullptr); });
        QVERIFY(app_->bTakePhoto);
        QVERIFY(!app_->isHavingDataToRecord());
        camera_->setPaused(false);
        QVERIFY(QTest::qWaitFor([&] { return controlsEnabled(true); }, 5000));
        QVERIFY(frameNumberOfPhoto(singleShots() + "/000/SingleShot0000.jpg") >= static_cast<int>(firstNew));
        // Once the shot is over, no whole frame is held for a job that no longer wants it.
        QVERIFY(!app_->isHavingDataToRecord());
    }

    // A job that cannot start shows its alert, sets no flag and leaves every control as it was.
    void jobsRefusedWithTheirAlert_data() {
        QTest::addColumn<bool>("timedSeries");
        QTest::addColumn<QString>("refusal");
        for (bool series : {false, true})
            for (const char* refusal : {"no camera previewed", "saving location gone"})
                QTest::newRow(qPrintable(QString(series ? "series, " : "photo, ") + refusal)) << series << refusal;
    }
    void jobsRefusedWithTheirAlert() {
        QFETCH(bool, timedSeries);
        QFETCH(QString, refusal);
        launchWithCamera(true);
        setSeries(0, 1, 0, 1);
        std::string expected;
        if (refusal == "no camera previewed") {
            app_->setNotViewingWecamState();
            expected = "摄像头被其他应用程序占用,不能预览";
        } else {
            const std::string gone = world_.root + "/gone";
            app_->viewSettingParam->setResourcesSavingLocation(gone);
            expected = "Don't location " + gone + " existed in setting";
        }
        (timedSeries ? app_->buttonTakingPhotos : app_->lTakingPhotoButton)->click();
        QCOMPARE(alerts_.shown.size(), std::size_t(1));
        QCOMPARE(alerts_.shown[0].message, expected);
        QVERIFY(!app_->bTakePhoto && !app_->bTakePhotoEachTime);
        QVERIFY(controlsEnabled(true));
        QVERIFY(framesPassThrough());
        QVERIFY(filesIn(singleShots()).empty());
        QVERIFY(fs::is_empty(timedShots()));
    }

    void singleShotWithoutPathBringsTheControlsBackSilently() {
        launchWithCamera(true);
        replaceFolderByFile(singleShots());
        app_->lTakingPhotoButton->click();
        QVERIFY(controlsEnabled(false));
        QVERIFY(QTest::qWaitFor([&] { return controlsEnabled(true); }, 5000));
        QVERIFY(!app_->bTakePhoto);
        QVERIFY(framesPassThrough());
        QVERIFY(alerts_.shown.empty());
    }

    // A photo that cannot be written: the alert with its path, no file under a photo's name,
    // no temporary file left, no path for the tree, and the controls back.
    void failedWriteAlertsAndLeavesNothing_data() {
        QTest::addColumn<QString>("cause");
        QTest::newRow("disk full") << "disk full";
        QTest::newRow("kind folder is a file") << "kind folder is a file";
    }
    void failedWriteAlertsAndLeavesNothing() {
        QFETCH(QString, cause);
        launchWithCamera(false);
        QSignalSpy handed(app_.get(), &AppController::savedPathHandedToResourceTree);
        const std::string path = singleShots() + "/S20240315_001.jpg";
        std::unique_ptr<FileSizeLimit> limit;
        if (cause == "disk full")
            limit = std::make_unique<FileSizeLimit>(4096);
        else
            replaceFolderByFile(singleShots());

        app_->lTakingPhotoButton->click();
        QVERIFY(QTest::qWaitFor([&] { return controlsEnabled(true) && !alerts_.shown.empty(); }, 5000));
        limit.reset();
        QCOMPARE(alerts_.shown.size(), std::size_t(1));
        QCOMPARE(alerts_.shown[0].message, "Failure to save image data to file " + path);
        if (cause == "disk full") QVERIFY(filesIn(singleShots()).empty());
        QVERIFY(framesPassThrough());
        QCOMPARE(handed.size(), 0);
    }

    // --- Timed series -----------------------------------------------------------------------

    // N units at k shots per unit give N x k + 1 photos, all of one new run, and the series
    // ends by its duration: also a 30-day series, whose end lies past 32-bit milliseconds.
    void seriesEndsByItsDuration_data() {
        QTest::addColumn<bool>("numbered");
        QTest::addColumn<int>("shotsUnit");
        QTest::addColumn<int>("timesUnit");
        QTest::addColumn<int>("times");
        QTest::addColumn<double>("step");
        QTest::addColumn<std::vector<std::string>>("expected");
        QTest::newRow("numbered, 1 a minute for 2 minutes")
            << true << 0 << 0 << 2 << 60001.0
            << std::vector<std::string>{"005/TimeShot005-0000.jpg", "005/TimeShot005-0001.jpg", "005/TimeShot005-0002.jpg"};
        QTest::newRow("dated, 1 a minute for 2 minutes")
            << false << 0 << 0 << 2 << 60001.0
            << std::vector<std::string>{"T20240315_003_0001.jpg", "T20240315_003_0002.jpg", "T20240315_003_0003.jpg"};
        std::vector<std::string> month;
        for (int i = 0; i <= 30; ++i) month.push_back(QString("005/TimeShot005-%1.jpg").arg(i, 4, 10, QChar('0')).toStdString());
        QTest::newRow("numbered, 1 a day for 30 days") << true << 2 << 2 << 30 << 86400001.0 << month;
    }
    void seriesEndsByItsDuration() {
        QFETCH(bool, numbered);
        QFETCH(int, shotsUnit);
        QFETCH(int, timesUnit);
        QFETCH(int, times);
        QFETCH(double, step);
        QFETCH(std::vector<std::string>, expected);
        launchWithCamera(numbered);
        // Earlier runs on disk: the series opens the next one.
        QVERIFY(platform::makeFolders(timedShots() + "/004"));
        QVERIFY(platform::writeFileAtomically(timedShots() + "/T20240315_002_0001.jpg", "earlier"));
        setSeries(shotsUnit, 1, timesUnit, times);

        app_->buttonTakingPhotos->click();
        QVERIFY(app_->bTakePhotoEachTime);
        QVERIFY(!app_->lTakingPhotoButton->isEnabled() && !app_->resolutionComboBox->isEnabled());
        QVERIFY(app_->buttonTakingPhotos->isEnabled());
        QCOMPARE(app_->buttonTakingPhotos->toolTip(), QString("Stop Timed Shot"));
        QCOMPARE(app_->milliSecondsToTakingPhoto, shotsUnit == 0 ? 60000 : 86400000);

        const std::string folder = numbered ? timedShots() + "/005" : timedShots();
        const std::size_t before = numbered ? 0 : 1;
        QVERIFY(advanceAndWaitForPhotos(0, folder, before + 1));
        for (std::size_t shot = 2; shot <= expected.size(); ++shot) {
            QVERIFY(app_->bTakePhotoEachTime);
            QVERIFY2(advanceAndWaitForPhotos(step, folder, before + shot), qPrintable(QString("shot %1").arg(shot)));
        }
        QVERIFY(QTest::qWaitFor([&] { return !app_->bTakePhotoEachTime; }, 5000));
        QVERIFY(controlsEnabled(true));
        QCOMPARE(app_->buttonTakingPhotos->toolTip(), QString("Start Timed Shot"));

        gNow = gNow.load() + step;
        QVERIFY(framesPassThrough());  // frames that see the later time take no further shot
        std::vector<std::string> saved;
        for (const std::string& name : filesIn(folder))
            if (name != "T20240315_002_0001.jpg") saved.push_back(numbered ? "005/" + name : name);
        QCOMPARE(saved, expected);
        QVERIFY(frameNumberOfPhoto(timedShots() + "/" + expected.back()) >= 0);
        QVERIFY(alerts_.shown.empty());
    }

    void seriesStoppedByTheButtonTakesNoFurtherPhoto() {
        launchWithCamera(true);
        setSeries(0, 2, 0, 10);
        app_->buttonTakingPhotos->click();
        const std::string folder = timedShots() + "/000";
        QVERIFY(advanceAndWaitForPhotos(0, folder, 1));
        QCOMPARE(app_->milliSecondsToTakingPhoto, 30000);

        app_->buttonTakingPhotos->click();
        QVERIFY(!app_->bTakePhotoEachTime);
        QVERIFY(controlsEnabled(true));
        QCOMPARE(app_->buttonTakingPhotos->toolTip(), QString("Start Timed Shot"));
        gNow = gNow.load() + 600000;
        QVERIFY(framesPassThrough());
        QCOMPARE(filesIn(folder).size(), std::size_t(1));
    }

    // Frames that were late or missing: a shot at each frame until the series has caught up,
    // then shots at the interval again. The snapshot button adds a single shot beside it.
    void seriesCatchesUpAfterAStallAndLetsTheSnapshotButtonIn() {
        launchWithCamera(true);
        setSeries(0, 1, 0, 10);
        app_->buttonTakingPhotos->click();
        const std::string folder = timedShots() + "/000";
        QVERIFY(advanceAndWaitForPhotos(0, folder, 1));
        QVERIFY(advanceAndWaitForPhotos(5 * 60000 + 1, folder, 6));
        QVERIFY(framesPassThrough());  // caught up: the frames after take no further shot
        QCOMPARE(filesIn(folder).size(), std::size_t(6));
        QVERIFY(advanceAndWaitForPhotos(60000, folder, 7));

        app_->setMIsHandwareTrigger(true);
        QVERIFY(QTest::qWaitFor([&] { return photosIn(singleShots() + "/000").size() == 1; }, 5000));
        QVERIFY(app_->bTakePhotoEachTime);
        QVERIFY(app_->buttonTakingPhotos->isEnabled() && !app_->lTakingPhotoButton->isEnabled());
        QCOMPARE(filesIn(folder).size(), std::size_t(7));
        QVERIFY(alerts_.shown.empty());
    }

    // The wall clock set an hour forward or back mid-series (time synchronisation, the user):
    // the shots keep to the time that really passed, neither bunched nor held back, and the
    // series ends when its duration has really passed.
    void wallClockStepDuringSeries_data() {
        QTest::addColumn<double>("stepMs");
        QTest::newRow("+1 h") << 3600000.0;
        QTest::newRow("-1 h") << -3600000.0;
    }
    void wallClockStepDuringSeries() {
        QFETCH(double, stepMs);
        launchWithCamera(true);
        setSeries(0, 1, 0, 3);
        app_->buttonTakingPhotos->click();
        const std::string folder = timedShots() + "/000";
        QVERIFY(advanceAndWaitForPhotos(0, folder, 1));

        gWallStep = stepMs;
        gNow = gNow.load() + 30000;
        // Some frames pass with the clock there: none of them is due.
        const std::uint64_t produced = camera_->framesProduced();
        QVERIFY(QTest::qWaitFor([&] { return camera_->framesProduced() >= produced + 5; }, 5000));
        app_->captureQueue->drain();
        QCOMPARE(photosIn(folder).size(), std::size_t(1));
        QVERIFY(app_->bTakePhotoEachTime);
        QVERIFY(advanceAndWaitForPhotos(30001, folder, 2));
        QVERIFY(advanceAndWaitForPhotos(60000, folder, 3));
        QVERIFY(app_->bTakePhotoEachTime);
        gNow = gNow.load() + 60000;
        QVERIFY(QTest::qWaitFor([&] { return !app_->bTakePhotoEachTime; }, 5000));
        QCOMPARE(photosIn(folder).size(), std::size_t(4));
        QVERIFY(alerts_.shown.empty());
    }

    // A photo is encoded and published by the photo saver: while it waits there (a slow disk),
    // frames keep reaching the preview, the controller lock is free and the series goes on;
    // the photo is still of the frame the shot was taken on, and appears whole when saved.
    void photoIsSavedOffThePreviewsPath() {
        launchWithCamera(true);
        setSeries(0, 1, 0, 10);
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        app_->photoSaver_->async([opened] { opened.wait(); });

        const std::uint64_t armedAt = holdCamera();
        app_->buttonTakingPhotos->click();
        camera_->setPaused(false);
        QVERIFY(QTest::qWaitFor([&] { return app_->photosInFlight_.load() == 1; }, 5000));

        const std::uint64_t offered = app_->captureLayer->framesOffered();
        QVERIFY(QTest::qWaitFor([&] { return app_->captureLayer->framesOffered() >= offered + 5; }, 5000));
        QVERIFY(QTest::qWaitFor([&] {
            std::unique_lock<std::recursive_mutex> lock(app_->mControllerLock, std::defer_lock);
            std::atomic<bool> taken{false};
            // Tried from another thread: the main thread's own hold would not tell.
            std::thread([&] {
                if (lock.try_lock()) {
                    taken = true;
                    lock.unlock();
                }
            }).join();
            return taken.load();
        }, 5000));
        const std::string folder = timedShots() + "/000";
        QVERIFY(photosIn(folder).empty());
        QVERIFY(app_->bTakePhotoEachTime);

        gate.set_value();
        QVERIFY(advanceAndWaitForPhotos(0, folder, 1));
        QVERIFY(QTest::qWaitFor([&] { return app_->photosInFlight_.load() == 0; }, 5000));
        QCOMPARE(filesIn(folder), std::vector<std::string>{"TimeShot000-0000.jpg"});
        QVERIFY(frameNumberOfPhoto(folder + "/TimeShot000-0000.jpg") >= int(armedAt));
        QVERIFY(alerts_.shown.empty());
    }

    // A single shot is named on the photo saver once the photos handed to it before are on
    // disk: while they wait there (a slow disk), more shots are taken, each on its own frame,
    // and frames keep reaching the preview; once saved, each shot has the name after the one
    // before it and no photo took another's name or file.
    void singleShotsAreNamedAfterThePhotosStillBeingSaved_data() {
        QTest::addColumn<bool>("numbered");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("numbered") << true << QStringList{"000/SingleShot0000.jpg", "000/SingleShot0001.jpg",
                                                         "000/SingleShot0002.jpg"};
        QTest::newRow("dated") << false << QStringList{"S20240315_001.jpg", "S20240315_002.jpg", "S20240315_003.jpg"};
    }
    void singleShotsAreNamedAfterThePhotosStillBeingSaved() {
        QFETCH(bool, numbered);
        QFETCH(QStringList, names);
        launchWithCamera(numbered);
        std::promise<void> gate;
        app_->photoSaver_->async([opened = gate.get_future().share()] { opened.wait(); });
        // The saver is let go however the checks end, so that the test never waits on it.
        std::optional<std::promise<void>> closed(std::move(gate));
        const auto open = [&] {
            if (closed) closed->set_value();
            closed.reset();
        };
        struct OpenAtExit {
            const std::function<void()> open;
            ~OpenAtExit() { open(); }
        } openAtExit{open};

        // The button's shot, then two of the snapshot button, each once the one before is taken.
        // The shots are waited for without running the main thread's events: a capture queue
        // that waited for the saver under the lock would hold up the main thread too.
        const auto taken = [&](int shots) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (app_->photosInFlight_.load() < shots && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return app_->photosInFlight_.load() == shots;
        };
        app_->lTakingPhotoButton->click();
        QVERIFY(taken(1));
        for (int shot = 2; shot <= 3; ++shot) {
            app_->setMIsHandwareTrigger(true);
            QVERIFY2(taken(shot), qPrintable(QString("shot %1 was not taken while the photos before it wait").arg(shot)));
        }
        QVERIFY(framesPassThrough(5));
        QVERIFY(photosIn(singleShots()).empty());
        QVERIFY(photosIn(singleShots() + "/000").empty());

        open();
        QVERIFY(QTest::qWaitFor([&] { return app_->photosInFlight_.load() == 0 && controlsEnabled(true); }, 5000));
        const std::string folder = numbered ? singleShots() + "/000" : singleShots();
        QCOMPARE(filesIn(folder).size(), std::size_t(names.size()));
        int lastFrame = -1;
        for (const QString& name : names) {
            const int frame = frameNumberOfPhoto(singleShots() + "/" + name.toStdString());
            QVERIFY2(frame > lastFrame, qPrintable(name + QString(" is of frame %1, after %2").arg(frame).arg(lastFrame)));
            lastFrame = frame;
        }
        QVERIFY(alerts_.shown.empty());
    }

    // A shot of the series that cannot be saved ends the series at that frame, with its alert.
    void failedShotEndsTheSeries_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("alert");
        QTest::newRow("no path") << "kind folder is a file" << "Failure to create save timed shot path";
        QTest::newRow("not written") << "run folder is a file"
                                     << "Failure to save image data to file %1/000/TimeShot000-0001.jpg";
    }
    void failedShotEndsTheSeries() {
        QFETCH(QString, cause);
        QFETCH(QString, alert);
        launchWithCamera(true);
        setSeries(0, 1, 0, 10);
        app_->buttonTakingPhotos->click();
        QVERIFY(advanceAndWaitForPhotos(0, timedShots() + "/000", 1));

        replaceFolderByFile(cause == "kind folder is a file" ? timedShots() : timedShots() + "/000");
        gNow = gNow.load() + 60001;
        QVERIFY(QTest::qWaitFor([&] { return !app_->bTakePhotoEachTime; }, 5000));
        QVERIFY(controlsEnabled(true));
        QCOMPARE(alerts_.shown.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(alerts_.shown[0].message), alert.arg(QString::fromStdString(timedShots())));
        QCOMPARE(app_->mCurrentTimedShotCount, 2);
    }

    // The field checks: the leading whole number of each field against the current unit's
    // bounds, both bounds inside; the duration is checked only once the shots pass.
    void timedShotFieldChecks_data() {
        QTest::addColumn<QString>("shots");
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<bool>("shotsOk");
        QTest::addColumn<bool>("minutesOk");
        QTest::newRow("both bounds") << "2" << "30" << true << true;
        QTest::newRow("leading number") << " 12 shots" << "+7x" << true << true;
        QTest::newRow("below") << "1" << "5" << false << true;
        QTest::newRow("above") << "13" << "31" << false << false;
        QTest::newRow("no number reads 0") << "abc" << "" << false << false;
        QTest::newRow("minutes out") << "5" << "4" << true << false;
        QTest::newRow("huge") << "99999999999" << "5" << false << true;
    }
    void timedShotFieldChecks() {
        QFETCH(QString, shots);
        QFETCH(QString, minutes);
        QFETCH(bool, shotsOk);
        QFETCH(bool, minutesOk);
        QVERIFY(world_.setUp());
        world_.launch();
        alerts_.shown.clear();
        SettingParams& record = *app_->viewSettingParam;
        record.setMTimeTypeOfShotsForTimedShot(1);
        record.setMTimeTypeOfTimesForTimedShot(2);
        record.shotsItemTimedShotSetting(1)->copy(ItemTimedShotSetting(3, 2, 12));
        record.timesItemTimedShotSetting(2)->copy(ItemTimedShotSetting(10, 5, 30));
        record.shotsItemTimedShotSetting(0)->copy(ItemTimedShotSetting(1, 0, 1000));  // another unit: not read
        app_->shotsForMinuteTextField->setText(shots);
        app_->minutesForShotTextField->setText(minutes);
        QCOMPARE(app_->isCorrectTimedShotSettingForShots(), shotsOk);
        QCOMPARE(app_->isCorrectTimedShotSettingForMinutes(), minutesOk);
        QCOMPARE(app_->isCorrectTimedShotSetting(), shotsOk && minutesOk);
    }

    // A field out of bounds: its alert, nothing starts. While that alert waits for the user,
    // frames go on being worked on (the snapshot button still saves), so nothing holds the
    // controller lock across it.
    void settingAlertLeavesFramesFlowing() {
        launchWithCamera(true);
        setSeries(0, 1, 0, 1);
        app_->shotsForMinuteTextField->setText("0");
        bool savedWhileWaiting = false;
        alerts_.whileWaiting = [&] {
            app_->setMIsHandwareTrigger(true);
            savedWhileWaiting =
                QTest::qWaitFor([&] { return photosIn(singleShots() + "/000").size() == 1; }, 5000);
        };
        app_->buttonTakingPhotos->click();
        QCOMPARE(alerts_.shown.size(), std::size_t(1));
        QCOMPARE(alerts_.shown[0].message, std::string("Error of time setting to take timed shot"));
        QVERIFY(savedWhileWaiting);
        QVERIFY(!app_->bTakePhotoEachTime);
        QVERIFY(controlsEnabled(true));
        QVERIFY(fs::is_empty(timedShots()));
    }

    // Alerts raised on the capture queue do not hold it up: while one waits for the user,
    // frames keep coming and further photos are saved, each failure with its own alert.
    void captureQueueAlertsDoNotStopFrames() {
        launchWithCamera(true);
        replaceFolderByFile(singleShots());
        std::size_t savedWhileWaiting = 0;
        alerts_.whileWaiting = [&] {
            app_->viewSettingParam->setIsAutoCreatingResourcesFolder(true);
            fs::remove(singleShots());
            fs::rename(singleShots() + "-aside", singleShots());
            for (int shot = 1; shot <= 3; ++shot) {
                app_->setMIsHandwareTrigger(true);
                if (QTest::qWaitFor([&] { return photosIn(singleShots() + "/000").size() == std::size_t(shot); }, 5000))
                    ++savedWhileWaiting;
            }
        };
        // The dated layout gives a path inside the file, which cannot be written.
        app_->viewSettingParam->setIsAutoCreatingResourcesFolder(false);
        app_->setMIsHandwareTrigger(true);
        QVERIFY(QTest::qWaitFor([&] { return !alerts_.shown.empty(); }, 5000));
        QCOMPARE(savedWhileWaiting, std::size_t(3));
        QVERIFY(world_.previewRuns());
    }
};

int main(int argc, char** argv) { return testsupport::runQtTests<PhotosTest>(argc, argv); }

#include "photos_tests.moc"
