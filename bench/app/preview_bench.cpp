// The simulated 1080p30 camera through the whole preview path (capture, conversion to BGRA,
// the controller's frame entry, the preview view's paint) for 10 seconds, beside the
// conversion alone. Prints figures; asserts nothing.
#include "BenchCamera.h"
#include "app/Alert.h"
#include "app/AppController.h"
#include "app/CaptureLayer.h"
#include "app/MainViewer.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sim/SimulatedKernel.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// CPU seconds of every thread of the process by its name (threads of one name added up),
// from /proc; clock-tick resolution, which is plenty over ten seconds.
std::map<std::string, double> threadCpuSecondsByName() {
    std::map<std::string, double> out;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream commFile(entry.path() / "comm");
        std::string name;
        std::getline(commFile, name);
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

// CPU seconds of one YUYV to BGRA conversion of a 1080p picture.
double conversionSecondsPerFrame() {
    std::vector<std::uint8_t> yuyv(std::size_t(kWidth) * kHeight * 2);
    std::vector<std::uint8_t> bgra(std::size_t(kWidth) * kHeight * 4);
    platform::sim::drawTestPictureYUYV(yuyv.data(), kWidth, kHeight, kWidth * 2, 1);
    constexpr int kRounds = 60;
    const std::uint64_t start = platform::threadCpuNanoseconds();
    for (int i = 0; i < kRounds; ++i)
        libyuv::YUY2ToARGB(yuyv.data(), kWidth * 2, bgra.data(), kWidth * 4, kWidth, kHeight);
    benchmark::DoNotOptimize(bgra.data());
    return double(platform::threadCpuNanoseconds() - start) / 1e9 / kRounds;
}

// CPU seconds of the least work a preview drawn by the processor does per frame: one draw of a
// cache-cold 1080p frame, scaled to the picture's size without filtering. Eight frames in turn
// (64 MB) keep every frame out of the cache, as the frames of a camera are when painted.
double leastDrawSecondsPerFrame(QSize picture) {
    if (picture.isEmpty()) return 0;
    constexpr int kFrames = 8;
    constexpr int kRounds = 96;
    std::vector<QImage> frames;
    for (int i = 0; i < kFrames; ++i) {
        frames.emplace_back(kWidth, kHeight, QImage::Format_RGB32);
        frames.back().fill(QColor::fromHsv(i * 40, 200, 200));
    }
    QImage target(picture, QImage::Format_RGB32);
    const std::uint64_t start = platform::threadCpuNanoseconds();
    for (int i = 0; i < kRounds; ++i) {
        QPainter painter(&target);
        painter.drawImage(QRect(QPoint(0, 0), picture), frames[std::size_t(i % kFrames)]);
    }
    benchmark::DoNotOptimize(target.constBits());
    return double(platform::threadCpuNanoseconds() - start) / 1e9 / kRounds;
}

// Runs the main thread's event loop for a while, the way the application runs it (QTest::qWait
// polls with short sleeps instead, which costs wake-ups of its own).
void runEventLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_Preview1080p30(benchmark::State& state) {
    for (auto _ : state) {
        BenchCamera world(kWidth, kHeight);
        platform::sim::SimulatedCamera& camera = *world.camera;

        AppController controller;
        controller.loadInterface();
        controller.mMainWindow->resize(1280, 800);
        // Argument 1 shows the window, so every frame is also painted; 0 leaves it hidden,
        // which measures the same path without the paint.
        if (state.range(0) != 0) controller.mMainWindow->show();
        controller.applicationDidFinishLaunching();
        QTest::qWait(500);  // the stream settles

        const platform::CaptureStatistics stats0 =
            controller.avCaptureSession ? controller.avCaptureSession->statistics() : platform::CaptureStatistics{};
        const std::uint64_t delivered0 = stats0.framesDelivered;
        const std::uint64_t painted0 = controller.captureLayer->framesPainted();
        const std::uint64_t prescaled0 = controller.captureLayer->framesPaintedPrescaled();
        const std::uint64_t cpu0 = platform::processCpuNanoseconds();
        const std::uint64_t picture0 = camera.pictureCpuNanoseconds();
        const auto threads0 = threadCpuSecondsByName();
        runEventLoopFor(10000);
        const double cpu = double(platform::processCpuNanoseconds() - cpu0) / 1e9;
        auto threads = threadCpuSecondsByName();
        // The simulated camera draws its pictures on the thread that reads them: that is the
        // camera's work, not the preview's, and is measured where it happens.
        const double cameraCpu = double(camera.pictureCpuNanoseconds() - picture0) / 1e9;
        const platform::CaptureStatistics stats =
            controller.avCaptureSession ? controller.avCaptureSession->statistics() : platform::CaptureStatistics{};
        const std::uint64_t delivered = stats.framesDelivered - delivered0;
        // The conversion as it runs in the pipeline, on the very frames (its cache is as cold
        // as the camera leaves it), beside the same call on one picture over and over.
        const double conversionInPipeline =
            delivered ? double(stats.conversionCpuNanoseconds - stats0.conversionCpuNanoseconds) / 1e9 / double(delivered) : 0;
        const std::uint64_t painted = controller.captureLayer->framesPainted() - painted0;
        const std::uint64_t prescaled = controller.captureLayer->framesPaintedPrescaled() - prescaled0;
        const double previewScale =
            delivered ? double(stats.previewScaleCpuNanoseconds - stats0.previewScaleCpuNanoseconds) / 1e9 / double(delivered) : 0;
        const QSize pane = controller.captureLayer->size();
        const QSize picture = controller.captureLayer->lastPictureRect().size().toSize();
        controller.releaseMyView();

        const double conversion = conversionSecondsPerFrame();
        const double perFrame = delivered ? cpu / double(delivered) : 0;
        const double cameraPerFrame = delivered ? cameraCpu / double(delivered) : 0;
        const double pathPerFrame = perFrame - cameraPerFrame;
        state.counters["frames_delivered"] = double(delivered);
        state.counters["frames_painted"] = double(painted);
        state.counters["frames_painted_prescaled"] = double(prescaled);
        state.counters["preview_scale_ms_per_frame"] = previewScale * 1e3;
        state.counters["pane_width"] = pane.width();
        state.counters["pane_height"] = pane.height();
        state.counters["cpu_ms_per_frame"] = perFrame * 1e3;
        state.counters["camera_sim_ms_per_frame"] = cameraPerFrame * 1e3;
        state.counters["conversion_ms_per_frame"] = conversion * 1e3;
        state.counters["conversion_in_pipeline_ms_per_frame"] = conversionInPipeline * 1e3;
        state.counters["path_over_conversion_in_pipeline"] = conversionInPipeline > 0 ? pathPerFrame / conversionInPipeline : 0;
        for (auto& [name, seconds] : threads) {
            const double spent = seconds - (threads0.count(name) ? threads0.at(name) : 0.0);
            if (spent > 0.005 && delivered) state.counters["thread_ms_per_frame:" + name] = spent * 1e3 / double(delivered);
        }
        state.counters["path_over_conversion"] = conversion > 0 ? pathPerFrame / conversion : 0;
        if (!picture.isEmpty() && conversionInPipeline > 0) {
            // What the path cannot go below when the processor draws the picture: the
            // conversion plus one draw of each frame, with no other work at all.
            const double leastDraw = leastDrawSecondsPerFrame(picture);
            state.counters["least_draw_ms_per_frame"] = leastDraw * 1e3;
            state.counters["least_painted_path_over_conversion_in_pipeline"] =
                (conversionInPipeline + leastDraw) / conversionInPipeline;
        }
    }
}
BENCHMARK(BM_Preview1080p30)->ArgName("painted")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
