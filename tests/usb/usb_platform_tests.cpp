// The USB layer on the simulated kernel: devices and descriptors from sysfs, control requests
// carried out as V4L2 controls, pipes from sysfs and the button's input device as the
// interrupt pipe.
#include <fcntl.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <future>

#include "UsbTestSupport.h"
#include "platform/capture/UsbIdentity.h"
#include "tests/support/FixtureFiles.h"

namespace usb_test {
namespace {

using platform::UsbDeviceRequest;

// Reads a recorded descriptor file from the fixture folder given at build time.
std::vector<std::uint8_t> fixtureBytes(const char* name) {
    return testsupport::readBytes(std::string(LUMETRA_UVC_DESCRIPTORS_DIR) + "/" + name);
}

// Walks every USB device service and returns the first device whose location ID matches. Services
// that cannot be opened, or that do not report an ID, are skipped. The result is null when nothing
// matches.
std::unique_ptr<platform::UsbDevice> deviceAt(std::uint32_t locationID) {
    for (const auto& service : platform::usbDeviceServices()) {
        auto device = platform::UsbDevice::create(service);
        std::uint32_t id = 0;
        if (device && device->getLocationID(id) == platform::kUsbSuccess && id == locationID) return device;
    }
    return nullptr;
}

// Class 14 subclass 1 is the USB video-control interface. Only the first match is used, and the
// result is null when iteration fails or finds none.
std::unique_ptr<platform::UsbInterface> controlInterfaceOf(platform::UsbDevice& device) {
    platform::UsbFindInterfaceRequest request;
    request.bInterfaceClass = 14;
    request.bInterfaceSubClass = 1;
    std::vector<std::string> interfaces;
    if (device.createInterfaceIterator(request, interfaces) != platform::kUsbSuccess || interfaces.empty())
        return nullptr;
    return platform::UsbInterface::create(interfaces.front());
}

using UsbLayerTest = UsbTest;

TEST_F(UsbLayerTest, DevicesCarryTheCaptureDevicesLocationIDsAndTheirRawDescriptors) {
    // A real camera's configuration descriptor, whose video-control interface is interface 0
    // with an interrupt-IN endpoint, beside a camera at a deeper port.
    auto realSpec = controlCamera("1-2");
    realSpec.configurationDescriptor = fixtureBytes("logitech_c270_046d_0825.bin");
    // Checks that the fixture was really read before its bytes are compared with what the device
    // gives back.
    ASSERT_GT(realSpec.configurationDescriptor.size(), 100u);
    auto& first = kernel.addCamera(realSpec);
    auto& second = kernel.addCamera(controlCamera("1-3.4"));

    for (auto* camera : {&first, &second}) {
        const std::uint32_t location = locationOf(*camera);
        ASSERT_NE(location, 0u);
        auto device = deviceAt(location);
        ASSERT_TRUE(device) << std::hex << location;
        // A device's folder is named by its kernel devpath, so the second camera is found under
        // 1-3.4.
        EXPECT_EQ(device->sysfsPath(), platform::sysfsRoot() + "/bus/usb/devices/" +
                                           (camera == &first ? "1-2" : "1-3.4"));
        std::uint8_t configurations = 0;
        ASSERT_EQ(device->getNumberOfConfigurations(configurations), platform::kUsbSuccess);
        EXPECT_EQ(configurations, 1);
        std::span<const std::uint8_t> descriptor;
        ASSERT_EQ(device->getConfigurationDescriptor(0, descriptor), platform::kUsbSuccess);
        ASSERT_GE(descriptor.size(), 9u);
        EXPECT_EQ(descriptor[1], 2);  // a configuration descriptor
        // Bytes 2 and 3 are wTotalLength, little-endian, and must equal the whole span the device
        // hands back.
        EXPECT_EQ(descriptor.size(), std::size_t(descriptor[2] | (descriptor[3] << 8)));
        if (camera == &first) {
            EXPECT_TRUE(std::equal(descriptor.begin(), descriptor.end(), realSpec.configurationDescriptor.begin()));
        }
        // With one configuration, index 1 is out of range.
        EXPECT_NE(device->getConfigurationDescriptor(1, descriptor), platform::kUsbSuccess);

        auto controlInterface = controlInterfaceOf(*device);
        ASSERT_TRUE(controlInterface);
        EXPECT_EQ(controlInterface->interfaceNumber(), 0);
        // canonical() resolves the symlinks sysfs is built from, so the path compares with the
        // camera's real folder.
        EXPECT_EQ(std::filesystem::canonical(controlInterface->sysfsPath()).string(), camera->sysfsInterfaceFolder());
    }
    EXPECT_FALSE(deviceAt(0x0199999));
}

TEST_F(UsbLayerTest, DeviceFolderThatIsNoUsbDeviceIsRefused) {
    platform::UsbReturn result = platform::kUsbSuccess;
    // A sysfs folder that is not a device is refused both as a device and as an interface, and the
    // out-parameter reports a failure.
    EXPECT_FALSE(platform::UsbDevice::create(kernel.sysfsRoot() + "/class", &result));
    EXPECT_NE(result, platform::kUsbSuccess);
    EXPECT_FALSE(platform::UsbInterface::create(kernel.sysfsRoot() + "/class", &result));
    EXPECT_NE(result, platform::kUsbSuccess);
}

// Each request as the bytes on the bus, and what it leaves in the driver.
TEST_F(UsbLayerTest, ClassRequestsAreCarriedOutAsTheMatchingV4l2Controls) {
    auto& camera = kernel.addCamera(controlCamera());
    auto device = deviceAt(locationOf(camera));
    ASSERT_TRUE(device);
    auto controlInterface = controlInterfaceOf(*device);
    ASSERT_TRUE(controlInterface);
    ASSERT_EQ(controlInterface->open(), platform::kUsbSuccess);

    struct Case {
        const char* what;
        std::uint8_t type, request;
        std::uint16_t wValue, wIndex, wLength;
        std::vector<std::uint8_t> send;      // bytes sent by a SET
        std::vector<std::uint8_t> received;  // bytes a GET must give
        std::uint32_t control;               // the V4L2 control a SET must change
        std::int32_t driverValue;            // its value afterwards
    };
    // wValue's high byte is the control selector and wIndex's high byte the unit: 0x03 for the
    // processing unit, 0x01 for the camera terminal. Type 0x21 is host-to-device and 0xA1
    // device-to-host. Values travel little-endian: -32 is 0xFFE0, sent as E0 FF; hue -180 is
    // 0xFF4C; exposure 300 is 0x012C; GET_MIN gives -64 as C0 FF.
    const Case cases[] = {
        {"brightness SET_CUR -32", 0x21, 0x01, 0x0200, 0x0300, 2, {0xE0, 0xFF}, {}, V4L2_CID_BRIGHTNESS, -32},
        {"brightness GET_CUR", 0xA1, 0x81, 0x0200, 0x0300, 2, {}, {0xE0, 0xFF}, 0, 0},
        {"brightness GET_MIN", 0xA1, 0x82, 0x0200, 0x0300, 2, {}, {0xC0, 0xFF}, 0, 0},
        {"brightness GET_MAX", 0xA1, 0x83, 0x0200, 0x0300, 2, {}, {0x40, 0x00}, 0, 0},
        {"hue is selector 6", 0x21, 0x01, 0x0600, 0x0300, 2, {0x4C, 0xFF}, {}, V4L2_CID_HUE, -180},
        {"contrast is unsigned", 0x21, 0x01, 0x0300, 0x0300, 2, {0xC8, 0x00}, {}, V4L2_CID_CONTRAST, 200},
        {"saturation", 0x21, 0x01, 0x0700, 0x0300, 2, {0x0A, 0x00}, {}, V4L2_CID_SATURATION, 10},
        {"sharpness GET_MAX", 0xA1, 0x83, 0x0800, 0x0300, 2, {}, {0x07, 0x00}, 0, 0},
        {"exposure time in four bytes", 0x21, 0x01, 0x0400, 0x0100, 4, {0x2C, 0x01, 0, 0}, {},
         V4L2_CID_EXPOSURE_ABSOLUTE, 300},
        {"exposure mode manual bit", 0x21, 0x01, 0x0200, 0x0100, 1, {0x01}, {}, V4L2_CID_EXPOSURE_AUTO,
         V4L2_EXPOSURE_MANUAL},
        {"exposure mode read as a bit", 0xA1, 0x81, 0x0200, 0x0100, 1, {}, {0x01}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An 8-byte zeroed buffer holds every length used here, at most 4. A SET's bytes are
        // copied to its front.
        std::array<std::uint8_t, 8> data{};
        std::copy(c.send.begin(), c.send.end(), data.begin());
        UsbDeviceRequest request{c.type, c.request, c.wValue, c.wIndex, c.wLength, data.data(), 0};
        ASSERT_EQ(controlInterface->controlRequest(request), platform::kUsbSuccess);
        EXPECT_EQ(request.wLenDone, c.wLength);
        if (!c.received.empty()) {
            // Only the first wLength bytes belong to the reply; the rest of the buffer is ignored.
            EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + c.wLength), c.received);
        }
        // A control of 0 marks a GET, which leaves the driver as it was.
        if (c.control) {
            EXPECT_EQ(camera.controlValue(c.control), c.driverValue);
        }
    }
}

TEST_F(UsbLayerTest, RequestsTheDriverCannotCarryOutStall) {
    auto spec = controlCamera();
    // Index 4 of controlCamera's list is sharpness.
    spec.controls.erase(spec.controls.begin() + 4);  // no sharpness
    auto& camera = kernel.addCamera(spec);
    auto device = deviceAt(locationOf(camera));
    auto controlInterface = controlInterfaceOf(*device);
    ASSERT_TRUE(controlInterface);

    std::array<std::uint8_t, 8> data{};
    UsbDeviceRequest closed{0xA1, 0x81, 0x0200, 0x0300, 2, data.data(), 0};
    // A request before open() is refused as not open rather than stalled.
    EXPECT_EQ(controlInterface->controlRequest(closed), platform::kUsbErrorNotOpen);
    ASSERT_EQ(controlInterface->open(), platform::kUsbSuccess);

    struct Case {
        const char* what;
        UsbDeviceRequest request;
    };
    const Case cases[] = {
        {"gain (selector 4) has no control", {0x21, 0x01, 0x0400, 0x0300, 2, data.data(), 0}},
        {"unit 2 is not a unit of the camera", {0xA1, 0x81, 0x0200, 0x0200, 2, data.data(), 0}},
        {"a length that is not the control's", {0xA1, 0x81, 0x0200, 0x0300, 4, data.data(), 0}},
        {"GET_RES is not carried", {0xA1, 0x84, 0x0200, 0x0300, 2, data.data(), 0}},
        {"a SET sent as device to host", {0xA1, 0x01, 0x0200, 0x0300, 2, data.data(), 0}},
        {"a standard request", {0x80, 0x06, 0x0100, 0x0000, 2, data.data(), 0}},
        {"the camera lacks the control", {0xA1, 0x81, 0x0800, 0x0300, 2, data.data(), 0}},
        {"a value outside the range", {0x21, 0x01, 0x0200, 0x0300, 2, data.data(), 0}},
        {"an exposure mode bitmap of two modes", {0x21, 0x01, 0x0200, 0x0100, 1, data.data(), 0}},
    };
    // 0x1000 is 4096, far past brightness's maximum of 64. Assigning a shorter list zeroes the
    // rest of the array.
    data = {0x00, 0x10};  // 4096 for the out-of-range SET
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // For the camera terminal, the byte becomes 0x03, two mode bits at once.
        if (c.request.wIndex == 0x0100) data = {0x03};
        UsbDeviceRequest request = c.request;
        EXPECT_EQ(controlInterface->controlRequest(request), platform::kUsbErrorPipeStalled);
        // A stall transfers nothing back.
        EXPECT_EQ(request.wLenDone, 0u);
    }
    // The stalled out-of-range SET left brightness at its default.
    EXPECT_EQ(camera.controlValue(V4L2_CID_BRIGHTNESS), 0);

    // An I/O error from the driver on that control also stalls, even for a GET_MIN.
    camera.setControlError(V4L2_CID_BRIGHTNESS, EIO);
    UsbDeviceRequest failing{0xA1, 0x82, 0x0200, 0x0300, 2, data.data(), 0};
    EXPECT_EQ(controlInterface->controlRequest(failing), platform::kUsbErrorPipeStalled);

    camera.unplug();
    UsbDeviceRequest gone{0xA1, 0x81, 0x0300, 0x0300, 2, data.data(), 0};
    // Once the camera is gone, requests report that the device is missing rather than a stall.
    EXPECT_EQ(controlInterface->controlRequest(gone), platform::kUsbErrorNoDevice);
}

TEST_F(UsbLayerTest, OpeningIsExclusiveAndNeedsTheCameraNode) {
    auto& camera = kernel.addCamera(controlCamera());
    auto device = deviceAt(locationOf(camera));
    auto controlInterface = controlInterfaceOf(*device);
    ASSERT_TRUE(controlInterface);
    EXPECT_EQ(controlInterface->close(), platform::kUsbErrorNotOpen);
    ASSERT_EQ(controlInterface->open(), platform::kUsbSuccess);
    // An open interface holds exactly one file on the camera node, and close gives it back.
    EXPECT_EQ(camera.openFileCount(), 1);
    EXPECT_EQ(controlInterface->open(), platform::kUsbErrorExclusiveAccess);
    EXPECT_EQ(controlInterface->close(), platform::kUsbSuccess);
    EXPECT_EQ(camera.openFileCount(), 0);

    camera.unplug();
    // A failed open leaves the interface closed.
    EXPECT_EQ(controlInterface->open(), platform::kUsbErrorNoDevice);
    EXPECT_FALSE(controlInterface->isOpen());
}

TEST_F(UsbLayerTest, PipesAreTheInterfaceEndpointsInAddressOrder) {
    auto spec = controlCamera();
    // Each endpoint is address, attributes, max packet and interval. Attributes 3 mean interrupt
    // and 2 mean bulk, and the 0x80 bit of the address means IN. Sorted by address, 0x02, 0x81,
    // 0x83 become pipes 1, 2 and 3, so the OUT endpoint comes first.
    spec.controlEndpoints = {{0x83, 0x03, 16, 6}, {0x02, 0x02, 512, 0}, {0x81, 0x03, 8, 4}};
    auto& camera = kernel.addCamera(spec);
    auto controlInterface = controlInterfaceOf(*deviceAt(locationOf(camera)));
    ASSERT_TRUE(controlInterface);
    std::uint8_t count = 0;
    ASSERT_EQ(controlInterface->getNumEndpoints(count), platform::kUsbSuccess);
    ASSERT_EQ(count, 3);
    const platform::UsbPipeProperties expected[] = {
        {platform::kUsbOut, 2, platform::kUsbBulk, 512, 0},
        {platform::kUsbIn, 1, platform::kUsbInterrupt, 8, 4},
        {platform::kUsbIn, 3, platform::kUsbInterrupt, 16, 6},
    };
    for (std::uint8_t pipe = 1; pipe <= 3; ++pipe) {
        SCOPED_TRACE(int(pipe));
        platform::UsbPipeProperties properties;
        ASSERT_EQ(controlInterface->getPipeProperties(pipe, properties), platform::kUsbSuccess);
        EXPECT_EQ(properties.direction, expected[pipe - 1].direction);
        EXPECT_EQ(properties.number, expected[pipe - 1].number);
        EXPECT_EQ(properties.transferType, expected[pipe - 1].transferType);
        EXPECT_EQ(properties.maxPacketSize, expected[pipe - 1].maxPacketSize);
        EXPECT_EQ(properties.interval, expected[pipe - 1].interval);
    }
    platform::UsbPipeProperties none;
    // Pipes are numbered from 1, so 0 and one past the count are both refused.
    EXPECT_NE(controlInterface->getPipeProperties(0, none), platform::kUsbSuccess);
    EXPECT_NE(controlInterface->getPipeProperties(4, none), platform::kUsbSuccess);
}

// Reads of the interrupt pipe, completed on a run loop of a thread of their own.
class InterruptPipeTest : public UsbTest {
protected:
    struct Completion {
        platform::UsbReturn result;
        std::vector<std::uint8_t> bytes;
        // Read from the seam at completion time, so a test can then wait for a later wait and know
        // the loop has gone idle.
        int waitsBefore;  // the run loop's waits begun before this completion
    };
    // Runs on the loop thread with the fixture as refCon. Every read shares buffer, so the bytes
    // are copied under the mutex before another read can overwrite them.
    static void completed(void* refCon, platform::UsbReturn result, std::uint32_t bytesRead) {
        auto* self = static_cast<InterruptPipeTest*>(refCon);
        std::lock_guard lock(self->completionMutex);
        self->completions.push_back({result, std::vector<std::uint8_t>(self->buffer, self->buffer + bytesRead),
                                     self->inputSeam->waits.load()});
    }
    void SetUp() override {
        UsbTest::SetUp();
        // Installed after the simulated kernel has put in its own seam, so the wrapper wraps that
        // one. It must come before startLoop, so that the run loop polls through it.
        inputSeam = WaitCountingInputSeam::install();
    }
    std::size_t completionCount() {
        std::lock_guard lock(completionMutex);
        return completions.size();
    }
    // The loop is made on its own thread, since current() gives the calling thread's loop. The
    // source is added there and run() blocks until stop(). Waiting for ready ensures loop is set
    // before a test can call stopLoop.
    void startLoop(platform::UsbInterface& controlInterface) {
        ASSERT_EQ(controlInterface.createAsyncEventSource(source), platform::kUsbSuccess);
        std::atomic<bool> ready{false};
        loopThread = std::thread([&] {
            loop = platform::UsbRunLoop::current();
            loop->addSource(source);
            ready = true;
            loop->run();
            loop->removeSource(source);
        });
        ASSERT_TRUE(eventually([&] { return ready.load(); }));
    }
    // Does nothing when no loop was started. Otherwise it stops the loop and joins its thread
    // before dropping the loop.
    void stopLoop() {
        if (!loopThread.joinable()) return;
        loop->stop();
        loopThread.join();
        loop.reset();
    }
    // The loop must be stopped before the base TearDown uninstalls the kernel it polls through.
    void TearDown() override {
        stopLoop();
        UsbTest::TearDown();
    }

    std::uint8_t buffer[100] = {};
    std::mutex completionMutex;
    std::vector<Completion> completions;
    std::shared_ptr<platform::UsbAsyncEventSource> source;
    std::shared_ptr<platform::UsbRunLoop> loop;
    std::thread loopThread;
    std::shared_ptr<WaitCountingInputSeam> inputSeam;
};

TEST_F(InterruptPipeTest, ButtonEventsArriveAsStatusPacketsOneReadEach) {
    auto& camera = kernel.addCamera(controlCamera());
    ASSERT_EQ(camera.inputDevicePath(), "/dev/input/event" + std::to_string(camera.nodeNumber()));
    auto controlInterface = controlInterfaceOf(*deviceAt(locationOf(camera)));
    ASSERT_TRUE(controlInterface);
    ASSERT_EQ(controlInterface->open(), platform::kUsbSuccess);
    startLoop(*controlInterface);

    ASSERT_EQ(controlInterface->readPipeAsync(1, buffer, sizeof buffer, completed, this), platform::kUsbSuccess);
    // Press and release are two events, but only one read is queued, so only the press can
    // complete.
    camera.pressButton();
    camera.releaseButton();
    ASSERT_TRUE(eventually([&] { return completionCount() == 1; }));
    // The release waits in the pipe until the next read is queued: the loop, back to waiting
    // after the first completion, has handed on nothing more.
    ASSERT_TRUE(inputSeam->waitsAgainAfter(completions[0].waitsBefore));
    EXPECT_EQ(completionCount(), 1u);
    ASSERT_EQ(controlInterface->readPipeAsync(1, buffer, sizeof buffer, completed, this), platform::kUsbSuccess);
    ASSERT_TRUE(eventually([&] { return completionCount() == 2; }));
    // The streaming interface of the built descriptor is interface 1.
    EXPECT_EQ(completions[0].result, platform::kUsbSuccess);
    // The first byte 0x02 marks a status from a streaming interface. The last byte is 1 for the
    // press and 0 for the release, each arriving in the read that was waiting.
    EXPECT_EQ(completions[0].bytes, (std::vector<std::uint8_t>{0x02, 0x01, 0x00, 0x01}));
    EXPECT_EQ(completions[1].bytes, (std::vector<std::uint8_t>{0x02, 0x01, 0x00, 0x00}));

    // Unplugged while a read waits: it completes with an error and no bytes.
    ASSERT_EQ(controlInterface->readPipeAsync(1, buffer, sizeof buffer, completed, this), platform::kUsbSuccess);
    camera.unplug();
    ASSERT_TRUE(eventually([&] { return completionCount() == 3; }));
    EXPECT_NE(completions[2].result, platform::kUsbSuccess);
    EXPECT_TRUE(completions[2].bytes.empty());
    // An interface whose camera is gone queues no further reads.
    EXPECT_NE(controlInterface->readPipeAsync(1, buffer, sizeof buffer, completed, this), platform::kUsbSuccess);
    stopLoop();
    // Releasing the interface must also close the button's input device.
    controlInterface.reset();
    EXPECT_EQ(camera.openInputFileCount(), 0);
}

TEST_F(InterruptPipeTest, ReadsThatCannotBeQueued) {
    auto spec = controlCamera();
    // Endpoint 1 is interrupt-IN and endpoint 2 bulk-IN, so pipe 2 cannot be read as the interrupt
    // pipe.
    spec.controlEndpoints = {{0x81, 0x03, 16, 6}, {0x82, 0x02, 64, 0}};
    auto& camera = kernel.addCamera(spec);
    auto withoutEndpoint = controlCamera("1-5");
    withoutEndpoint.controlEndpoints = {};
    auto& plain = kernel.addCamera(withoutEndpoint);
    // Without an interrupt endpoint, the camera has no input device.
    EXPECT_EQ(plain.inputDevicePath(), "");

    auto controlInterface = controlInterfaceOf(*deviceAt(locationOf(camera)));
    ASSERT_TRUE(controlInterface);
    EXPECT_EQ(controlInterface->readPipeAsync(1, buffer, sizeof buffer, completed, this), platform::kUsbErrorNotOpen);
    ASSERT_EQ(controlInterface->open(), platform::kUsbSuccess);
    // Open but with no event source yet, so there is no loop for the completion to run on.
    EXPECT_EQ(controlInterface->readPipeAsync(1, buffer, sizeof buffer, completed, this),
              platform::kUsbErrorNoEventSource);
    startLoop(*controlInterface);
    EXPECT_EQ(controlInterface->readPipeAsync(2, buffer, sizeof buffer, completed, this),
              platform::kUsbErrorBadArgument);  // bulk
    EXPECT_EQ(controlInterface->readPipeAsync(255, buffer, sizeof buffer, completed, this),
              platform::kUsbErrorNotFound);
    // With the input device closed to it, the read is refused and leaves no file open on it.
    camera.setInputAccessDenied(true);
    EXPECT_EQ(controlInterface->readPipeAsync(1, buffer, sizeof buffer, completed, this),
              platform::kUsbErrorNotPermitted);
    EXPECT_EQ(camera.openInputFileCount(), 0);
    camera.setInputAccessDenied(false);
    EXPECT_EQ(controlInterface->readPipeAsync(1, buffer, sizeof buffer, completed, this), platform::kUsbSuccess);
    // A queued read holds the input device open once.
    EXPECT_EQ(camera.openInputFileCount(), 1);
    // Closing drops the waiting read and the input device: the loop, woken to let go of the
    // device and back to waiting, has completed nothing.
    const int waitsBeforeClose = inputSeam->waits.load();
    EXPECT_EQ(controlInterface->close(), platform::kUsbSuccess);
    EXPECT_TRUE(eventually([&] { return camera.openInputFileCount() == 0; }));
    // The press comes after close, with no read waiting, so the loop must hand nothing on.
    camera.pressButton();
    ASSERT_TRUE(inputSeam->waitsAgainAfter(waitsBeforeClose));
    EXPECT_EQ(completionCount(), 0u);
}

TEST(UsbRunLoopTest, StopBeforeRunIsKept) {
    platform::sim::SimulatedKernel kernel;
    kernel.install();
    std::promise<std::shared_ptr<platform::UsbRunLoop>> made;
    std::promise<void> returned;
    std::thread thread([&] {
        auto loop = platform::UsbRunLoop::current();
        made.set_value(loop);
        loop->stop();
        loop->run();  // returns at once
        returned.set_value();
    });
    const auto loop = made.get_future().get();
    // Waits at most 10 s, so a lost stop shows up as a failure.
    const bool returnedInTime = returned.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A lost stop leaves run() waiting: a second stop lets the thread end so that the test fails
    // instead of hanging.
    if (!returnedInTime) loop->stop();
    thread.join();
    EXPECT_TRUE(returnedInTime) << "run() still waited 10 s after a stop that came before it";
    kernel.uninstall();
}

}  // namespace
}  // namespace usb_test
