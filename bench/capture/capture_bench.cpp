// Conversion of a 1080p frame to BGRA beside the bare library calls, and a simulated 1080p30
// camera streamed through a session. Prints figures; asserts nothing.
//
//   capture_bench [google benchmark flags] [--stream_seconds=N]   (default 10 s per format)
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <libyuv/convert_argb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/Capture.h"
#include "platform/capture/FrameConverter.h"
#include "platform/foundation/System.h"
#include "platform/sim/SimulatedKernel.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Frames {
    std::vector<std::uint8_t> yuyv;
    std::vector<std::uint8_t> jpeg;
    std::vector<std::uint8_t> bgra;
    Frames() : yuyv(std::size_t(kWidth) * kHeight * 2), bgra(std::size_t(kWidth) * kHeight * 4) {
        platform::sim::drawTestPictureYUYV(yuyv.data(), kWidth, kHeight, kWidth * 2, 1234);
        std::vector<std::uint8_t> picture(std::size_t(kWidth) * kHeight * 4);
        platform::sim::drawTestPictureBGRA(picture.data(), kWidth, kHeight, kWidth * 4, 1234);
        tjhandle encoder = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjCompress2(encoder, picture.data(), kWidth, kWidth * 4, kHeight, TJPF_BGRA, &out, &size, TJSAMP_422, 90, 0);
        jpeg.assign(out, out + size);
        tjFree(out);
        tjDestroy(encoder);
    }
};

Frames& frames() {
    static Frames f;
    return f;
}

void BM_Yuyv_Ours(benchmark::State& state) {
    auto& f = frames();
    platform::FrameConverter converter;
    for (auto _ : state) {
        converter.convert(V4L2_PIX_FMT_YUYV, f.yuyv.data(), f.yuyv.size(), kWidth * 2, kWidth, kHeight, f.bgra.data(),
                          kWidth * 4);
        benchmark::DoNotOptimize(f.bgra.data());
    }
}
void BM_Yuyv_BareYUY2ToARGB(benchmark::State& state) {
    auto& f = frames();
    for (auto _ : state) {
        libyuv::YUY2ToARGB(f.yuyv.data(), kWidth * 2, f.bgra.data(), kWidth * 4, kWidth, kHeight);
        benchmark::DoNotOptimize(f.bgra.data());
    }
}
void BM_Mjpeg_Ours(benchmark::State& state) {
    auto& f = frames();
    platform::FrameConverter converter;
    for (auto _ : state) {
        converter.convert(V4L2_PIX_FMT_MJPEG, f.jpeg.data(), f.jpeg.size(), 0, kWidth, kHeight, f.bgra.data(),
                          kWidth * 4);
        benchmark::DoNotOptimize(f.bgra.data());
    }
}
void BM_Mjpeg_BareTjDecompress2(benchmark::State& state) {
    auto& f = frames();
    tjhandle decoder = tjInitDecompress();
    for (auto _ : state) {
        tjDecompress2(decoder, f.jpeg.data(), f.jpeg.size(), f.bgra.data(), kWidth, kWidth * 4, kHeight, TJPF_BGRA, 0);
        benchmark::DoNotOptimize(f.bgra.data());
    }
    tjDestroy(decoder);
}
BENCHMARK(BM_Yuyv_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuyv_BareYUY2ToARGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpeg_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpeg_BareTjDecompress2)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so the ratios can be printed afterwards.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

class CountingDelegate : public platform::SampleBufferDelegate {
public:
    void captureOutputDidOutputSampleBuffer(const platform::FrameRef& frame) override {
        if (platform::sim::readFrameNumber(frame->data(), frame->width, frame->height, frame->stride) !=
            int(frame->sequence & 0xfffff))
            ++unreadable;
        ++delivered;
    }
    void captureOutputDidDropSampleBuffer(platform::DropReason, std::uint64_t) override { ++dropped; }
    std::atomic<std::uint64_t> delivered{0}, dropped{0}, unreadable{0};
};

void streamSimulatedCamera(const char* name, platform::sim::SimFormat format, int seconds) {
    platform::sim::SimulatedKernel kernel;
    kernel.install();
    platform::sim::CameraSpec spec;
    spec.name = "Bench Camera";
    spec.formats = {std::move(format)};
    auto& camera = kernel.addCamera(spec);
    auto list = platform::devices();
    if (list.empty() || !list[0]->lockForConfiguration() || !list[0]->setActiveFormat(0)) {
        std::printf("%s: the simulated camera could not be configured\n", name);
        return;
    }
    CountingDelegate delegate;
    platform::CaptureSession session;
    session.addInput(list[0]);
    session.setSampleBufferDelegate(&delegate, std::make_shared<platform::SerialQueue>("myQueue"));
    const std::uint64_t cpuBefore = platform::processCpuNanoseconds();
    if (!session.startRunning()) {
        std::printf("%s: the session did not start\n", name);
        return;
    }
    list[0]->unlockForConfiguration();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    session.stopRunning();
    const double cpu = double(platform::processCpuNanoseconds() - cpuBefore) / 1e9;
    const auto stats = session.statistics();
    const std::uint64_t produced = camera.framesProduced();
    std::printf("%s 1920x1080 @30 for %d s: camera produced %llu, delivered %llu, dropped %llu "
                "(late %llu, no buffer %llu, corrupt %llu, lost in the camera %llu), unreadable %llu, "
                "process CPU %.2f ms per delivered frame (the simulated camera's drawing and encoding included)\n",
                name, seconds, (unsigned long long)produced, (unsigned long long)delegate.delivered.load(),
                (unsigned long long)delegate.dropped.load(), (unsigned long long)stats.framesDroppedLate,
                (unsigned long long)stats.framesDroppedNoBuffer, (unsigned long long)stats.framesDroppedCorrupt,
                (unsigned long long)(produced - stats.framesDelivered - stats.framesDroppedLate -
                                     stats.framesDroppedNoBuffer - stats.framesDroppedCorrupt),
                (unsigned long long)delegate.unreadable.load(),
                delegate.delivered ? cpu * 1000.0 / double(delegate.delivered.load()) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    int streamSeconds = 10;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--stream_seconds=", 17) == 0) {
            streamSeconds = std::atoi(argv[i] + 17);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* ours, const char* bare) {
        if (reporter.times.count(ours) && reporter.times.count(bare) && reporter.times[bare] > 0)
            std::printf("ratio %s / %s = %.3f (to stay within 1.2)\n", ours, bare, reporter.times[ours] / reporter.times[bare]);
    };
    ratio("BM_Yuyv_Ours", "BM_Yuyv_BareYUY2ToARGB");
    ratio("BM_Mjpeg_Ours", "BM_Mjpeg_BareTjDecompress2");
    if (streamSeconds > 0) {
        streamSimulatedCamera("YUYV", platform::sim::SimFormat::yuyv({{kWidth, kHeight}}), streamSeconds);
        streamSimulatedCamera("MJPEG", platform::sim::SimFormat::mjpeg({{kWidth, kHeight}}), streamSeconds);
    }
    return 0;
}
