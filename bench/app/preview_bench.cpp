// The simulated 1080p30 camera through the whole preview path (capture, conversion, the
// controller's frame entry, the preview view's paint) with the window shown, for a YUYV and an
// MJPEG camera. Two sides are measured in the same run, interleaved round by round:
//
//   full   every frame converted whole, then scaled for the view (the path before frames were
//          made for the preview alone; forced with a session wish that always wants full frames)
//   shown  the application as it runs: while no job is armed only the shown picture is made
//
// Each side's figure is process CPU time per delivered frame minus the simulated camera's own
// drawing and encoding (it runs on the stream thread and is measured there), beside thread CPU
// by thread name. Then click-to-photo on both sides, click by click in turn. Prints figures;
// asserts nothing.
//
// A second benchmark runs a timed series of one 1080p photo a second on a slow disk (every
// fsync and fdatasync of the process held back BENCH_SYNC_DELAY_MS, default 150, by the
// definitions below, which stand in for the C library's in this program only) and prints the
// longest gap between frames reaching the preview during the series, beside the same without
// a series; then, BENCH_SINGLE_SHOT_ROUNDS times (default 3), two quick single shots of the
// snapshot button right after a shot of the series, and the longest gap from the first of
// them until both are saved (single_shots_longest_gap_periods=, in frame periods).
//
//   app_bench [--quick] [google benchmark flags]
//       environment: BENCH_ROUNDS (default 6), BENCH_SECONDS (per side and round, default 2),
//       BENCH_CLICKS (per side, default 24), BENCH_SERIES_SECONDS (default 10)
//   --quick: one round of half a second per side, two clicks per side, a series of two seconds
//   and one round of single shots (unless the environment says otherwise)
#include "BenchCamera.h"
#include "bench/support/Median.h"
#include "bench/support/QuickMode.h"
#include "app/Alert.h"
#include "app/AppController.h"
#include "app/CaptureLayer.h"
#include "app/MainViewer.h"
#include "platform/foundation/System.h"
#include "platform/sim/SimulatedKernel.h"

#include <QApplication>
#include <QColor>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include <QLineEdit>

#include "settings/ItemTimedShotSetting.h"

// A slow disk for the photo-series benchmark: while the delay is set, every flush to the disk
// takes that much longer. Everything else in the program calls the C library's as usual.
static std::atomic<int> gSyncDelayMs{0};

template <typename Function>
static Function realFunction(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

extern "C" int fsync(int fd) {
    static const auto real = realFunction<int (*)(int)>("fsync");
    if (const int delay = gSyncDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = realFunction<int (*)(int)>("fdatasync");
    if (const int delay = gSyncDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return real(fd);
}

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

int environmentNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// CPU seconds of every thread of the process by its name (threads of one name added up),
// from /proc: the scheduler's nanosecond run time where the kernel keeps it (schedstat), else
// the clock-tick user and system times (too coarse for a fraction of a millisecond per frame
// over a few hundred frames).
std::map<std::string, double> threadCpuSecondsByName() {
    std::map<std::string, double> out;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream commFile(entry.path() / "comm");
        std::string name;
        std::getline(commFile, name);
        std::ifstream schedFile(entry.path() / "schedstat");
        unsigned long long runNanoseconds = 0;
        if (schedFile >> runNanoseconds) {
            out[name] += double(runNanoseconds) / 1e9;
            continue;
        }
        std::ifstream statFile(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        out[name] += double(utime + stime) / tick;
    }
    return out;
}

// Runs the main thread's event loop for a while, the way the application runs it (QTest::qWait
// polls with short sleeps instead, which costs wake-ups of its own).
void runEventLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Launches the controller in a 1280x800 window, saving into folders it makes, and lets the
// stream settle until the view has told the session its size.
void launchInAWindow(AppController& controller) {
    controller.loadInterface();
    controller.mMainWindow->resize(1280, 800);
    controller.mMainWindow->show();
    controller.applicationDidFinishLaunching();
    controller.viewSettingParam->setIsAutoCreatingResourcesFolder(true);
    runEventLoopFor(500);
}

// What one side has used and done so far; differences of two make a measured stretch.
struct Tally {
    double processCpu = 0;  // seconds
    double cameraCpu = 0;
    double conversionCpu = 0;
    double scaleCpu = 0;
    double delivered = 0;
    double previewOnly = 0;
    double late = 0;
    double noBuffer = 0;
    double offered = 0;
    double painted = 0;
    std::map<std::string, double> threads;

    static Tally now(AppController& controller, platform::sim::SimulatedCamera& camera) {
        Tally t;
        t.processCpu = double(platform::processCpuNanoseconds()) / 1e9;
        t.cameraCpu = double(camera.pictureCpuNanoseconds()) / 1e9;
        const platform::CaptureStatistics s =
            controller.avCaptureSession ? controller.avCaptureSession->statistics() : platform::CaptureStatistics{};
        t.conversionCpu = double(s.conversionCpuNanoseconds) / 1e9;
        t.scaleCpu = double(s.previewScaleCpuNanoseconds) / 1e9;
        t.delivered = double(s.framesDelivered);
        t.previewOnly = double(s.framesPreviewOnly);
        t.late = double(s.framesDroppedLate);
        t.noBuffer = double(s.framesDroppedNoBuffer);
        t.offered = double(controller.captureLayer->framesOffered());
        t.painted = double(controller.captureLayer->framesPainted());
        t.threads = threadCpuSecondsByName();
        return t;
    }
    Tally operator-(const Tally& o) const {
        Tally d;
        d.processCpu = processCpu - o.processCpu;
        d.cameraCpu = cameraCpu - o.cameraCpu;
        d.conversionCpu = conversionCpu - o.conversionCpu;
        d.scaleCpu = scaleCpu - o.scaleCpu;
        d.delivered = delivered - o.delivered;
        d.previewOnly = previewOnly - o.previewOnly;
        d.late = late - o.late;
        d.noBuffer = noBuffer - o.noBuffer;
        d.offered = offered - o.offered;
        d.painted = painted - o.painted;
        for (const auto& [name, seconds] : threads) d.threads[name] = seconds - (o.threads.count(name) ? o.threads.at(name) : 0.0);
        return d;
    }
    Tally& operator+=(const Tally& o) {
        processCpu += o.processCpu;
        cameraCpu += o.cameraCpu;
        conversionCpu += o.conversionCpu;
        scaleCpu += o.scaleCpu;
        delivered += o.delivered;
        previewOnly += o.previewOnly;
        late += o.late;
        noBuffer += o.noBuffer;
        offered += o.offered;
        painted += o.painted;
        for (const auto& [name, seconds] : o.threads) threads[name] += seconds;
        return *this;
    }
    // CPU seconds per delivered frame of everything but the simulated camera.
    double pathPerFrame() const { return delivered > 0 ? (processCpu - cameraCpu) / delivered : 0; }
};

enum class Side { Full, Shown };

// Makes the running session follow one side's rule.
void choose(AppController& controller, Side side) {
    if (!controller.avCaptureSession) return;
    if (side == Side::Full)
        controller.avCaptureSession->setFullFramesWanted([] { return true; });
    else
        controller.avCaptureSession->setFullFramesWanted([&controller] { return controller.isProcessingVideoFrame(); });
}

// CPU seconds of one bare conversion of the camera's kind of frame, warm (the same frame over
// and over): libyuv's YUY2ToARGB, or tjDecompress2 of the camera's JPEG (4:2:2, quality 90).
double bareConversionSeconds(bool mjpeg) {
    std::vector<std::uint8_t> bgra(std::size_t(kWidth) * kHeight * 4);
    const int rounds = benchsupport::quickOr(4, 40);
    if (!mjpeg) {
        std::vector<std::uint8_t> yuyv(std::size_t(kWidth) * kHeight * 2);
        platform::sim::drawTestPictureYUYV(yuyv.data(), kWidth, kHeight, kWidth * 2, 1);
        const std::uint64_t start = platform::threadCpuNanoseconds();
        for (int i = 0; i < rounds; ++i)
            libyuv::YUY2ToARGB(yuyv.data(), kWidth * 2, bgra.data(), kWidth * 4, kWidth, kHeight);
        benchmark::DoNotOptimize(bgra.data());
        return double(platform::threadCpuNanoseconds() - start) / 1e9 / rounds;
    }
    platform::sim::drawTestPictureBGRA(bgra.data(), kWidth, kHeight, kWidth * 4, 1);
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(encoder, bgra.data(), kWidth, kWidth * 4, kHeight, TJPF_BGRA, &jpeg, &size, TJSAMP_422, 90, 0);
    tjDestroy(encoder);
    tjhandle decoder = tjInitDecompress();
    const std::uint64_t start = platform::threadCpuNanoseconds();
    for (int i = 0; i < rounds; ++i)
        tjDecompress2(decoder, jpeg, size, bgra.data(), kWidth, kWidth * 4, kHeight, TJPF_BGRA, 0);
    benchmark::DoNotOptimize(bgra.data());
    const double seconds = double(platform::threadCpuNanoseconds() - start) / 1e9 / rounds;
    tjDestroy(decoder);
    tjFree(jpeg);
    return seconds;
}

// Milliseconds from the click on "Take a Photo" to the photo handed to the resource tree (it
// is on disk then), for clicks on alternating sides; each click lands at a random moment of the
// camera's frame period (the same moments for both sides), after the side's rule has held for
// a few frames. The moment is counted from the camera's finishing a frame, not from the frame
// reaching the view: a frame made for the view alone reaches it sooner, and a click timed from
// there would land earlier in the camera's period and wait longer for its next frame.
void clickToPhoto(AppController& controller, platform::sim::SimulatedCamera& camera, int clicksPerSide,
                  std::vector<double>& full, std::vector<double>& shown) {
    using Clock = std::chrono::steady_clock;
    bool saved = false;
    const auto connection =
        QObject::connect(&controller, &AppController::savedPathHandedToResourceTree, [&saved] { saved = true; });
    std::mt19937 random(17);
    std::uniform_int_distribution<int> moment(0, 32);
    int delay = 0;
    for (int click = 0; click < 2 * clicksPerSide; ++click) {
        const Side side = (click / 2 + click) % 2 == 0 ? Side::Full : Side::Shown;  // full, shown, shown, full, ...
        if (click % 2 == 0) delay = moment(random);  // each pair of clicks, one of each side, shares its moment
        choose(controller, side);
        runEventLoopFor(120);
        // Lands the click that many milliseconds after the camera finished a frame (watched
        // closely, with the events of the meantime handled).
        const std::uint64_t produced = camera.framesProduced();
        while (camera.framesProduced() == produced) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        runEventLoopFor(delay);
        saved = false;
        const Clock::time_point start = Clock::now();
        controller.lTakingPhotoButton->click();
        while (!saved && Clock::now() - start < std::chrono::seconds(5))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (!saved) break;
        (side == Side::Full ? full : shown).push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!QTest::qWaitFor([&] { return controller.lTakingPhotoButton->isEnabled(); }, 5000)) break;
    }
    QObject::disconnect(connection);
}

void BM_IdlePreview1080p30(benchmark::State& state) {
    const bool mjpeg = state.range(0) != 0;
    using benchsupport::quickOr;
    const int rounds = environmentNumber("BENCH_ROUNDS", quickOr(1, 6));
    const int stretchMs =
        std::getenv("BENCH_SECONDS") ? environmentNumber("BENCH_SECONDS", 2) * 1000 : quickOr(500, 2000);
    const int clicks = environmentNumber("BENCH_CLICKS", quickOr(2, 24));
    for (auto _ : state) {
        BenchCamera world(kWidth, kHeight, mjpeg);
        platform::sim::SimulatedCamera& camera = *world.camera;
        AppController controller;
        launchInAWindow(controller);
        if (!controller.avCaptureSession) {
            state.SkipWithError("the preview did not start");
            return;
        }

        // Interleaved: full, shown | shown, full | full, shown ... so that a drift of the
        // machine's load touches both sides alike; each stretch starts after a short settling.
        Tally full, shown;
        std::vector<double> roundRatios;
        for (int round = 0; round < rounds; ++round) {
            double perFrame[2] = {0, 0};
            for (int half = 0; half < 2; ++half) {
                const Side side = (round + half) % 2 == 0 ? Side::Full : Side::Shown;
                choose(controller, side);
                runEventLoopFor(300);
                const Tally before = Tally::now(controller, camera);
                runEventLoopFor(stretchMs);
                const Tally stretch = Tally::now(controller, camera) - before;
                (side == Side::Full ? full : shown) += stretch;
                perFrame[side == Side::Full ? 0 : 1] = stretch.pathPerFrame();
            }
            if (perFrame[0] > 0) roundRatios.push_back(perFrame[1] / perFrame[0]);
        }
        const QSize picture = controller.captureLayer->lastPictureRect().size().toSize();

        std::vector<double> clickFull, clickShown;
        clickToPhoto(controller, camera, clicks, clickFull, clickShown);
        controller.releaseMyView();

        const double bare = bareConversionSeconds(mjpeg);
        auto& c = state.counters;
        c["picture_width"] = picture.width();
        c["picture_height"] = picture.height();
        for (const auto& [name, tally] : {std::pair<const char*, const Tally&>{"full", full}, {"shown", shown}}) {
            const std::string side = name;
            const double frames = tally.delivered;
            c[side + "_frames_delivered"] = frames;
            c[side + "_frames_preview_only"] = tally.previewOnly;
            // Frames the stream thread had to drop because earlier ones still waited on the
            // queue or held every buffer: a preview that keeps up has none.
            c[side + "_frames_late"] = tally.late;
            c[side + "_frames_no_buffer"] = tally.noBuffer;
            // Frames offered to the view that a newer one replaced before it was painted.
            c[side + "_frames_replaced_unpainted"] = tally.offered - tally.painted;
            c[side + "_path_ms_per_frame"] = tally.pathPerFrame() * 1e3;
            c[side + "_camera_sim_ms_per_frame"] = frames > 0 ? tally.cameraCpu / frames * 1e3 : 0;
            const double conversion = frames > 0 ? tally.conversionCpu / frames : 0;
            c[side + "_conversion_in_pipeline_ms_per_frame"] = conversion * 1e3;
            c[side + "_preview_scale_ms_per_frame"] = frames > 0 ? tally.scaleCpu / frames * 1e3 : 0;
            // The path against the conversion as it ran in it (cache as cold as the camera
            // leaves it), and against the bare library call on the same kind of frame, warm.
            c[side + "_path_over_conversion_in_pipeline"] = conversion > 0 ? tally.pathPerFrame() / conversion : 0;
            c[side + "_path_over_bare_conversion"] = bare > 0 ? tally.pathPerFrame() / bare : 0;
            for (const auto& [thread, spent] : tally.threads)
                if (spent > 0.005 && frames > 0) c[side + "_thread_ms_per_frame:" + thread] = spent * 1e3 / frames;
        }
        c["bare_conversion_ms_per_frame"] = bare * 1e3;
        c["shown_over_full"] = full.pathPerFrame() > 0 ? shown.pathPerFrame() / full.pathPerFrame() : 0;
        if (!roundRatios.empty()) {
            c["shown_over_full_best_round"] = *std::min_element(roundRatios.begin(), roundRatios.end());
            c["shown_over_full_worst_round"] = *std::max_element(roundRatios.begin(), roundRatios.end());
            c["shown_over_full_median_round"] = benchsupport::median(roundRatios);
        }
        c["click_to_photo_full_median_ms"] = benchsupport::median(clickFull);
        c["click_to_photo_shown_median_ms"] = benchsupport::median(clickShown);
        c["click_to_photo_shown_over_full"] =
            benchsupport::median(clickFull) > 0 ? benchsupport::median(clickShown) / benchsupport::median(clickFull) : 0;
        c["click_to_photo_shots"] = double(clickFull.size() + clickShown.size());
        // Each pair of clicks, one on each side, landed at the same moment of the camera's period: the
        // median of the pairs' ratios is steadier than the ratio of the two medians when the
        // disk's flushes come and go.
        std::vector<double> clickRatios;
        for (std::size_t i = 0; i < std::min(clickFull.size(), clickShown.size()); ++i)
            if (clickFull[i] > 0) clickRatios.push_back(clickShown[i] / clickFull[i]);
        c["click_to_photo_median_pair_ratio"] = benchsupport::median(clickRatios);
        std::printf("%s: idle preview %.3f ms per frame made whole, %.3f ms made for the view alone (%.2fx; rounds "
                    "%.2f to %.2f, median %.2f); click to photo median %.1f ms and %.1f ms (%.2fx, median of pairs "
                    "%.2fx); late frames %g and %g\n",
                    mjpeg ? "MJPEG" : "YUYV", full.pathPerFrame() * 1e3, shown.pathPerFrame() * 1e3,
                    c["shown_over_full"].value, c["shown_over_full_best_round"].value,
                    c["shown_over_full_worst_round"].value, c["shown_over_full_median_round"].value,
                    benchsupport::median(clickFull), benchsupport::median(clickShown),
                    c["click_to_photo_shown_over_full"].value, c["click_to_photo_median_pair_ratio"].value, full.late,
                    shown.late);
    }
}
BENCHMARK(BM_IdlePreview1080p30)->ArgName("mjpeg")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// The longest time between two frames offered to the preview view over a stretch, and between
// two frames the simulated camera finished (what the machine's load does on its own), watched
// from a thread of its own every quarter millisecond.
class GapWatch {
public:
    GapWatch(CaptureLayer& layer, platform::sim::SimulatedCamera& camera)
        : layer_(layer), camera_(camera), thread_([this] { run(); }) {}
    ~GapWatch() { stop(); }
    double stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return offered_.longestMs;
    }
    std::uint64_t frames() const { return offered_.frames; }
    double longestCameraGapMs() const { return produced_.longestMs; }

private:
    struct Counter {
        std::uint64_t last = 0;
        std::chrono::steady_clock::time_point lastAt{};
        double longestMs = 0;
        std::uint64_t frames = 0;
        void start(std::uint64_t now) {
            last = now;
            lastAt = std::chrono::steady_clock::now();
        }
        void look(std::uint64_t now, std::chrono::steady_clock::time_point at) {
            if (now == last) return;
            longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(at - lastAt).count());
            frames += now - last;
            last = now;
            lastAt = at;
        }
    };
    void run() {
        offered_.start(layer_.framesOffered());
        produced_.start(camera_.framesProduced());
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::microseconds(250));
            const auto at = std::chrono::steady_clock::now();
            offered_.look(layer_.framesOffered(), at);
            produced_.look(camera_.framesProduced(), at);
        }
    }
    CaptureLayer& layer_;
    platform::sim::SimulatedCamera& camera_;
    std::atomic<bool> done_{false};
    Counter offered_, produced_;
    std::thread thread_;
};

void BM_PreviewDuringPhotoSeries1080p(benchmark::State& state) {
    const int seconds = environmentNumber("BENCH_SERIES_SECONDS", benchsupport::quickOr(2, 10));
    const int delayMs = environmentNumber("BENCH_SYNC_DELAY_MS", 150);
    for (auto _ : state) {
        BenchCamera world(kWidth, kHeight);
        AppController controller;
        launchInAWindow(controller);
        if (!controller.avCaptureSession) {
            state.SkipWithError("the preview did not start");
            return;
        }
        gSyncDelayMs = delayMs;

        // The same stretch without a series, for the gaps the machine makes on its own.
        double idleGap = 0, idleCameraGap = 0;
        {
            GapWatch watch(*controller.captureLayer, *world.camera);
            runEventLoopFor(seconds * 1000 / 2);
            idleGap = watch.stop();
            idleCameraGap = watch.longestCameraGapMs();
        }

        // 60 shots a minute for one minute: one photo a second.
        SettingParams& record = *controller.viewSettingParam;
        record.setMTimeTypeOfShotsForTimedShot(0);
        record.setMTimeTypeOfTimesForTimedShot(0);
        record.currentShotsTimedShotSetting()->copy(ItemTimedShotSetting(60, 1, 60));
        record.currentTimesTimedShotSetting()->copy(ItemTimedShotSetting(1, 1, 60));
        controller.shotsForMinuteTextField->setText("60");
        controller.minutesForShotTextField->setText("1");
        std::size_t saved = 0;
        const auto connection = QObject::connect(&controller, &AppController::savedPathHandedToResourceTree,
                                                 [&saved] { ++saved; });
        double seriesGap = 0, seriesCameraGap = 0;
        std::uint64_t seriesFrames = 0;
        {
            GapWatch watch(*controller.captureLayer, *world.camera);
            controller.buttonTakingPhotos->click();
            runEventLoopFor(seconds * 1000);
            seriesGap = watch.stop();
            seriesFrames = watch.frames();
            seriesCameraGap = watch.longestCameraGapMs();
        }
        // Two quick single shots of the snapshot button (the photo button is disabled during a
        // series) right after a shot of the series, while that photo is still being saved:
        // the longest gap between preview frames from the first shot until both are saved.
        const int singleShotRounds = environmentNumber("BENCH_SINGLE_SHOT_ROUNDS", benchsupport::quickOr(1, 3));
        double singleShotsGap = 0, singleShotsCameraGap = 0;
        int singleShotsSaved = 0;
        std::size_t singles = 0;
        const auto singlesConnection = QObject::connect(
            &controller, &AppController::savedPathHandedToResourceTree,
            [&singles](const QString& path) { singles += path.contains("/Single Shots/") ? 1 : 0; });
        for (int round = 0; round < singleShotRounds && controller.bTakePhotoEachTime; ++round) {
            // The next shot of the series: in flight once the one before has been saved.
            (void)QTest::qWaitFor([&] { return controller.photosInFlight_.load() == 0; }, 5000);
            if (!QTest::qWaitFor([&] { return controller.photosInFlight_.load() > 0; }, 5000)) break;
            const std::size_t singlesBefore = singles;
            GapWatch watch(*controller.captureLayer, *world.camera);
            for (int shot = 0; shot < 2; ++shot) {
                controller.setMIsHandwareTrigger(true);
                (void)QTest::qWaitFor([&] { return !controller.mIsHandwareTrigger(); }, 5000);
            }
            (void)QTest::qWaitFor([&] { return singles >= singlesBefore + 2; }, 10000);
            singleShotsGap = std::max(singleShotsGap, watch.stop());
            singleShotsCameraGap = std::max(singleShotsCameraGap, watch.longestCameraGapMs());
            singleShotsSaved += int(singles - singlesBefore);
        }
        QObject::disconnect(singlesConnection);
        if (controller.bTakePhotoEachTime) controller.buttonTakingPhotos->click();
        runEventLoopFor(1000 + 3 * delayMs);
        QObject::disconnect(connection);
        gSyncDelayMs = 0;
        controller.releaseMyView();

        auto& c = state.counters;
        c["sync_delay_ms"] = delayMs;
        c["photos_saved"] = double(saved);
        c["series_frames_offered"] = double(seriesFrames);
        c["series_longest_preview_gap_ms"] = seriesGap;
        c["series_longest_gap_in_frame_periods"] = seriesGap * 30.0 / 1000.0;
        c["no_series_longest_preview_gap_ms"] = idleGap;
        c["series_longest_camera_gap_ms"] = seriesCameraGap;
        c["no_series_longest_camera_gap_ms"] = idleCameraGap;
        c["single_shots_longest_gap_ms"] = singleShotsGap;
        c["single_shots_longest_gap_periods"] = singleShotsGap * 30.0 / 1000.0;
        c["single_shots_longest_camera_gap_ms"] = singleShotsCameraGap;
        std::printf("photo series 1/s at 1080p, fsync +%d ms: longest preview gap %.1f ms (%.2f frame periods; "
                    "%.1f ms without a series); the camera's own longest gap %.1f ms and %.1f ms; %zu photos\n",
                    delayMs, seriesGap, seriesGap * 30.0 / 1000.0, idleGap, seriesCameraGap, idleCameraGap, saved);
        std::printf("two quick single shots after a series shot, %d rounds: longest preview gap %.1f ms (the camera's "
                    "own %.1f ms), %d single shots saved\n",
                    singleShotRounds, singleShotsGap, singleShotsCameraGap, singleShotsSaved);
        std::printf("single_shots_longest_gap_periods=%.2f\n", singleShotsGap * 30.0 / 1000.0);
        std::fflush(stdout);
    }
}
BENCHMARK(BM_PreviewDuringPhotoSeries1080p)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
