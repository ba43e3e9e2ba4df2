// The time from a button release on the camera's input device to the hardware-trigger flag
// being set, through the reader thread of a bound UVCCameraControl on the simulated kernel.
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>

#include <atomic>
#include <thread>

#include "bench/support/QuickMode.h"
#include "platform/foundation/System.h"
#include "platform/sim/SimulatedKernel.h"
#include "tests/support/CameraControlBinding.h"
#include "usbcamera/UVCCameraControl.h"

namespace {

class FlagController : public UVCCameraControlDelegate {
public:
    void setMIsHandwareTrigger(bool value) override {
        if (value) triggers.fetch_add(1, std::memory_order_acq_rel);
    }
    std::string myNSLocationString(const std::string&, const std::string& defaultValue) override {
        return defaultValue;
    }
    std::atomic<int> triggers{0};
};

void BM_ButtonReleaseToTriggerFlag(benchmark::State& state) {
    platform::sim::SimulatedKernel kernel;
    kernel.install();
    platform::sim::CameraSpec spec;
    spec.formats = {platform::sim::SimFormat::yuyv({{640, 480}})};
    spec.controls = {{V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 1, 0, 0}};
    auto& camera = kernel.addCamera(spec);

    // The reader's start guard is a duration on the monotonic clock, which the reader reads when
    // it starts and at each release: here it stands still while the reader starts and then far
    // past the guard. Its reads tell when the reader has judged a release.
    std::atomic<double> now{1.0e12};
    std::atomic<int> clockReads{0};
    auto previousClock = platform::setMonotonicClock([&] {
        clockReads.fetch_add(1);
        return now.load();
    });
    FlagController controller;
    {
        UVCCameraControl control;
        testsupport::bindCameraControl(control, camera, &controller);
        now = 2.0e12;
        bool ready = control.mStateReadingInterruptThread() == 1;
        if (!ready) state.SkipWithError("the reader does not run");
        if (ready) {
            // Two releases judged, the second only once the first has been dealt with whole: a
            // guard that still holds releases back stops the benchmark instead of its waiting
            // for ever for a trigger.
            const int reads = clockReads.load();
            camera.releaseButton();
            camera.releaseButton();
            while (clockReads.load() < reads + 2) std::this_thread::yield();
            ready = controller.triggers.load() > 0;
            if (!ready) state.SkipWithError("a release past the start guard set no trigger");
            while (ready && controller.triggers.load() < 2) std::this_thread::yield();
        }

        for (auto _ : state) {
            const int before = controller.triggers.load(std::memory_order_acquire);
            camera.releaseButton();
            while (controller.triggers.load(std::memory_order_acquire) == before) std::this_thread::yield();
        }
        control.releaseControl();
    }
    platform::setMonotonicClock(previousClock);
    kernel.uninstall();
}
BENCHMARK(BM_ButtonReleaseToTriggerFlag)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return benchsupport::runBenchmarks(argc, argv); }
