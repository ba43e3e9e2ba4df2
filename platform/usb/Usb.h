// USB devices, their video-control interface, control requests and the snapshot-button pipe,
// on Linux through the uvcvideo driver that owns the camera.
//
// - Devices and their location IDs come from <sysfs>/bus/usb/devices (the location ID is packed
//   as platform/capture/UsbIdentity.h packs it, so it matches the capture device's unique ID).
// - The configuration descriptor is read from the device's sysfs "descriptors" file.
// - Opening the video-control interface opens the camera's V4L2 capture node through the
//   capture layer's KernelSeam; a class request to the processing unit (unit 3) or the camera
//   terminal (unit 1) is carried out as the matching V4L2 control (VIDIOC_QUERYCTRL minimum and
//   maximum for GET_MIN and GET_MAX, VIDIOC_G_CTRL for GET_CUR, VIDIOC_S_CTRL for SET_CUR), the
//   value travelling as wLength little-endian bytes. Any other request fails as a stall would.
// - Endpoints and their properties come from the interface's sysfs ep_XX folders; pipes are
//   numbered from 1 in ascending endpoint address.
// - The interrupt-IN pipe is the driver's input device of the camera (evdev, KEY_CAMERA, found
//   under <interface>/input/inputN/eventM). A press is delivered as the status packet
//   02 <streaming interface> 00 01 and a release as 02 <streaming interface> 00 00. Without
//   read access to the input device there is no interrupt pipe: a read cannot be queued.
//
// Completions of asynchronous reads arrive on the UsbRunLoop that holds the interface's event
// source, on the thread that runs it.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Result of a USB operation: 0 on success, else one of the codes below.
using UsbReturn = std::int32_t;
inline constexpr UsbReturn kUsbSuccess = 0;
inline constexpr UsbReturn kUsbErrorGeneral = std::int32_t(0xe0005001u);
inline constexpr UsbReturn kUsbErrorNoDevice = std::int32_t(0xe0005002u);       // gone or never there
inline constexpr UsbReturn kUsbErrorNotOpen = std::int32_t(0xe0005003u);        // interface not open
inline constexpr UsbReturn kUsbErrorExclusiveAccess = std::int32_t(0xe0005004u);  // already open
inline constexpr UsbReturn kUsbErrorNotPermitted = std::int32_t(0xe0005005u);   // no access rights
inline constexpr UsbReturn kUsbErrorBadArgument = std::int32_t(0xe0005006u);
inline constexpr UsbReturn kUsbErrorPipeStalled = std::int32_t(0xe0005007u);    // the device refused
inline constexpr UsbReturn kUsbErrorNotFound = std::int32_t(0xe0005008u);       // no such pipe or node
inline constexpr UsbReturn kUsbErrorNoEventSource = std::int32_t(0xe0005009u);

// A request on the default control pipe (pipe 0).
struct UsbDeviceRequest {
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;
    void* pData = nullptr;       // wLength bytes to send, or room for wLength bytes to receive
    std::uint32_t wLenDone = 0;  // bytes transferred
};

// Video-class request codes.
inline constexpr std::uint8_t kUvcSetCur = 0x01;
inline constexpr std::uint8_t kUvcGetCur = 0x81;
inline constexpr std::uint8_t kUvcGetMin = 0x82;
inline constexpr std::uint8_t kUvcGetMax = 0x83;

// Matches any value in a UsbFindInterfaceRequest.
inline constexpr std::uint16_t kUsbFindInterfaceDontCare = 0xFFFF;
struct UsbFindInterfaceRequest {
    std::uint16_t bInterfaceClass = kUsbFindInterfaceDontCare;
    std::uint16_t bInterfaceSubClass = kUsbFindInterfaceDontCare;
    std::uint16_t bInterfaceProtocol = kUsbFindInterfaceDontCare;
    std::uint16_t bAlternateSetting = kUsbFindInterfaceDontCare;
};

// Direction and transfer type as the endpoint descriptor gives them.
inline constexpr std::uint8_t kUsbOut = 0;
inline constexpr std::uint8_t kUsbIn = 1;
inline constexpr std::uint8_t kUsbControl = 0;
inline constexpr std::uint8_t kUsbIsoc = 1;
inline constexpr std::uint8_t kUsbBulk = 2;
inline constexpr std::uint8_t kUsbInterrupt = 3;

struct UsbPipeProperties {
    std::uint8_t direction = kUsbOut;
    std::uint8_t number = 0;  // endpoint number (address without the direction bit)
    std::uint8_t transferType = kUsbControl;
    std::uint16_t maxPacketSize = 0;
    std::uint8_t interval = 0;
};

// The folders of every USB device in sysfs (root hubs included), each once, in name order.
std::vector<std::string> usbDeviceServices();

// One USB device, read from its sysfs folder. Not opened: the driver keeps the camera.
class UsbDevice {
public:
    // Absent, with result set, when the folder is not (or no longer) a USB device.
    static std::unique_ptr<UsbDevice> create(const std::string& service, UsbReturn* result = nullptr);

    const std::string& sysfsPath() const { return folder_; }
    UsbReturn getLocationID(std::uint32_t& locationID) const;
    UsbReturn getNumberOfConfigurations(std::uint8_t& count);
    // The raw bytes of configuration `index` (wTotalLength of them, fewer when the file is cut
    // short); they stay valid as long as this object.
    UsbReturn getConfigurationDescriptor(std::uint8_t index, std::span<const std::uint8_t>& descriptor);
    // The folders of the interfaces that match, by interface number.
    UsbReturn createInterfaceIterator(const UsbFindInterfaceRequest& request, std::vector<std::string>& interfaces) const;

private:
    UsbDevice() = default;
    UsbReturn loadDescriptors();

    std::string folder_;
    std::uint32_t locationID_ = 0;
    bool descriptorsLoaded_ = false;
    std::vector<std::uint8_t> descriptors_;
};

class UsbAsyncEventSource;

// Completion of an asynchronous read: the refCon given with the read, the result, the bytes read.
using UsbAsyncCallback = void (*)(void* refCon, UsbReturn result, std::uint32_t bytesRead);

// One interface of a USB device (a folder <device>:<config>.<number> in sysfs).
//
// Thread safety: every method may be called from any thread; controlRequest and readPipeAsync
// serialize on the object. Completions run on the run loop that holds the event source.
class UsbInterface {
public:
    // Absent, with result set, when the folder is not (or no longer) a USB interface.
    static std::unique_ptr<UsbInterface> create(const std::string& service, UsbReturn* result = nullptr);
    // Closes the interface if open.
    ~UsbInterface();
    UsbInterface(const UsbInterface&) = delete;
    UsbInterface& operator=(const UsbInterface&) = delete;

    const std::string& sysfsPath() const { return folder_; }
    std::uint8_t interfaceNumber() const { return number_; }

    // Opens the camera's V4L2 node. Exclusive: a second open without a close fails with
    // kUsbErrorExclusiveAccess. kUsbErrorNoDevice when the node is missing or gone.
    UsbReturn open();
    // Closes the node and the input device; pending reads are dropped. kUsbErrorNotOpen when
    // not open.
    UsbReturn close();
    bool isOpen() const;

    // Sends one request on pipe 0 and waits for it; needs the interface open. For a GET the
    // reply is in pData. wLenDone is set to the bytes transferred.
    UsbReturn controlRequest(UsbDeviceRequest& request);

    UsbReturn getNumEndpoints(std::uint8_t& count) const;
    // pipe is 1-based.
    UsbReturn getPipeProperties(std::uint8_t pipe, UsbPipeProperties& properties) const;

    // The run-loop source through which completions of this interface arrive; one per
    // interface, made on first call.
    UsbReturn createAsyncEventSource(std::shared_ptr<UsbAsyncEventSource>& source);
    // Queues one read of `pipe`: the completion later runs with the bytes of the next status
    // packet (at most size of them) in buffer. Fails (nothing queued) when the interface is not
    // open, there is no event source, the pipe is not an interrupt-IN pipe, or the input device
    // is missing or cannot be opened (kUsbErrorNotPermitted without read access). The buffer
    // must stay valid until the completion has run or the interface was closed.
    UsbReturn readPipeAsync(std::uint8_t pipe, void* buffer, std::uint32_t size, UsbAsyncCallback callback,
                            void* refCon);

    struct Shared;  // internal, shared with the event source

private:
    UsbInterface() = default;

    std::string folder_;
    std::uint8_t number_ = 0;
    std::shared_ptr<Shared> shared_;
};

// A source of completions, added to one UsbRunLoop at a time.
class UsbAsyncEventSource {
public:
    explicit UsbAsyncEventSource(std::shared_ptr<UsbInterface::Shared> shared);
    ~UsbAsyncEventSource();
    const std::shared_ptr<UsbInterface::Shared>& shared() const { return shared_; }

private:
    std::shared_ptr<UsbInterface::Shared> shared_;
};

// A thread's loop that waits for and runs completions of its sources, until stopped.
class UsbRunLoop {
public:
    // The calling thread's run loop, made on first use; it lives as long as a reference to it.
    static std::shared_ptr<UsbRunLoop> current();
    ~UsbRunLoop();
    UsbRunLoop(const UsbRunLoop&) = delete;
    UsbRunLoop& operator=(const UsbRunLoop&) = delete;

    void addSource(const std::shared_ptr<UsbAsyncEventSource>& source);
    void removeSource(const std::shared_ptr<UsbAsyncEventSource>& source);
    // Runs completions on the calling thread until stop(). A stop that came before run() is
    // kept: run() then returns at once.
    void run();
    // From any thread; harmless on a loop that has ended.
    void stop();

    struct Impl;

private:
    UsbRunLoop();
    std::shared_ptr<Impl> impl_;
};

// The system calls on input devices and the run loop's wake-up counter, behind one seam.
// open, close, read, write and poll as the kernel answers them (-1 with errno on failure);
// eventfd makes a counter with the kernel's eventfd semantics. Every method may be called
// from any thread.
class InputEventSeam {
public:
    virtual ~InputEventSeam() = default;
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
    virtual ssize_t write(int fd, const void* buffer, std::size_t size) = 0;
    virtual int poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) = 0;
    virtual int eventfd(unsigned initialValue, int flags) = 0;
};

// The seam in use (the real one unless another was installed). Objects made afterwards use it.
std::shared_ptr<InputEventSeam> inputEventSeam();
// Installs a seam; null goes back to the real kernel. Returns the previous one.
std::shared_ptr<InputEventSeam> setInputEventSeam(std::shared_ptr<InputEventSeam> seam);

// Every control request as it was answered, for diagnostics: the request (pData holds the
// bytes sent or received) and its result. Null turns it off. Returns the previous tracer.
using UsbRequestTracer = std::function<void(const UsbDeviceRequest& request, UsbReturn result)>;
UsbRequestTracer setUsbRequestTracer(UsbRequestTracer tracer);

}  // namespace platform
