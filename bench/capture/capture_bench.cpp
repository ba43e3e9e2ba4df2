// Conversion of a 1080p frame to BGRA beside the bare library calls, the picture for a preview
// alone beside the whole conversion it replaces (also from a 720p MJPEG camera), and a simulated
// 1080p30 camera streamed through a session. The ratios are of thread CPU time, the two sides called in
// turn, batch by batch, so that a load that comes and goes on the machine touches both alike.
// Prints figures; asserts nothing.
//
//   capture_bench [--quick] [google benchmark flags] [--stream_seconds=N]   (default 10 s per format)
//   --quick: two batches of two calls per ratio, and two stretches of a quarter second per format
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <optional>
#include <cstring>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/Capture.h"
#include "platform/capture/FrameConverter.h"
#include "platform/foundation/System.h"
#include "platform/sim/SimulatedKernel.h"

#include "bench/support/Median.h"
#include "bench/support/QuickMode.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The test picture as the simulated camera sends it in MJPEG (4:2:2, quality 90).
std::vector<std::uint8_t> cameraJpeg(int width, int height) {
    std::vector<std::uint8_t> picture(std::size_t(width) * height * 4);
    platform::sim::drawTestPictureBGRA(picture.data(), width, height, width * 4, 1234);
    tjhandle encoder = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(encoder, picture.data(), width, width * 4, height, TJPF_BGRA, &out, &size, TJSAMP_422, 90, 0);
    std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(encoder);
    return jpeg;
}

struct Frames {
    std::vector<std::uint8_t> yuyv;
    std::vector<std::uint8_t> jpeg;
    std::vector<std::uint8_t> jpeg720;  // a 1280 x 720 camera's frame
    std::vector<std::uint8_t> bgra;
    Frames()
        : yuyv(std::size_t(kWidth) * kHeight * 2), jpeg(cameraJpeg(kWidth, kHeight)), jpeg720(cameraJpeg(1280, 720)),
          bgra(std::size_t(kWidth) * kHeight * 4) {
        platform::sim::drawTestPictureYUYV(yuyv.data(), kWidth, kHeight, kWidth * 2, 1234);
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

// Thread CPU seconds per call of ours and of the bare call, batch by batch in turn (ours first
// in even rounds, bare first in odd ones); prints both medians and the ratio of the medians,
// and the spread of the per-round ratios.
void interleavedRatio(const char* name, const std::function<void()>& ours, const std::function<void()>& bare) {
    const int rounds = benchsupport::quickOr(2, 15);
    const int batch = benchsupport::quickOr(2, 8);
    std::vector<double> oursTimes, bareTimes, ratios;
    auto timeBatch = [batch](const std::function<void()>& call) {
        const std::uint64_t start = platform::threadCpuNanoseconds();
        for (int i = 0; i < batch; ++i) call();
        return double(platform::threadCpuNanoseconds() - start) / 1e6 / batch;
    };
    ours();
    bare();  // warm both
    for (int round = 0; round < rounds; ++round) {
        double a = 0, b = 0;
        if (round % 2 == 0) {
            a = timeBatch(ours);
            b = timeBatch(bare);
        } else {
            b = timeBatch(bare);
            a = timeBatch(ours);
        }
        oursTimes.push_back(a);
        bareTimes.push_back(b);
        if (b > 0) ratios.push_back(a / b);
    }
    std::sort(ratios.begin(), ratios.end());
    const double oursMedian = benchsupport::median(oursTimes), bareMedian = benchsupport::median(bareTimes);
    std::printf("%s: ours %.3f ms, bare %.3f ms of thread CPU per frame (medians of %d interleaved batches); "
                "ratio %.3f (rounds %.3f to %.3f)\n",
                name, oursMedian, bareMedian, rounds, bareMedian > 0 ? oursMedian / bareMedian : 0.0,
                ratios.empty() ? 0.0 : ratios.front(), ratios.empty() ? 0.0 : ratios.back());
}

class CountingDelegate : public platform::SampleBufferDelegate {
public:
    void captureOutputDidOutputSampleBuffer(const platform::FrameRef& frame) override {
        if (!frame->previewOnly &&
            platform::sim::readFrameNumber(frame->data(), frame->width, frame->height, frame->stride) !=
                int(frame->sequence & 0xfffff))
            ++unreadable;
        ++delivered;
    }
    void captureOutputDidDropSampleBuffer(platform::DropReason, std::uint64_t) override { ++dropped; }
    std::atomic<std::uint64_t> delivered{0}, dropped{0}, unreadable{0};
};

// The process's CPU time and the session's counts over a stretch, less the simulated camera's
// own drawing and encoding (it runs on the stream thread and is measured there).
struct StreamTally {
    double pathCpu = 0;  // seconds
    double conversionCpu = 0;
    std::uint64_t delivered = 0, late = 0, noBuffer = 0, corrupt = 0, previewOnly = 0;
};

// Streams a simulated 1080p30 camera through a session for `seconds` stretches of a second (a
// quarter second in the quick mode), its frames scaled for a 931 x 524 preview, half of them
// with every frame made whole and half with frames made for the preview alone (as while no job
// is armed), the halves in turn. False when the camera could not stream.
bool streamSimulatedCamera(const char* name, platform::sim::SimFormat format, int seconds) {
    const auto stretch = benchsupport::quickOr(std::chrono::milliseconds(250), std::chrono::milliseconds(1000));
    platform::sim::SimulatedKernel kernel;
    kernel.install();
    platform::sim::CameraSpec spec;
    spec.name = "Bench Camera";
    spec.formats = {std::move(format)};
    auto& camera = kernel.addCamera(spec);
    auto list = platform::devices();
    if (list.empty() || !list[0]->lockForConfiguration() || !list[0]->setActiveFormat(0)) {
        std::printf("%s: the simulated camera could not be configured\n", name);
        return false;
    }
    CountingDelegate delegate;
    platform::CaptureSession session;
    session.addInput(list[0]);
    session.setSampleBufferDelegate(&delegate, std::make_shared<platform::SerialQueue>("myQueue"));
    auto preview = std::make_shared<platform::PreviewSize>();
    preview->set(931, 524);
    session.setPreviewSize(preview);
    std::atomic<bool> fullWanted{true};
    session.setFullFramesWanted([&fullWanted] { return fullWanted.load(); });
    if (!session.startRunning()) {
        std::printf("%s: the session did not start\n", name);
        return false;
    }
    list[0]->unlockForConfiguration();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    StreamTally tally[2];  // whole frames, preview alone
    for (int second = 0; second < std::max(2, seconds); ++second) {
        const int side = (second / 2 + second) % 2;  // whole, alone, alone, whole, ...
        fullWanted = side == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // frames already on their way
        const auto stats0 = session.statistics();
        const std::uint64_t cpu0 = platform::processCpuNanoseconds(), camera0 = camera.pictureCpuNanoseconds();
        std::this_thread::sleep_for(stretch);
        const auto stats1 = session.statistics();
        const std::uint64_t cpu1 = platform::processCpuNanoseconds(), camera1 = camera.pictureCpuNanoseconds();
        StreamTally& t = tally[side];
        t.pathCpu += double((cpu1 - cpu0) - (camera1 - camera0)) / 1e9;
        t.conversionCpu += double((stats1.conversionCpuNanoseconds + stats1.previewScaleCpuNanoseconds) -
                                  (stats0.conversionCpuNanoseconds + stats0.previewScaleCpuNanoseconds)) / 1e9;
        t.delivered += stats1.framesDelivered - stats0.framesDelivered;
        t.late += stats1.framesDroppedLate - stats0.framesDroppedLate;
        t.noBuffer += stats1.framesDroppedNoBuffer - stats0.framesDroppedNoBuffer;
        t.corrupt += stats1.framesDroppedCorrupt - stats0.framesDroppedCorrupt;
        t.previewOnly += stats1.framesPreviewOnly - stats0.framesPreviewOnly;
    }
    session.stopRunning();
    const std::uint64_t produced = camera.framesProduced();
    for (int side = 0; side < 2; ++side) {
        const StreamTally& t = tally[side];
        const double frames = double(std::max<std::uint64_t>(t.delivered, 1));
        std::printf("%s 1920x1080 @30, %s: delivered %llu (%llu for the preview alone), dropped late %llu, "
                    "no buffer %llu, corrupt %llu; CPU per delivered frame without the simulated camera %.3f ms, "
                    "of it conversion and scaling %.3f ms\n",
                    name, side == 0 ? "frames made whole" : "frames made for the preview alone",
                    (unsigned long long)t.delivered, (unsigned long long)t.previewOnly, (unsigned long long)t.late,
                    (unsigned long long)t.noBuffer, (unsigned long long)t.corrupt, t.pathCpu * 1e3 / frames,
                    t.conversionCpu * 1e3 / frames);
    }
    const double whole = tally[0].delivered ? tally[0].pathCpu / double(tally[0].delivered) : 0;
    const double alone = tally[1].delivered ? tally[1].pathCpu / double(tally[1].delivered) : 0;
    std::printf("%s: preview alone over whole frames %.3f; camera produced %llu, unreadable full frames %llu\n", name,
                whole > 0 ? alone / whole : 0.0, (unsigned long long)produced,
                (unsigned long long)delegate.unreadable.load());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<int> streamSeconds;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--stream_seconds=", 17) == 0) {
            streamSeconds = std::atoi(argv[i] + 17);
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (const int status = benchsupport::runBenchmarks(int(rest.size()), rest.data()); status != 0) return status;

    auto& f = frames();
    platform::FrameConverter converter;
    interleavedRatio(
        "YUYV 1080p to BGRA",
        [&] {
            converter.convert(V4L2_PIX_FMT_YUYV, f.yuyv.data(), f.yuyv.size(), kWidth * 2, kWidth, kHeight,
                              f.bgra.data(), kWidth * 4);
        },
        [&] { libyuv::YUY2ToARGB(f.yuyv.data(), kWidth * 2, f.bgra.data(), kWidth * 4, kWidth, kHeight); });
    tjhandle decoder = tjInitDecompress();
    interleavedRatio(
        "MJPEG 1080p to BGRA",
        [&] {
            converter.convert(V4L2_PIX_FMT_MJPEG, f.jpeg.data(), f.jpeg.size(), 0, kWidth, kHeight, f.bgra.data(),
                              kWidth * 4);
        },
        [&] {
            tjDecompress2(decoder, f.jpeg.data(), f.jpeg.size(), f.bgra.data(), kWidth, kWidth * 4, kHeight, TJPF_BGRA,
                          0);
        });
    tjDestroy(decoder);
    // The picture for a 931 x 524 preview alone, against the whole conversion it replaces; the
    // same picture from a 1280 x 720 camera as well, which no halving of the frame covers.
    std::vector<std::uint8_t> small(std::size_t(931) * 524 * 4);
    const platform::ScaledCopy copy{small.data(), 931, 524, 931 * 4};
    for (const auto& [name, format, bytes, stride, width, height] :
         {std::tuple{"YUYV for the preview alone, over whole and scaled", std::uint32_t(V4L2_PIX_FMT_YUYV), &f.yuyv,
                     kWidth * 2, kWidth, kHeight},
          std::tuple{"MJPEG for the preview alone, over whole and scaled", std::uint32_t(V4L2_PIX_FMT_MJPEG), &f.jpeg, 0,
                     kWidth, kHeight},
          std::tuple{"MJPEG 720p for the preview alone, over whole and scaled", std::uint32_t(V4L2_PIX_FMT_MJPEG),
                     &f.jpeg720, 0, 1280, 720}}) {
        interleavedRatio(
            name,
            [&, format = format, bytes = bytes, stride = stride, width = width, height = height] {
                converter.convertScaledOnly(format, bytes->data(), bytes->size(), stride, width, height, copy);
            },
            [&, format = format, bytes = bytes, stride = stride, width = width, height = height] {
                converter.convert(format, bytes->data(), bytes->size(), stride, width, height, f.bgra.data(),
                                  width * 4, &copy);
            });
    }
    const int seconds = streamSeconds.value_or(benchsupport::quickOr(2, 10));
    bool streamed = true;
    if (seconds > 0) {
        streamed = streamSimulatedCamera("YUYV", platform::sim::SimFormat::yuyv({{kWidth, kHeight}}), seconds);
        streamed = streamSimulatedCamera("MJPEG", platform::sim::SimFormat::mjpeg({{kWidth, kHeight}}), seconds) && streamed;
    }
    return streamed ? 0 : 1;
}
