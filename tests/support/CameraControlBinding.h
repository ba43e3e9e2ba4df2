// Binding a UVCCameraControl to a camera on the simulated kernel.
#pragma once

#include "tests/support/SimulatedDevices.h"
#include "usbcamera/UVCCameraControl.h"

namespace testsupport {

// Binds the control to the camera the way the controller does at a capture start: whatever it
// held is let go, then it opens the camera's device, reads the defaults and starts its reader.
inline void bindCameraControl(UVCCameraControl& control, const platform::sim::SimulatedCamera& camera,
                              UVCCameraControlDelegate* controller) {
    auto device = deviceOf(camera);
    control.releaseControl();
    control.clearDefaultValue();
    control.initWithLocationID(device ? device->locationID() : 0);
    control.initWithAVDevice(device.get());
    control.getDefaultValue();
    control.setAppController(controller);
    control.initReadingInterruptThread();
}

}  // namespace testsupport
