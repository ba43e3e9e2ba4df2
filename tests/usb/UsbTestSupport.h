// Shared pieces of the USB tests: a simulated kernel with cameras that have picture controls
// and a snapshot button, a controller and a panel that record what reaches them, and a clock.
#pragma once

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/Capture.h"
#include "platform/foundation/System.h"
#include "platform/sim/SimulatedKernel.h"
#include "platform/usb/Usb.h"
#include "tests/support/CameraControlBinding.h"
#include "tests/support/LogCapture.h"
#include "usbcamera/UVCCameraControl.h"

namespace usb_test {

using platform::sim::CameraSpec;
using platform::sim::SimControl;
using platform::sim::SimEndpoint;
using platform::sim::SimFormat;

// A camera with the five panel controls (brightness -64..64 at 0, contrast 0..255 at 128,
// hue -180..180 at 0, saturation 0..100 at 50, sharpness 0..7 at 3) and exposure controls.
inline CameraSpec controlCamera(const char* devpath = "1-2") {
    CameraSpec spec;
    spec.name = "Button Camera";
    spec.devpath = devpath;
    spec.formats = {SimFormat::yuyv({{640, 480}, {320, 240}}), SimFormat::mjpeg({{1280, 720}})};
    spec.controls = {
        {V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 1, 0, 0},
        {V4L2_CID_CONTRAST, "Contrast", 0, 255, 1, 128, 128},
        {V4L2_CID_HUE, "Hue", -180, 180, 1, 0, 0},
        {V4L2_CID_SATURATION, "Saturation", 0, 100, 1, 50, 50},
        {V4L2_CID_SHARPNESS, "Sharpness", 0, 7, 1, 3, 3},
        {V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", 0, 3, 1, 3, 3},
        {V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 3, 2047, 1, 250, 250},
    };
    return spec;
}

// Waits (at most a few seconds, so a fault fails instead of hanging) until ready() holds.
inline bool eventually(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The input seam in use, counting the waits that begin (the run loop's polls), so that a test
// knows when the loop has looked at everything there was and gone back to waiting.
class WaitCountingInputSeam : public platform::InputEventSeam {
public:
    explicit WaitCountingInputSeam(std::shared_ptr<platform::InputEventSeam> inner) : inner_(std::move(inner)) {}
    int open(const char* path, int flags) override { return inner_->open(path, flags); }
    int close(int fd) override { return inner_->close(fd); }
    ssize_t read(int fd, void* buffer, std::size_t size) override { return inner_->read(fd, buffer, size); }
    ssize_t write(int fd, const void* buffer, std::size_t size) override { return inner_->write(fd, buffer, size); }
    int poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) override {
        waits.fetch_add(1);
        return inner_->poll(fds, count, timeoutMilliseconds);
    }
    int eventfd(unsigned initialValue, int flags) override { return inner_->eventfd(initialValue, flags); }
    std::atomic<int> waits{0};

    // Wraps the input seam in use and installs the wrapper (the simulated kernel's uninstall
    // puts its own seam back). Run loops and input devices made from then on use it.
    static std::shared_ptr<WaitCountingInputSeam> install() {
        auto seam = std::make_shared<WaitCountingInputSeam>(platform::inputEventSeam());
        platform::setInputEventSeam(seam);
        return seam;
    }
    // Waits (a few seconds at most) until a wait after the given count has begun: the run
    // loop has handed on everything it could and found nothing more.
    bool waitsAgainAfter(int count) const {
        return eventually([&] { return waits.load() > count; });
    }

private:
    std::shared_ptr<platform::InputEventSeam> inner_;
};

class RecordingController : public UVCCameraControlDelegate {
public:
    void setMIsHandwareTrigger(bool value) override {
        if (value) ++triggers;
    }
    std::string myNSLocationString(const std::string& key, const std::string& defaultValue) override {
        auto found = texts.find(key);
        return found == texts.end() ? defaultValue : found->second;
    }
    std::atomic<int> triggers{0};
    std::map<std::string, std::string> texts;
};

class RecordingPanel : public UVCCameraAdjustPanel {
public:
    void setSliderValue(Control control, float value) override { sliders[control] = value; }
    void setTextValue(Control control, float value) override { fields[control] = value; }
    void setLabelText(Control control, const std::string& text) override { labels[control] = text; }
    void setButtonTitle(Button button, const std::string& title) override { buttons[button] = title; }
    std::map<Control, float> sliders, fields;
    std::map<Control, std::string> labels;
    std::map<Button, std::string> buttons;
};

// One traced control request: its header and the data bytes as they crossed the bus.
struct TracedRequest {
    std::uint8_t bmRequestType, bRequest;
    std::uint16_t wValue, wIndex, wLength;
    std::vector<std::uint8_t> data;
    platform::UsbReturn result;
};

// The simulated kernel installed for one test, the log and the control requests recorded, a
// wall clock the test sets, and the process-wide control table put back afterwards.
class UsbTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedTable = UVCCameraControl::controlTable();
        kernel.install();
        logCapture.emplace();
        previousTracer = platform::setUsbRequestTracer([this](const platform::UsbDeviceRequest& request,
                                                              platform::UsbReturn result) {
            const auto* bytes = static_cast<const std::uint8_t*>(request.pData);
            std::lock_guard lock(mutex);
            requests.push_back({request.bmRequestType, request.bRequest, request.wValue, request.wIndex,
                                request.wLength,
                                bytes ? std::vector<std::uint8_t>(bytes, bytes + request.wLength)
                                      : std::vector<std::uint8_t>{},
                                result});
        });
        previousClock = platform::setMonotonicClock([this] {
            ++clockReads;
            return now.load();
        });
        previousWallClock = platform::setWallClock([this] {
            ++clockReads;
            return wallNow.load();
        });
    }
    void TearDown() override {
        platform::setMonotonicClock(previousClock);
        platform::setWallClock(previousWallClock);
        platform::setUsbRequestTracer(previousTracer);
        logCapture.reset();
        kernel.uninstall();
        UVCCameraControl::controlTable() = savedTable;
    }

    int loggedCount(const std::string& part) { return logCapture->count(part); }
    void clearRecords() {
        logCapture->clear();
        std::lock_guard lock(mutex);
        requests.clear();
    }
    std::vector<TracedRequest> tracedRequests() {
        std::lock_guard lock(mutex);
        return requests;
    }
    std::shared_ptr<platform::CaptureDevice> deviceOf(const platform::sim::SimulatedCamera& camera) {
        return testsupport::deviceOf(camera);
    }
    std::uint32_t locationOf(const platform::sim::SimulatedCamera& camera) {
        auto device = deviceOf(camera);
        return device ? device->locationID() : 0;
    }
    // Binds the control to the camera the way the controller does at a capture start.
    void bind(UVCCameraControl& control, const platform::sim::SimulatedCamera& camera,
              UVCCameraControlDelegate* controller) {
        testsupport::bindCameraControl(control, camera, controller);
    }

    std::array<UVCControlEntry, kUVCControlCount> savedTable{};
    // Declared before the objects under test so that it outlives them.
    platform::sim::SimulatedKernel kernel;
    // The monotonic clock (every duration) and the wall clock (dates), each set by the test;
    // clockReads counts the reads of either.
    std::atomic<double> now{1.0e12};
    std::atomic<double> wallNow{1.7e12};
    std::atomic<int> clockReads{0};

private:
    std::optional<testsupport::LogCapture> logCapture;
    platform::UsbRequestTracer previousTracer;
    platform::MonotonicClock previousClock;
    platform::WallClock previousWallClock;
    std::mutex mutex;
    std::vector<TracedRequest> requests;
};

}  // namespace usb_test
