// A photo at 1920 x 1080 through the application: from the click on "Take a Photo" to the
// JPEG published on disk, median and worst of 50 shots on the simulated 1080p30 camera (the
// wait for the next frame included). Beside it the JPEG encoding alone, compared with
// `cjpeg -quality 100` on a PPM of the same picture. Prints figures; asserts nothing.
#include "BenchCamera.h"
#include "bench/support/Median.h"
#include "app/Alert.h"
#include "app/AppController.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/imaging/Jpeg.h"
#include "platform/sim/SimulatedKernel.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kShots = 50;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using benchsupport::median;

// Takes kShots photos on a 1080p bench camera, each started by shoot(camera, controller) and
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
    for (int shot = 0; shot < kShots; ++shot) {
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

void BM_ClickToPhotoOnDisk1080p(benchmark::State& state) {
    for (auto _ : state) {
        timePhotos(
            state, [](BenchCamera&, AppController&) {},
            [](BenchCamera&, AppController& controller) { controller.lTakingPhotoButton->click(); },
            [](AppController& controller) { return controller.lTakingPhotoButton->isEnabled(); });
    }
}
BENCHMARK(BM_ClickToPhotoOnDisk1080p)->Iterations(1)->Unit(benchmark::kMillisecond);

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

// The JPEG encoding of one 1080p frame (quality 100, as photos are saved) beside cjpeg at
// quality 100 on the same picture as a PPM; cjpeg's figure includes reading the PPM.
void BM_JpegEncode1080pBesideCjpeg(benchmark::State& state) {
    platform::BgraImage picture = platform::BgraImage::allocate(kWidth, kHeight);
    platform::sim::drawTestPictureBGRA(picture.bytes.data(), kWidth, kHeight, picture.stride, 1234);

    std::vector<double> ours;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        auto jpeg = platform::encodeJpeg(picture.bytes.data(), kWidth, kHeight, picture.stride);
        ours.push_back(millisecondsSince(start));
        benchmark::DoNotOptimize(jpeg);
    }

    QTemporaryDir dir;
    const std::string ppm = dir.path().toStdString() + "/picture.ppm";
    std::string bytes = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    bytes.reserve(bytes.size() + std::size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::uint8_t* p = picture.row(y) + x * 4;
            bytes.push_back(char(p[2]));
            bytes.push_back(char(p[1]));
            bytes.push_back(char(p[0]));
        }
    std::vector<double> theirs;
    if (platform::writeFileAtomically(ppm, bytes)) {
        const std::string command = "cjpeg -quality 100 -sample 1x1 '" + ppm + "' > /dev/null 2>&1";
        for (int round = 0; round < 15; ++round) {
            const Clock::time_point start = Clock::now();
            if (std::system(command.c_str()) != 0) break;
            theirs.push_back(millisecondsSince(start));
        }
    }
    state.counters["encode_median_ms"] = median(ours);
    state.counters["cjpeg_median_ms"] = median(theirs);
    state.counters["encode_over_cjpeg"] = theirs.empty() ? 0 : median(ours) / median(theirs);
}
BENCHMARK(BM_JpegEncode1080pBesideCjpeg)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
