// The time from a button release on the camera's input device to the hardware-trigger flag
// being set, through the reader thread of a bound UVCCameraControl on the simulated kernel.
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>

#include <atomic>
#include <thread>

#include "platform/foundation/System.h"
#include "platform/sim/SimulatedKernel.h"
#include "tests/support/CameraControlBinding.h"
#include "usbcamera/UVCCameraControl.h"

namespace {

class FlagController : public UVCCameraControlDelegate {
public:
    void setMIsHandwareTrigger(bool value) override { flag.store(value, std::memory_order_release); }
    std::string myNSLocationString(const std::string&, const std::string& defaultValue) override {
        return defaultValue;
    }
    std::atomic<bool> flag{false};
};

void BM_ButtonReleaseToTriggerFlag(benchmark::State& state) {
    platform::sim::SimulatedKernel kernel;
    kernel.install();
    platform::sim::CameraSpec spec;
    spec.formats = {platform::sim::SimFormat::yuyv({{640, 480}})};
    spec.controls = {{V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 1, 0, 0}};
    auto& camera = kernel.addCamera(spec);

    // The clock stands far past the reader's start guard once the reader runs.
    std::atomic<double> now{1.0e12};
    auto previousClock = platform::setWallClock([&] { return now.load(); });
    FlagController controller;
    {
        UVCCameraControl control;
        testsupport::bindCameraControl(control, camera, &controller);
        now = 2.0e12;
        if (control.mStateReadingInterruptThread() != 1) state.SkipWithError("the reader does not run");

        for (auto _ : state) {
            controller.flag.store(false, std::memory_order_relaxed);
            camera.releaseButton();
            while (!controller.flag.load(std::memory_order_acquire)) std::this_thread::yield();
        }
        control.releaseControl();
    }
    platform::setWallClock(previousClock);
    kernel.uninstall();
}
BENCHMARK(BM_ButtonReleaseToTriggerFlag)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
