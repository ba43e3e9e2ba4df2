// Movie recording through the application controller on simulated cameras: the record button,
// the switch to the saved resolution and back, the size limit, a camera lost mid-recording, the
// exit, a movie that cannot be published, and the controller going away mid-recording. Every
// movie is read back with libavformat.
#include "AppTestWorld.h"
#include "tests/support/QtTestMain.h"
#include "app/AppController.h"
#include "movie/MovieCapturer.h"
#include "platform/foundation/Files.h"
#include "settings/CaptureResolution.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace apptest;
namespace fs = std::filesystem;

namespace {

struct MovieInfo {
    std::string majorBrand;  // "isom" for MP4, "qt  " for QuickTime
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    int frames = 0;
    bool stampsRise = true;
    std::uint64_t packetBytes = 0;
};

// The movie's one video stream as libavformat reads it; absent when the file is no movie.
std::optional<MovieInfo> readMovie(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> in(raw, [](AVFormatContext* c) {
        avformat_close_input(&c);
    });
    if (avformat_find_stream_info(in.get(), nullptr) < 0 || in->nb_streams != 1) return std::nullopt;
    const AVStream* stream = in->streams[0];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return std::nullopt;
    MovieInfo info;
    if (const AVDictionaryEntry* brand = av_dict_get(in->metadata, "major_brand", nullptr, 0))
        info.majorBrand = brand->value;
    info.codec = stream->codecpar->codec_id;
    info.width = stream->codecpar->width;
    info.height = stream->codecpar->height;
    AVPacket* packet = av_packet_alloc();
    std::int64_t last = AV_NOPTS_VALUE;
    while (av_read_frame(in.get(), packet) >= 0) {
        ++info.frames;
        info.packetBytes += static_cast<std::uint64_t>(packet->size);
        if (packet->pts == AV_NOPTS_VALUE || (last != AV_NOPTS_VALUE && packet->pts <= last)) info.stampsRise = false;
        last = packet->pts;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return info;
}

// Every movie file below a folder.
std::vector<std::string> moviesBelow(const std::string& folder) { return filesBelow(folder, {".mp4", ".mov"}); }

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        found.push_back(it->path().filename().string());
    return found;
}

// How the previewed camera is lost while recording.
enum class Loss { AnotherCameraStays, NoCameraLeft, StreamEndsCameraStaysListed };

const QString kStartRecording = "Start Recording";
const QString kStopRecording = "Stop Recording";

}  // namespace

class RecordingTest : public QObject {
    Q_OBJECT

private:
    World world_;
    std::unique_ptr<AppController>& app_ = world_.app;
    std::vector<std::string> treePaths_;
    std::string tmp_;

    // A world with one camera (or the given ones) previewed at 640 x 480; the saved camera's
    // resolution, when given, is what a recording switches to.
    std::vector<SimulatedCamera*> cameras_;

    void launch(std::vector<CameraSpec> cameras = {cameraSpec("1-2", 0x046d)}, int savedWidth = 0,
                int savedHeight = 0) {
        cameras_.clear();
        platform::PlistDictionary defaults;
        if (savedWidth > 0) {
            defaults["captureresolution_width"] = static_cast<std::int64_t>(savedWidth);
            defaults["captureresolution_height"] = static_cast<std::int64_t>(savedHeight);
            defaults["captureresolution_format"] = std::string("YUV");
        }
        // The movie size limit as the shipped config.plist gives it.
        QVERIFY(world_.setUp("1b3f;05a3", std::move(defaults), {{"moviesizemax", std::int64_t(500)}}));
        // The writer's temporary files go into the test's own folder, where leftovers show.
        tmp_ = world_.root + "/tmp";
        QVERIFY(platform::makeFolders(tmp_));
        qputenv("TMPDIR", QByteArray::fromStdString(tmp_));
        for (CameraSpec& spec : cameras) cameras_.push_back(&world_.kernel->addCamera(spec));
        world_.launch();
        treePaths_.clear();
        QObject::connect(app_.get(), &AppController::savedPathHandedToResourceTree,
                         [this](const QString& path) { treePaths_.push_back(path.toStdString()); });
        QVERIFY(world_.waitForPicture() >= 0);
    }

    void clickRecord() { app_->takeVideoRecording(app_->buttonVideoRecording); }

    // Records until the writer has encoded the given number of pictures.
    bool recordPictures(std::uint64_t pictures) {
        clickRecord();
        if (!app_->bVideoRecording || !app_->movieRecorder) return false;
        const bool ok = QTest::qWaitFor(
            [&] {
                return app_->movieRecorder && app_->movieRecorder->statistics().encoded >= pictures &&
                       app_->movieRecorder->savingFileSize() > 0;
            },
            15000);
        if (!ok)
            qWarning("recording %d, writer %d, limit %d", int(app_->bVideoRecording.load()), int(bool(app_->movieRecorder)),
                     app_->viewSettingParam->movieSavingSizeLimit());
        return ok;
    }

    bool recordingIsOver() const {
        return !app_->bVideoRecording && !app_->movieRecorder && !app_->mIsRecordingThreadRuning;
    }

    void verifyControlsAsBeforeRecording() {
        QVERIFY(app_->buttonVideoRecording->isEnabled());
        QVERIFY(app_->lTakingPhotoButton->isEnabled());
        QVERIFY(app_->buttonTakingPhotos->isEnabled());
        QVERIFY(app_->lSetSettingButton->isEnabled());
        QVERIFY(app_->resolutionComboBox->isEnabled());
        QCOMPARE(app_->buttonVideoRecording->toolTip(), kStartRecording);
    }

    CaptureResolution capturing() const {
        CaptureResolution current;
        app_->copyResolutionOfCapturing(current);
        return current;
    }

private slots:
    void cleanup() {
        world_.tearDown();
        qunsetenv("TMPDIR");
    }

    // --- The record button --------------------------------------------------------------------

    void buttonRecordsAtTheSavedResolutionAndReturns_data() {
        QTest::addColumn<int>("movieType");
        QTest::addColumn<int>("savedWidth");
        QTest::addColumn<int>("savedHeight");
        QTest::addColumn<bool>("boxSelects640");
        QTest::addColumn<int>("movieWidth");
        QTest::addColumn<int>("afterWidth");
        QTest::newRow("nothing saved, mp4") << 1 << 0 << 0 << false << 640 << 640;
        QTest::newRow("saved 1280x720, mov, empty box returns to it") << 0 << 1280 << 720 << false << 1280 << 1280;
        QTest::newRow("saved 1280x720, box choice wins") << 1 << 1280 << 720 << true << 1280 << 640;
    }
    void buttonRecordsAtTheSavedResolutionAndReturns() {
        QFETCH(int, movieType);
        QFETCH(int, savedWidth);
        QFETCH(int, savedHeight);
        QFETCH(bool, boxSelects640);
        QFETCH(int, movieWidth);
        QFETCH(int, afterWidth);
        launch({cameraSpec("1-2", 0x046d)}, savedWidth, savedHeight);
        app_->viewSettingParam->setMovieTypeEnum(movieType);
        if (boxSelects640) {
            app_->resolutionArray = {std::make_shared<CaptureResolution>(640, 480, std::string("YUV")),
                                     std::make_shared<CaptureResolution>(1280, 720, std::string("YUV"))};
            app_->reloadComboBox(app_->resolutionComboBox);
            app_->resolutionComboBox->setCurrentIndex(0);
        }
        QCOMPARE(capturing().nResolutionWidth(), 640);

        QVERIFY(recordPictures(20));
        QCOMPARE(capturing().nResolutionWidth(), movieWidth);
        QCOMPARE(app_->videoDevice->activeFormat()->width, movieWidth);
        QVERIFY(app_->buttonVideoRecording->isEnabled());
        QVERIFY(!app_->lTakingPhotoButton->isEnabled());
        QVERIFY(!app_->resolutionComboBox->isEnabled());
        QCOMPARE(app_->buttonVideoRecording->toolTip(), kStopRecording);
        QCOMPARE(app_->buttonVideoRecording->text(), kStopRecording);  // the caption follows the job
        // One offer per thirtieth of a second, not one per millisecond: nearly every offer
        // becomes a picture.
        const MovieCapturer::Statistics stats = app_->movieRecorder->statistics();
        QVERIFY2(stats.offered <= 2 * stats.encoded + 5,
                 qPrintable(QString("offered %1, encoded %2").arg(stats.offered).arg(stats.encoded)));
        QCOMPARE(stats.droppedQueueFull, std::uint64_t(0));

        clickRecord();
        QVERIFY(recordingIsOver());
        QCOMPARE(treePaths_.size(), std::size_t(1));
        const std::string path = treePaths_[0];
        QVERIFY2(path.size() > 4 && path.substr(path.size() - 4) == (movieType == 1 ? ".mp4" : ".mov"), path.c_str());
        const std::optional<MovieInfo> movie = readMovie(path);
        QVERIFY(movie);
        QCOMPARE(QString::fromStdString(movie->majorBrand), QString(movieType == 1 ? "isom" : "qt  "));
        QCOMPARE(movie->codec, AV_CODEC_ID_MPEG4);
        QCOMPARE(movie->width, movieWidth);
        QCOMPARE(movie->height, movieWidth == 640 ? 480 : 720);
        QVERIFY(movie->frames >= 20);
        QVERIFY(movie->stampsRise);
        QCOMPARE(moviesBelow(world_.saving), std::vector<std::string>{path});
        QVERIFY(filesIn(tmp_).empty());

        QCOMPARE(capturing().nResolutionWidth(), afterWidth);
        QVERIFY(world_.previewRuns());
        verifyControlsAsBeforeRecording();

        // A second recording after the first gets a movie of its own.
        QVERIFY(recordPictures(3));
        clickRecord();
        QCOMPARE(treePaths_.size(), std::size_t(2));
        QVERIFY(treePaths_[1] != path);
        QVERIFY(readMovie(treePaths_[1]));
    }

    void refusedStartsChangeNothing_data() {
        QTest::addColumn<bool>("withCamera");
        QTest::addColumn<QString>("alert");
        QTest::newRow("no camera previewed") << false << QString::fromStdString(kNoCameraText);
        QTest::newRow("saving location gone") << true << QString();
    }
    void refusedStartsChangeNothing() {
        QFETCH(bool, withCamera);
        QFETCH(QString, alert);
        if (withCamera) {
            launch();
            app_->viewSettingParam->setResourcesSavingLocation(world_.root + "/gone");
        } else {
            QVERIFY(world_.setUp());
            world_.launch();
            treePaths_.clear();
        }
        world_.alerts.shown.clear();
        clickRecord();
        QCOMPARE(world_.alerts.shown.size(), std::size_t(1));
        if (!alert.isEmpty()) QCOMPARE(QString::fromStdString(world_.alerts.shown[0].message), alert);
        QVERIFY(recordingIsOver());
        QVERIFY(app_->buttonVideoRecording->isEnabled());
        QVERIFY(app_->lTakingPhotoButton->isEnabled());
        QVERIFY(moviesBelow(world_.saving).empty());
    }

    void buttonStopsAlsoWhenTheSavingLocationIsNoLongerThere() {
        launch();
        QVERIFY(recordPictures(5));
        const std::string moviePath = app_->movieRecorder->moviePath();
        app_->viewSettingParam->setResourcesSavingLocation(world_.root + "/gone");
        world_.alerts.shown.clear();
        clickRecord();
        QVERIFY(world_.alerts.shown.empty());
        QVERIFY(recordingIsOver());
        QCOMPARE(treePaths_, std::vector<std::string>{moviePath});
        QVERIFY(readMovie(moviePath));
    }

    void stopBeforeAnyPictureLeavesNothing() {
        launch();
        // The camera sends nothing more, so no picture reaches the writer.
        cameras_[0]->setPaused(true);
        QTest::qWait(200);
        clickRecord();
        QVERIFY(app_->bVideoRecording);
        QTest::qWait(100);
        clickRecord();
        QVERIFY(recordingIsOver());
        QVERIFY(treePaths_.empty());
        QVERIFY(moviesBelow(world_.saving).empty());
        QVERIFY(filesIn(tmp_).empty());
        QVERIFY(world_.alerts.shown.empty());
        verifyControlsAsBeforeRecording();
    }

    // --- The size limit ------------------------------------------------------------------------

    void sizeLimitEndsTheRecordingWithinItsMargin_data() {
        QTest::addColumn<int>("limitMegabytes");
        QTest::addColumn<bool>("endsByItself");
        QTest::newRow("1 MB: ends at the first bytes") << 1 << true;
        QTest::newRow("16 MB: goes on") << 16 << false;
        QTest::newRow("2048 MB: no 32-bit overflow") << 2048 << false;
        QTest::newRow("4096 MB: does not wrap to 0") << 4096 << false;
    }
    void sizeLimitEndsTheRecordingWithinItsMargin() {
        QFETCH(int, limitMegabytes);
        QFETCH(bool, endsByItself);
        launch();
        app_->viewSettingParam->setMovieSavingSizeLimit(limitMegabytes);
        clickRecord();
        QVERIFY(app_->bVideoRecording);
        if (endsByItself) {
            QVERIFY(QTest::qWaitFor([&] { return recordingIsOver(); }, 15000));
            QCOMPARE(treePaths_.size(), std::size_t(1));
            const std::optional<MovieInfo> movie = readMovie(treePaths_[0]);
            QVERIFY(movie);
            QVERIFY(movie->frames > 0);
            QVERIFY(movie->packetBytes < std::uint64_t(limitMegabytes) * 1048576 + 1048576);
            verifyControlsAsBeforeRecording();
            QVERIFY(world_.previewRuns());
            return;
        }
        QVERIFY(QTest::qWaitFor(
            [&] { return app_->movieRecorder && app_->movieRecorder->statistics().encoded >= 10; }, 15000));
        QTest::qWait(200);
        QVERIFY(app_->bVideoRecording);
        QVERIFY(treePaths_.empty());
        clickRecord();
        QCOMPARE(treePaths_.size(), std::size_t(1));
        QVERIFY(readMovie(treePaths_[0]));
    }

    // --- Quiet ends ------------------------------------------------------------------------------

    void lostCameraEndsTheRecordingQuietly_data() {
        QTest::addColumn<int>("loss");
        QTest::newRow("another camera takes over") << int(Loss::AnotherCameraStays);
        QTest::newRow("no camera left") << int(Loss::NoCameraLeft);
        // Unplugged and back before the main thread sees either notice, as after a USB reset:
        // only the stream's own end tells.
        QTest::newRow("stream ends, camera still listed") << int(Loss::StreamEndsCameraStaysListed);
    }
    void lostCameraEndsTheRecordingQuietly() {
        QFETCH(int, loss);
        std::vector<CameraSpec> cameras{cameraSpec("1-2", 0x046d)};
        if (Loss(loss) == Loss::AnotherCameraStays) cameras.push_back(cameraSpec("1-3", 0x046d));
        launch(cameras);
        QCOMPARE(app_->mCurrentPreviewDeviceIndex, 0);
        QVERIFY(recordPictures(5));
        const std::string moviePath = app_->movieRecorder->moviePath();
        // What the user could see when the no-camera alert came up.
        bool overAtAlert = false;
        std::optional<MovieInfo> movieAtAlert;
        world_.alerts.whileWaiting = [&] {
            overAtAlert = recordingIsOver();
            movieAtAlert = readMovie(moviePath);
        };

        cameras_[0]->unplug();
        if (Loss(loss) == Loss::StreamEndsCameraStaysListed) cameras_[0]->replug();
        QVERIFY(QTest::qWaitFor([&] { return recordingIsOver(); }, 10000));
        // The movie is finished under its own name but goes nowhere.
        QVERIFY(treePaths_.empty());
        QCOMPARE(moviesBelow(world_.saving), std::vector<std::string>{moviePath});
        const std::optional<MovieInfo> movie = readMovie(moviePath);
        QVERIFY(movie);
        QVERIFY(movie->frames >= 5);
        QVERIFY(movie->stampsRise);
        QVERIFY(filesIn(tmp_).empty());
        // The window does not stay in its recording state.
        verifyControlsAsBeforeRecording();
        switch (Loss(loss)) {
            case Loss::AnotherCameraStays:
                QVERIFY(QTest::qWaitFor([&] { return world_.previewRuns(); }, 5000));
                QCOMPARE(app_->locationID(), locationOf(*cameras_[1]));
                QVERIFY(world_.alerts.shown.empty());
                break;
            case Loss::NoCameraLeft:
                QTRY_COMPARE(world_.alerts.shown.size(), std::size_t(1));
                QCOMPARE(world_.alerts.shown[0].message, kNoCameraText);
                QVERIFY(!app_->IsCaptureDevice());
                // The movie was whole before the alert asked anything of the user.
                QVERIFY(overAtAlert);
                QVERIFY(movieAtAlert);
                QCOMPARE(movieAtAlert->frames, movie->frames);
                break;
            case Loss::StreamEndsCameraStaysListed:
                // The camera is chosen again and shows a moving picture.
                QVERIFY(QTest::qWaitFor([&] { return world_.previewRuns(); }, 5000));
                QCOMPARE(app_->locationID(), locationOf(*cameras_[0]));
                QVERIFY(world_.waitForPicture() >= 0);
                QVERIFY(world_.alerts.shown.empty());
                break;
        }
    }

    void exitDuringRecordingFinishesTheMovie() {
        launch();
        QVERIFY(recordPictures(5));
        const std::string moviePath = app_->movieRecorder->moviePath();
        world_.alerts.answers = {1};  // "Ok"
        app_->exitSystem(nullptr);
        QCOMPARE(world_.alerts.shown.size(), std::size_t(1));
        QVERIFY(app_->terminationGranted());
        QVERIFY(recordingIsOver());
        QVERIFY(treePaths_.empty());
        const std::optional<MovieInfo> movie = readMovie(moviePath);
        QVERIFY(movie);
        QVERIFY(movie->frames >= 5);
        QVERIFY(filesIn(tmp_).empty());
    }

    void controllerGoingAwayMidRecordingKeepsTheMovie() {
        launch();
        QVERIFY(recordPictures(5));
        const std::string moviePath = app_->movieRecorder->moviePath();
        app_.reset();
        const std::optional<MovieInfo> movie = readMovie(moviePath);
        QVERIFY(movie);
        QVERIFY(movie->frames >= 5);
        QVERIFY(filesIn(tmp_).empty());
    }

    // --- A movie that cannot be published ---------------------------------------------------------

    void failedPublishIsReportedAndGoesNowhere() {
        launch();
        QVERIFY(recordPictures(5));
        // Where the movie's folder was, a file now stands: the finished movie cannot go there.
        const std::string folder = platform::folderOf(app_->movieRecorder->moviePath());
        QVERIFY(fs::remove(folder));
        std::ofstream(folder) << "not a folder";
        world_.alerts.shown.clear();
        clickRecord();
        QVERIFY(recordingIsOver());
        QVERIFY(treePaths_.empty());
        QCOMPARE(world_.alerts.shown.size(), std::size_t(1));
        const std::string message = world_.alerts.shown[0].message;
        const std::string prefix = "Failure to save movie to file ";
        QVERIFY2(message.rfind(prefix, 0) == 0, message.c_str());
        // The alert names the file that holds what was recorded; it is a whole movie.
        const std::string leftover = message.substr(prefix.size());
        QCOMPARE(fs::path(leftover).parent_path().string(), tmp_);
        const std::optional<MovieInfo> movie = readMovie(leftover);
        QVERIFY(movie);
        QVERIFY(movie->frames >= 5);
        verifyControlsAsBeforeRecording();
    }
};

int main(int argc, char** argv) { return testsupport::runQtTests<RecordingTest>(argc, argv); }
#include "recording_tests.moc"
