// Movie recording through the application controller on simulated cameras: the record button,
// the switch to the saved resolution and back, the size limit, a camera lost mid-recording, the
// exit, a movie that cannot be published, and the controller going away mid-recording. Every
// movie is read back with libavformat.
#include "AppTestWorld.h"
#include "tests/support/QtTestMain.h"
#include "app/AppController.h"
#include "app/AppInternal.h"
#include "app/ExitSignals.h"
#include "movie/MovieCapturer.h"
#include "platform/capture/Capture.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/System.h"
#include "settings/CaptureResolution.h"
#include "settings/ItemTimedShotSetting.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchFiles.h"
#include "tests/support/SpawnedChild.h"
#include "tests/support/StandardErrorCapture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <csignal>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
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
    double seconds = 0;  // from the first picture's time to the last one's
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
    std::int64_t first = AV_NOPTS_VALUE, last = AV_NOPTS_VALUE;
    while (av_read_frame(in.get(), packet) >= 0) {
        ++info.frames;
        if (first == AV_NOPTS_VALUE) first = packet->pts;
        info.packetBytes += static_cast<std::uint64_t>(packet->size);
        if (packet->pts == AV_NOPTS_VALUE || (last != AV_NOPTS_VALUE && packet->pts <= last)) info.stampsRise = false;
        last = packet->pts;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (first != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE)
        info.seconds = static_cast<double>(last - first) * av_q2d(stream->time_base);
    return info;
}

struct Picture {
    std::vector<std::uint8_t> bgra;
    int width = 0;
    int height = 0;
};

// The movie's last picture, decoded, as BGRA rows; absent when none can be decoded.
std::optional<Picture> lastPicture(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> in(raw, [](AVFormatContext* c) {
        avformat_close_input(&c);
    });
    if (avformat_find_stream_info(in.get(), nullptr) < 0 || in->nb_streams != 1) return std::nullopt;
    const AVCodec* codec = avcodec_find_decoder(in->streams[0]->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(avcodec_alloc_context3(codec),
                                                                        [](AVCodecContext* c) { avcodec_free_context(&c); });
    if (!codec || !decoder || avcodec_parameters_to_context(decoder.get(), in->streams[0]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return std::nullopt;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    std::optional<Picture> last;
    const auto keep = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            Picture picture;
            picture.width = frame->width;
            picture.height = frame->height;
            picture.bgra.resize(std::size_t(frame->width) * std::size_t(frame->height) * 4);
            SwsContext* scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                                frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
            std::uint8_t* planes[4] = {picture.bgra.data(), nullptr, nullptr, nullptr};
            int strides[4] = {frame->width * 4, 0, 0, 0};
            if (scaler && sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) == frame->height)
                last = std::move(picture);
            sws_freeContext(scaler);
        }
    };
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        keep();
    }
    avcodec_send_packet(decoder.get(), nullptr);
    keep();
    return last;
}

// The types of the top-level boxes of an MP4 or QuickTime file.
std::vector<std::string> topLevelBoxes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> types;
    unsigned char head[8];
    std::uint64_t at = 0;
    while (in.seekg(static_cast<std::streamoff>(at)) && in.read(reinterpret_cast<char*>(head), 8)) {
        const std::uint64_t size = (std::uint64_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        types.emplace_back(reinterpret_cast<const char*>(head + 4), 4);
        if (size < 8) break;
        at += size;
    }
    return types;
}

// An ordinary movie: one index, no fragments.
bool isOrdinaryMovie(const std::string& path) {
    const std::vector<std::string> boxes = topLevelBoxes(path);
    return std::find(boxes.begin(), boxes.end(), "moov") != boxes.end() &&
           std::find(boxes.begin(), boxes.end(), "moof") == boxes.end();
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
        tmp_ = world_.tmp;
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
        platform::setWallClock(nullptr);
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

        const double recordClickedMs = platform::monotonicMilliseconds();
        QVERIFY(recordPictures(20));
        QCOMPARE(capturing().nResolutionWidth(), movieWidth);
        QCOMPARE(app_->videoDevice->activeFormat()->width, movieWidth);
        QVERIFY(app_->buttonVideoRecording->isEnabled());
        QVERIFY(!app_->lTakingPhotoButton->isEnabled());
        QVERIFY(!app_->resolutionComboBox->isEnabled());
        QCOMPARE(app_->buttonVideoRecording->toolTip(), kStopRecording);
        QCOMPARE(app_->buttonVideoRecording->text(), kStopRecording);  // the caption follows the job
        // One offer per thirtieth of a second, not one per millisecond: the offers never
        // outnumber the thirtieths gone by since the click. (A slow machine makes them fewer,
        // and an encoder that falls behind drops some; the size of the movie is what counts.)
        const MovieCapturer::Statistics stats = app_->movieRecorder->statistics();
        const double thirtiethsSinceClick =
            (platform::monotonicMilliseconds() - recordClickedMs) / (1000.0 / MovieCapturer::kFramesPerSecond);
        QVERIFY2(double(stats.offered) <= thirtiethsSinceClick + 2,
                 qPrintable(QString("offered %1 in %2 thirtieths, encoded %3, dropped %4")
                                .arg(stats.offered).arg(thirtiethsSinceClick).arg(stats.encoded)
                                .arg(stats.droppedQueueFull)));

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
        QVERIFY(isOrdinaryMovie(path));
        QCOMPARE(moviesBelow(world_.saving), std::vector<std::string>{path});
        QVERIFY(filesIn(tmp_).empty());

        QCOMPARE(capturing().nResolutionWidth(), afterWidth);
        QVERIFY(world_.previewRuns());
        verifyControlsAsBeforeRecording();
        // No whole frame at the camera's size is held once no job wants one.
        QVERIFY(!app_->isHavingDataToRecord());

        // A second recording after the first gets a movie of its own.
        QVERIFY(recordPictures(3));
        clickRecord();
        QCOMPARE(treePaths_.size(), std::size_t(2));
        QVERIFY(treePaths_[1] != path);
        QVERIFY(readMovie(treePaths_[1]));
    }

    // A camera that does not stream the size asked for streams another one; the movie is made
    // at the streamed size, so it keeps the camera's proportions, and the status line and the
    // resolution box name that size.
    void movieKeepsTheStreamsProportions_data() {
        QTest::addColumn<int>("cameraWidth");
        QTest::addColumn<int>("cameraHeight");
        QTest::addColumn<bool>("savedForItsLocation");
        // Nothing saved: 640x480 is asked for, the camera has 1280x720 only.
        QTest::newRow("16:9 camera, nothing saved") << 1280 << 720 << false;
        // Another camera on the same port left 1280x720 saved; this one has 640x480 only.
        QTest::newRow("4:3 camera, 1280x720 saved for its port") << 640 << 480 << true;
    }
    void movieKeepsTheStreamsProportions() {
        QFETCH(int, cameraWidth);
        QFETCH(int, cameraHeight);
        QFETCH(bool, savedForItsLocation);
        CameraSpec spec = cameraSpec("1-2", 0x046d, {SimFormat::yuyv({{cameraWidth, cameraHeight}})});
        platform::PlistDictionary defaults;
        if (savedForItsLocation) {
            defaults["webcamid"] = static_cast<double>(platform::usbLocationID(spec.busnum, spec.devpath, spec.vid));
            defaults["captureresolution_width"] = std::int64_t(1280);
            defaults["captureresolution_height"] = std::int64_t(720);
            defaults["captureresolution_format"] = std::string("YUV");
        }
        QVERIFY(world_.setUp("1b3f;05a3", std::move(defaults), {{"moviesizemax", std::int64_t(500)}}));
        tmp_ = world_.tmp;
        world_.kernel->addCamera(spec);
        world_.launch();
        treePaths_.clear();
        QObject::connect(app_.get(), &AppController::savedPathHandedToResourceTree,
                         [this](const QString& path) { treePaths_.push_back(path.toStdString()); });
        QVERIFY(world_.waitForPicture() >= 0);
        const QString streamed = QString("%1X%2").arg(cameraWidth).arg(cameraHeight);
        QVERIFY2(appinternal::boxText(app_->resolutionComboBox).startsWith(streamed),
                 qPrintable(appinternal::boxText(app_->resolutionComboBox)));

        QVERIFY(recordPictures(10));
        app_->doTimerByMainViewer();
        QVERIFY2(app_->mPromptContentTextField->text().contains(streamed + " "),
                 qPrintable(app_->mPromptContentTextField->text()));
        clickRecord();
        QVERIFY(recordingIsOver());
        QCOMPARE(treePaths_.size(), std::size_t(1));
        const std::optional<MovieInfo> movie = readMovie(treePaths_[0]);
        QVERIFY(movie);
        QCOMPARE(movie->width, cameraWidth);
        QCOMPARE(movie->height, cameraHeight);
        QVERIFY(appinternal::boxText(app_->resolutionComboBox).startsWith(streamed));
    }

    // Another camera chosen while recording: the recording goes on with its pictures, which
    // keep their own proportions in the movie, with black bars at the sides.
    void anotherCameraKeepsItsProportionsInTheMovie() {
        launch({cameraSpec("1-2", 0x046d, {SimFormat::yuyv({{320, 180}})}),
                cameraSpec("1-3", 0x046d, {SimFormat::yuyv({{160, 120}})})});
        QCOMPARE(app_->mCurrentPreviewDeviceIndex, 0);
        QVERIFY(recordPictures(5));
        QCOMPARE(app_->movieRecorder->movieWidth(), 320);
        QCOMPARE(app_->movieRecorder->movieHeight(), 180);

        app_->deviceComboBox->setCurrentIndex(1);
        app_->comboBoxSelectionDidChange(app_->deviceComboBox);
        QVERIFY(app_->bVideoRecording);
        // Once the second camera's pictures are the ones offered, some of them are encoded.
        QVERIFY(QTest::qWaitFor([&] { return app_->captureLayer->newestFrame().width == 160; }, 10000));
        app_->captureQueue->drain();
        const std::uint64_t before = app_->movieRecorder->statistics().encoded;
        QVERIFY(QTest::qWaitFor([&] { return app_->movieRecorder->statistics().encoded >= before + 5; }, 15000));
        clickRecord();
        QVERIFY(recordingIsOver());
        QCOMPARE(treePaths_.size(), std::size_t(1));

        const std::optional<Picture> picture = lastPicture(treePaths_[0]);
        QVERIFY(picture);
        QCOMPARE(picture->width, 320);
        QCOMPARE(picture->height, 180);
        // 160 x 120 fitted into 320 x 180 is 240 x 180 from x = 40: black left and right of it.
        int notBlack = 0;
        for (int y = 0; y < picture->height; ++y)
            for (int x = 0; x < picture->width; ++x) {
                if (x >= 38 && x < 282) continue;
                const std::uint8_t* p = picture->bgra.data() + (std::size_t(y) * 320 + std::size_t(x)) * 4;
                if (std::max({p[0], p[1], p[2]}) > 24) ++notBlack;
            }
        QCOMPARE(notBlack, 0);
        // Between the bars the second camera's picture, whole: its frame number reads there.
        QVERIFY(platform::sim::readFrameNumber(picture->bgra.data() + 40 * 4, 240, 180, 320 * 4) >= 0);
    }

    // The wall clock set an hour forward or back mid-recording: the movie goes on at the time
    // that really passes, with neither a stall nor an hour-long still picture.
    void wallClockStepDuringRecording_data() {
        QTest::addColumn<double>("stepMs");
        QTest::newRow("+1 h") << 3600000.0;
        QTest::newRow("-1 h") << -3600000.0;
    }
    void wallClockStepDuringRecording() {
        QFETCH(double, stepMs);
        static std::atomic<double> wallStep{0};
        wallStep = 0;
        platform::setWallClock([] {
            using namespace std::chrono;
            return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0 +
                   wallStep.load();
        });
        launch();
        const auto begin = std::chrono::steady_clock::now();
        QVERIFY(recordPictures(15));
        wallStep = stepMs;
        const std::uint64_t before = app_->movieRecorder->statistics().encoded;
        QVERIFY(QTest::qWaitFor([&] { return app_->movieRecorder->statistics().encoded >= before + 30; }, 15000));
        clickRecord();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        QVERIFY(recordingIsOver());
        QCOMPARE(treePaths_.size(), std::size_t(1));
        const std::optional<MovieInfo> movie = readMovie(treePaths_[0]);
        QVERIFY(movie);
        QVERIFY(movie->stampsRise);
        QVERIFY(movie->frames >= 45);
        // The movie spans no more than the time the recording really ran.
        QVERIFY2(movie->seconds <= elapsed, qPrintable(QString("movie %1 s, recorded %2 s").arg(movie->seconds).arg(elapsed)));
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
        // The camera is previewed but never sends a picture, so none can reach the writer
        // however long the recording runs; nor does its silence restart the session meanwhile.
        const std::chrono::milliseconds silence = platform::silentStreamTimeout();
        platform::setSilentStreamTimeout(std::chrono::hours(1));
        struct RestoreSilence {
            std::chrono::milliseconds timeout;
            ~RestoreSilence() { platform::setSilentStreamTimeout(timeout); }
        } restore{silence};
        QVERIFY(world_.setUp("1b3f;05a3", {}, {{"moviesizemax", std::int64_t(500)}}));
        tmp_ = world_.tmp;
        world_.kernel->addCamera(cameraSpec("1-2", 0x046d)).setPaused(true);
        world_.launch();
        treePaths_.clear();
        QVERIFY(world_.previewRuns());
        clickRecord();
        QVERIFY(app_->bVideoRecording);
        QVERIFY(app_->mIsRecordingThreadRuning);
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
            [&] { return app_->movieRecorder && app_->movieRecorder->savingFileSize() > 0; }, 15000));
        // Both size tests have looked at the bytes written and let the recording go on: the
        // recording thread's at more offers, the capture queue's at frames that came since.
        const std::uint64_t encoded = app_->movieRecorder->statistics().encoded;
        const std::uint64_t delivered = app_->avCaptureSession->statistics().framesDelivered;
        QVERIFY(QTest::qWaitFor(
            [&] {
                return app_->movieRecorder && app_->movieRecorder->statistics().encoded >= encoded + 5 &&
                       app_->avCaptureSession->statistics().framesDelivered >= delivered + 2;
            },
            15000));
        app_->captureQueue->drain();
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
        // The window does not stay in its recording state, nor holds the last whole frame.
        verifyControlsAsBeforeRecording();
        QVERIFY(!app_->isHavingDataToRecord());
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

    // --- Termination requests of the system ---------------------------------------------------

    void exitSignalEndsLikeTheConfirmedExit_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM (logout, shutdown, kill)") << int(SIGTERM);
        QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
        QTest::newRow("SIGHUP (terminal gone)") << int(SIGHUP);
    }
    void exitSignalEndsLikeTheConfirmedExit() {
        QFETCH(int, signal);
        launch();
        ExitSignals exitSignals([this](int number) { app_->exitOnSignal(number); });
        QVERIFY(exitSignals.isInstalled());
        // A timed series and a recording run together.
        SettingParams& record = *app_->viewSettingParam;
        record.currentShotsTimedShotSetting()->copy(ItemTimedShotSetting(1, 1, 60));
        record.currentTimesTimedShotSetting()->copy(ItemTimedShotSetting(10, 1, 60));
        app_->shotsForMinuteTextField->setText("1");
        app_->minutesForShotTextField->setText("10");
        app_->takePhotosByTimes(nullptr);
        QVERIFY(app_->bTakePhotoEachTime);
        QVERIFY(recordPictures(5));
        const std::string moviePath = app_->movieRecorder->moviePath();
        world_.alerts.shown.clear();

        QCOMPARE(::kill(::getpid(), signal), 0);
        QVERIFY(QTest::qWaitFor([&] { return app_->terminationGranted(); }, 15000));
        // No question: the jobs ended, the movie finished and published under its name.
        QVERIFY(world_.alerts.shown.empty());
        QVERIFY(app_->isExitSystem());
        QVERIFY(!app_->bTakePhotoEachTime);
        QVERIFY(recordingIsOver());
        QVERIFY(!world_.previewRuns());
        const std::optional<MovieInfo> movie = readMovie(moviePath);
        QVERIFY(movie);
        QVERIFY(movie->frames >= 5);
        QVERIFY(isOrdinaryMovie(moviePath));
        QVERIFY(filesIn(tmp_).empty());
    }

    void secondSignalEndsAtOnce_data() {
        QTest::addColumn<QList<int>>("sent");
        QTest::addColumn<bool>("finishes");
        QTest::newRow("one signal: the stop runs to its end") << QList<int>{SIGTERM} << true;
        QTest::newRow("SIGTERM twice") << QList<int>{SIGTERM, SIGTERM} << false;
        QTest::newRow("SIGHUP, then Ctrl+C") << QList<int>{SIGHUP, SIGINT} << false;
    }
    void secondSignalEndsAtOnce() {
        QFETCH(QList<int>, sent);
        QFETCH(bool, finishes);
        // The child's stop takes a while when a second signal is to come during it.
        testsupport::SpawnedChild child({LUMETRA_RECORDING_CHILD, "signals", finishes ? "0" : "60"});
        QVERIFY(child.started());
        QVERIFY(child.waitForLine("ready"));
        QCOMPARE(::kill(child.pid(), sent[0]), 0);
        QVERIFY(child.waitForLine("stopping"));
        for (qsizetype i = 1; i < sent.size(); ++i) QCOMPARE(::kill(child.pid(), sent[i]), 0);
        QVERIFY(child.waitForFinished(finishes ? 20000 : 10000));
        const std::string rest = child.everything();
        if (finishes) {
            QVERIFY(child.exitedNormally());
            QCOMPARE(child.exitCode(), 0);
            QVERIFY(rest.find("stopped") != std::string::npos);
        } else {
            QVERIFY(child.killedBySignal());
            QVERIFY(rest.find("stopped") == std::string::npos);
        }
    }

    // --- Nothing lost --------------------------------------------------------------------------

    void killedRecordingIsRescuedAtTheNextStart() {
        QVERIFY(world_.setUp("1b3f;05a3", {}, {{"moviesizemax", std::int64_t(500)}}));
        tmp_ = world_.tmp;
        // A recording in another process, killed with nothing finished: its temporary file is
        // all there is.
        testsupport::SpawnedChild child({LUMETRA_RECORDING_CHILD, "record", world_.root + "/lost.mp4", "40"},
                                        {"TMPDIR=" + tmp_});
        QVERIFY(child.started());
        const std::optional<std::string> temporary = child.waitForLine("recorded ");
        QVERIFY(temporary);
        QCOMPARE(fs::path(*temporary).parent_path().string(), tmp_);
        // Old enough to count as left behind: only the recording's hold on it keeps it.
        QVERIFY(testsupport::setModificationTime(*temporary, std::time(nullptr) - 3600));

        // A start while that recording still runs leaves its file alone.
        world_.kernel->addCamera(cameraSpec("1-2", 0x046d));
        world_.launch();
        QVERIFY(moviesBelow(world_.saving).empty());
        QVERIFY(fs::exists(*temporary));
        app_.reset();

        QCOMPARE(::kill(child.pid(), SIGKILL), 0);
        QVERIFY(child.waitForFinished(10000));
        QVERIFY(child.killedBySignal());

        testsupport::LogCapture log;
        world_.launch();
        const std::vector<std::string> movies = moviesBelow(world_.saving);
        QCOMPARE(movies.size(), std::size_t(1));
        QVERIFY2(movies[0].size() > 4 && movies[0].substr(movies[0].size() - 4) == ".mp4", movies[0].c_str());
        QVERIFY2(movies[0].find("/Norvique Lumetra/Movies/") != std::string::npos, movies[0].c_str());
        const std::optional<MovieInfo> movie = readMovie(movies[0]);
        QVERIFY(movie);
        // Every whole picture group that was on disk: three of the forty pictures' four.
        QCOMPARE(movie->frames, 36);
        QVERIFY(movie->stampsRise);
        QCOMPARE(movie->width, 160);
        QVERIFY(log.contains(movies[0]));
        QVERIFY(filesIn(tmp_).empty());
    }

    void unusableTemporaryFolderRefusesTheStart_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("missing folder") << "missing";
        QTest::newRow("a file in its place") << "file";
    }
    void unusableTemporaryFolderRefusesTheStart() {
        QFETCH(QString, what);
        launch();
        const std::string unusable = world_.root + "/no-tmp";
        if (what == "file") std::ofstream(unusable) << "not a folder";
        qputenv("TMPDIR", QByteArray::fromStdString(unusable));
        world_.alerts.shown.clear();
        {
            testsupport::StandardErrorCapture err;
            clickRecord();
            // One failure, one line on the terminal: the movie, the folder and the reason.
            const std::vector<std::string> told = err.lines(world_.root);
            QCOMPARE(told.size(), std::size_t(1));
            QVERIFY2(told[0].find(unusable + ": ") != std::string::npos, told[0].c_str());
        }
        QCOMPARE(world_.alerts.shown.size(), std::size_t(1));
        QVERIFY2(world_.alerts.shown[0].message.rfind("Failure to save movie to file ", 0) == 0,
                 world_.alerts.shown[0].message.c_str());
        QVERIFY(recordingIsOver());
        verifyControlsAsBeforeRecording();
        QVERIFY(world_.previewRuns());
        QVERIFY(moviesBelow(world_.saving).empty());
    }

    void fullDiskEndsTheRecordingAtTheFirstFailedWrite() {
        launch();
        world_.alerts.shown.clear();
        std::vector<std::string> told;
        {
            testsupport::StandardErrorCapture err;
            // Files cannot grow past this: the temporary movie's writes fail as on a full disk.
            testsupport::FileSizeLimit full(64 * 1024);
            clickRecord();
            QVERIFY(app_->bVideoRecording);
            QVERIFY(QTest::qWaitFor([&] { return recordingIsOver(); }, 30000));
            told = err.lines(world_.root);
        }
        // One failure, one line on the terminal, with the reason.
        QCOMPARE(told.size(), std::size_t(1));
        QVERIFY2(told[0].find("File too large") != std::string::npos, told[0].c_str());
        // Ended by itself, with the alert, like the size limit ends a recording.
        QCOMPARE(world_.alerts.shown.size(), std::size_t(1));
        const std::string message = world_.alerts.shown[0].message;
        QVERIFY2(message.rfind("Failure to save movie to file ", 0) == 0, message.c_str());
        verifyControlsAsBeforeRecording();
        QVERIFY(world_.previewRuns());
        // What was written before the failure is a movie that plays, under the movie's name;
        // nothing half-written stays anywhere.
        QCOMPARE(treePaths_.size(), std::size_t(1));
        QCOMPARE(moviesBelow(world_.saving), treePaths_);
        const std::optional<MovieInfo> movie = readMovie(treePaths_[0]);
        QVERIFY(movie);
        QVERIFY(movie->frames > 0);
        QVERIFY(movie->stampsRise);
        QVERIFY(filesIn(tmp_).empty());
        QVERIFY(filesIn(platform::folderOf(treePaths_[0])).size() == 1);
    }

    void linkPlantedAtTheMovieNameGivesTheNextName() {
        launch();
        QVERIFY(recordPictures(5));
        const std::string planned = app_->movieRecorder->moviePath();
        const std::string victim = world_.root + "/victim.txt";
        std::ofstream(victim) << "keep me";
        fs::create_symlink(victim, planned);
        world_.alerts.shown.clear();
        clickRecord();
        QVERIFY(recordingIsOver());
        QVERIFY(world_.alerts.shown.empty());
        QCOMPARE(treePaths_.size(), std::size_t(1));
        QVERIFY(treePaths_[0] != planned);
        QCOMPARE(platform::folderOf(treePaths_[0]), platform::folderOf(planned));
        QVERIFY(readMovie(treePaths_[0]));
        QVERIFY(fs::is_symlink(fs::symlink_status(planned)));
        QCOMPARE(platform::readWholeFile(victim, 100), std::optional<std::string>("keep me"));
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
        std::vector<std::string> told;
        {
            testsupport::StandardErrorCapture err;
            clickRecord();
            told = err.lines(world_.root);
        }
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
        // One failure, one line on the terminal: the movie, why, and where it stays.
        QCOMPARE(told.size(), std::size_t(1));
        QVERIFY2(told[0].find("Not a directory") != std::string::npos, told[0].c_str());
        QVERIFY2(told[0].find(leftover) != std::string::npos, told[0].c_str());
    }
};

int main(int argc, char** argv) { return testsupport::runQtTests<RecordingTest>(argc, argv); }
#include "recording_tests.moc"
