// A photo at 1920 x 1080 through the application: from the click on "Take a Photo" to the
// JPEG published on disk, median and worst of 50 shots on the simulated 1080p30 camera (the
// wait for the next frame included), shot in turn with the least any program must do for it:
// wait for the next frame, encode it, write it under a temporary name, fsync, rename, fsync the
// folder. Beside it the JPEG encoding alone on noisy, camera-like frames, in turn with the bare
// tjCompress2 call, by thread CPU time. Prints figures; asserts nothing. With --quick: three
// shots each and two encodings each.
#include "BenchCamera.h"
#include "bench/support/Median.h"
#include "bench/support/QuickMode.h"
#include "app/Alert.h"
#include "app/AppController.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/imaging/Jpeg.h"
#include "platform/sim/SimulatedKernel.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
int shots() { return benchsupport::quickOr(3, 50); }

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using benchsupport::median;

// Takes shots() photos on a 1080p bench camera, each started by shoot(camera, controller) and
// timed from that call until the photo is published; arm() runs before each timer starts.
// Fills the benchmark's counters with the median and the worst time.
void timePhotos(benchmark::State& state, const std::function<void(BenchCamera&, AppController&)>& arm,
                const std::function<void(BenchCamera&, AppController&)>& shoot,
                const std::function<bool(AppController&)>& readyAgain) {
    BenchCamera world(kWidth, kHeight);
    AppController controller;
    controller.loadInterface();
    controller.applicationDidFinishLaunching();
    controller.viewSettingParam->setIsAutoCreatingResourcesFolder(true);
    QTest::qWait(500);  // the stream settles and the button reader is past its start guard

    bool saved = false;
    QObject::connect(&controller, &AppController::savedPathHandedToResourceTree, [&saved] { saved = true; });
    std::vector<double> times;
    for (int shot = 0; shot < shots(); ++shot) {
        saved = false;
        arm(world, controller);
        const Clock::time_point start = Clock::now();
        shoot(world, controller);
        while (!saved && millisecondsSince(start) < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (!saved) break;
        times.push_back(millisecondsSince(start));
        if (!QTest::qWaitFor([&] { return readyAgain(controller); }, 5000)) break;
        // The next shot lands at a different moment of the frame period.
        QTest::qWait(7 + shot % 13);
    }
    controller.releaseMyView();

    state.counters["shots"] = double(times.size());
    state.counters["median_ms"] = median(times);
    state.counters["worst_ms"] = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
}

// The least a program must do from a click to a photo on disk, on the same camera and queue
// as the application: every frame still goes on to the controller (so the preview runs on),
// and once armed, the first whole frame is encoded (tjCompress2, quality 100, 4:4:4 as photos
// are), written under a temporary name, synced, renamed and its folder synced.
class MinimalPhoto : public platform::SampleBufferDelegate {
public:
    MinimalPhoto(AppController& controller, std::string folder)
        : controller_(controller), folder_(std::move(folder)), encoder_(tjInitCompress()) {}
    ~MinimalPhoto() override { tjDestroy(encoder_); }

    void captureOutputDidOutputSampleBuffer(const platform::FrameRef& frame) override {
        controller_.captureOutputDidOutputSampleBuffer(frame);
        if (!armed_.load() || !frame || !frame->data()) return;
        armed_ = false;
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(encoder_, frame->data(), frame->width, frame->stride, frame->height, TJPF_BGRA, &jpeg, &size,
                        TJSAMP_444, 100, 0) == 0) {
            const std::string name = folder_ + "/reference" + std::to_string(count_++);
            const int fd = ::open((name + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            bool ok = fd >= 0 && ::write(fd, jpeg, size) == static_cast<ssize_t>(size) && ::fsync(fd) == 0;
            if (fd >= 0) ok = ::close(fd) == 0 && ok;
            ok = ok && ::rename((name + ".tmp").c_str(), (name + ".jpg").c_str()) == 0;
            const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) {
                ok = ::fsync(folder) == 0 && ok;
                ::close(folder);
            }
            failed_ = failed_ || !ok;
        }
        tjFree(jpeg);
        done_ = true;
    }

    void arm() {
        done_ = false;
        armed_ = true;
    }
    bool armed() const { return armed_.load(); }
    bool done() const { return done_.load(); }
    bool failed() const { return failed_; }

private:
    AppController& controller_;
    std::string folder_;
    tjhandle encoder_;
    std::atomic<bool> armed_{false}, done_{false};
    bool failed_ = false;
    int count_ = 0;
};

// Click-to-photo and the minimal reference, shot by shot in turn (ours, reference, reference,
// ours, ...), each landing at another moment of the frame period.
void BM_ClickToPhotoOnDisk1080pBesideMinimal(benchmark::State& state) {
    for (auto _ : state) {
        BenchCamera world(kWidth, kHeight);
        AppController controller;
        controller.loadInterface();
        controller.applicationDidFinishLaunching();
        controller.viewSettingParam->setIsAutoCreatingResourcesFolder(true);
        QTest::qWait(500);
        if (!controller.avCaptureSession) {
            state.SkipWithError("the preview did not start");
            return;
        }
        QTemporaryDir referenceFolder;
        MinimalPhoto reference(controller, referenceFolder.path().toStdString());
        // The reference goes between the camera and the controller. The session's stream thread
        // reads its delegate and queue: they change only while it is stopped.
        controller.avCaptureSession->stopRunning();
        controller.avCaptureSession->setSampleBufferDelegate(&reference, controller.captureQueue);
        controller.avCaptureSession->setFullFramesWanted(
            [&] { return reference.armed() || controller.isProcessingVideoFrame(); });
        if (!controller.avCaptureSession->startRunning()) {
            state.SkipWithError("the preview did not start again");
            return;
        }

        bool saved = false;
        QObject::connect(&controller, &AppController::savedPathHandedToResourceTree, [&saved] { saved = true; });
        std::vector<double> ours, minimal;
        for (int shot = 0; shot < 2 * shots(); ++shot) {
            const bool isOurs = (shot / 2 + shot) % 2 == 0;
            saved = false;
            const Clock::time_point start = Clock::now();
            if (isOurs)
                controller.lTakingPhotoButton->click();
            else
                reference.arm();
            const auto finished = [&] { return isOurs ? saved : reference.done(); };
            while (!finished() && millisecondsSince(start) < 5000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
            if (!finished()) break;
            (isOurs ? ours : minimal).push_back(millisecondsSince(start));
            if (!QTest::qWaitFor([&] { return controller.lTakingPhotoButton->isEnabled(); }, 5000)) break;
            QTest::qWait(7 + shot % 13);
        }
        controller.avCaptureSession->stopRunning();
        controller.avCaptureSession->setSampleBufferDelegate(&controller, controller.captureQueue);
        controller.releaseMyView();

        state.counters["shots"] = double(ours.size());
        state.counters["median_ms"] = median(ours);
        state.counters["worst_ms"] = ours.empty() ? 0 : *std::max_element(ours.begin(), ours.end());
        state.counters["minimal_median_ms"] = median(minimal);
        state.counters["minimal_worst_ms"] = minimal.empty() ? 0 : *std::max_element(minimal.begin(), minimal.end());
        state.counters["median_over_minimal"] = median(minimal) > 0 ? median(ours) / median(minimal) : 0;
        if (reference.failed()) state.counters["minimal_write_failed"] = 1;
    }
}
BENCHMARK(BM_ClickToPhotoOnDisk1080pBesideMinimal)->Iterations(1)->Unit(benchmark::kMillisecond);

// The camera's snapshot button: from the release on the camera (the input event) to the photo
// published on disk, through the USB reader, the hardware-trigger flag and the frame pipeline.
void BM_ButtonReleaseToPhotoOnDisk1080p(benchmark::State& state) {
    for (auto _ : state) {
        timePhotos(
            state,
            [](BenchCamera& world, AppController&) {
                world.camera->pressButton();
                QTest::qWait(5);
            },
            [](BenchCamera& world, AppController&) { world.camera->releaseButton(); },
            [](AppController&) { return true; });
    }
}
BENCHMARK(BM_ButtonReleaseToPhotoOnDisk1080p)->Iterations(1)->Unit(benchmark::kMillisecond);

// Frames like a camera's: the test picture with sensor noise on every channel, which costs
// the encoder far more than a smooth picture does.
std::vector<platform::BgraImage> noisyFrames() {
    std::vector<platform::BgraImage> frames;
    std::uint32_t noise = 987654321u;
    for (int k = 0; k < 4; ++k) {
        platform::BgraImage picture = platform::BgraImage::allocate(kWidth, kHeight);
        platform::sim::drawTestPictureBGRA(picture.bytes.data(), kWidth, kHeight, picture.stride, 1234 + k);
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* row = picture.bytes.data() + std::size_t(y) * std::size_t(picture.stride);
            for (int x = 0; x < kWidth * 4; ++x) {
                if (x % 4 == 3) continue;
                noise = noise * 1664525u + 1013904223u;
                row[x] = std::uint8_t(std::clamp(int(row[x]) + int(noise >> 27) - 16, 0, 255));
            }
        }
        frames.push_back(std::move(picture));
    }
    return frames;
}

// The JPEG encoding of one noisy 1080p frame (quality 100, 4:4:4, as photos are saved) and the
// bare tjCompress2 call with the same settings on the same frames, batch by batch in turn, by
// the thread's CPU time.
void BM_JpegEncodeNoisy1080pBesideTjCompress2(benchmark::State& state) {
    const std::vector<platform::BgraImage> frames = noisyFrames();
    tjhandle encoder = tjInitCompress();
    std::vector<double> ours, bare;
    std::size_t bytes = 0;
    int next = 0;
    const auto timed = [&](bool isOurs) {
        const platform::BgraImage& frame = frames[std::size_t(next++ % int(frames.size()))];
        const std::uint64_t start = platform::threadCpuNanoseconds();
        if (isOurs) {
            auto jpeg = platform::encodeJpeg(frame.bytes.data(), kWidth, kHeight, frame.stride);
            bytes = jpeg ? jpeg->size() : 0;
            benchmark::DoNotOptimize(jpeg);
        } else {
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            tjCompress2(encoder, frame.bytes.data(), kWidth, frame.stride, kHeight, TJPF_BGRA, &jpeg, &size, TJSAMP_444,
                        100, 0);
            tjFree(jpeg);
        }
        (isOurs ? ours : bare).push_back(double(platform::threadCpuNanoseconds() - start) / 1e6);
    };
    const std::size_t pairs = benchsupport::quickOr<std::size_t>(2, SIZE_MAX);
    for (auto _ : state) {
        if (ours.size() >= pairs) continue;
        const bool oursFirst = ours.size() % 2 == 0;
        timed(oursFirst);
        timed(!oursFirst);
    }
    tjDestroy(encoder);
    state.counters["encode_median_ms"] = median(ours);
    state.counters["tjcompress2_median_ms"] = median(bare);
    state.counters["encode_over_tjcompress2"] = median(bare) > 0 ? median(ours) / median(bare) : 0;
    state.counters["jpeg_megabytes"] = double(bytes) / 1e6;
}
BENCHMARK(BM_JpegEncodeNoisy1080pBesideTjCompress2)->Iterations(24)->Unit(benchmark::kMillisecond);

}  // namespace
