// The simulated udev: "add" and "remove" events of the video nodes, handed to the capture
// layer's hot-plug notifications while the kernel is installed (the real monitor is off then).
#include "platform/capture/Capture.h"
#include "platform/sim/SimKernelInternal.h"

namespace platform::sim {

void SimulatedKernel::Impl::inject(const std::string& action, int node) {
    if (installed && node >= 0) injectHotPlugEvent(action, "video" + std::to_string(node));
}

void SimulatedKernel::Impl::routeHotPlugEvents(bool toThisKernel) { setUdevMonitorEnabled(!toThisKernel); }

}  // namespace platform::sim
