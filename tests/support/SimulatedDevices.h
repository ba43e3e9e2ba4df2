// The capture device of a camera on the simulated kernel, found in the device list the way the
// application finds its cameras.
#pragma once

#include "platform/capture/Capture.h"
#include "platform/sim/SimulatedKernel.h"

#include <memory>

namespace testsupport {

// The one device of the list whose node is the camera's; null when the list has none.
inline std::shared_ptr<platform::CaptureDevice> deviceOf(const platform::sim::SimulatedCamera& camera) {
    for (auto& device : platform::devices())
        if (device->nodeNumber() == camera.nodeNumber()) return device;
    return nullptr;
}

}  // namespace testsupport
