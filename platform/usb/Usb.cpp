/*
 * Lets the application treat a USB camera as a USB device with interfaces and pipes, with
 * everything read from Linux sysfs and the V4L2 and input device nodes. UsbDevice reads identity
 * and descriptors from the device's sysfs folder. UsbInterface opens the driver's /dev/video node
 * and turns UVC class control requests into V4L2 control ioctls. Asynchronous reads of an
 * interrupt IN pipe are served from the camera-button input device: a UsbRunLoop on the caller's
 * thread polls that device and an eventfd, turns key events into 4-byte status packets and runs
 * callbacks. UsbInterface, its UsbAsyncEventSource and the run loop all share one
 * UsbInterface::Shared behind its mutex, so reads need open(), then createAsyncEventSource(), then
 * addSource() and run().
 */
#include "platform/usb/Usb.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/capture/CaptureInternal.h"
#include "platform/capture/KernelSeam.h"
#include "platform/capture/UsbIdentity.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/System.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// --- Policy ---------------------------------------------------------------------------------

// The class requests this layer answers, each carried out on one V4L2 control. `size` is the
// control's length in bytes on the wire (wLength must equal it); signed controls are widened
// with their sign when set.
struct ControlMapping {
    // Matched against the high byte of wIndex (unit) and of wValue (selector) in controlRequest.
    std::uint8_t unit;
    std::uint8_t selector;
    std::uint32_t v4l2Control;
    // Also the number of data bytes packed or unpacked, so one, two or four bytes of pData are
    // touched.
    std::uint8_t size;
    bool isSigned;
    bool isExposureMode;  // the wire value is a bitmap, the V4L2 value a menu index
};
// Scanned linearly, and the last match wins; no unit/selector pair repeats. Example: wValue 0x0200
// with wIndex 0x0300 selects brightness, which needs wLength 2.
constexpr ControlMapping kControlMappings[] = {
    {1, 2, V4L2_CID_EXPOSURE_AUTO, 1, false, true},
    {1, 4, V4L2_CID_EXPOSURE_ABSOLUTE, 4, false, false},
    {3, 2, V4L2_CID_BRIGHTNESS, 2, true, false},
    {3, 3, V4L2_CID_CONTRAST, 2, false, false},
    {3, 6, V4L2_CID_HUE, 2, true, false},
    {3, 7, V4L2_CID_SATURATION, 2, false, false},
    {3, 8, V4L2_CID_SHARPNESS, 2, false, false},
    {3, 10, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2, false, false},
    {3, 11, V4L2_CID_AUTO_WHITE_BALANCE, 1, false, false},
};

// Auto-exposure mode: the wire bitmap and the V4L2 menu index of each mode.
struct ExposureMode {
    std::uint8_t bitmap;
    std::int32_t menuIndex;
};
// A SET_CUR bitmap that is not listed here is stalled; a GET_CUR that reads a menu index not
// listed here reports bitmap 0.
constexpr ExposureMode kExposureModes[] = {
    {1, V4L2_EXPOSURE_MANUAL},
    {2, V4L2_EXPOSURE_AUTO},
    {4, V4L2_EXPOSURE_SHUTTER_PRIORITY},
    {8, V4L2_EXPOSURE_APERTURE_PRIORITY},
};

// Compared exactly with bmRequestType: SET_CUR must arrive with the OUT type and the three GETs
// with the IN type, or the request stalls.
constexpr std::uint8_t kRequestTypeClassInterfaceOut = 0x21;
constexpr std::uint8_t kRequestTypeClassInterfaceIn = 0xA1;

constexpr std::size_t kDeviceDescriptorLength = 18;
// Upper bound passed to readWholeFile for the sysfs descriptors file.
constexpr std::size_t kMaxDescriptorsFile = 1 << 20;
// At most this many input_event records are taken per wakeup; any more stay in the kernel and make
// the next poll return at once.
constexpr std::size_t kEventsPerRead = 16;

// First byte of each status packet that endWait builds from a camera key event.
constexpr std::uint8_t kStatusTypeStreaming = 0x02;
// Together with the subclass below, picks the interface number that button packets report in
// UsbInterface::create.
constexpr std::uint8_t kVideoClass = 0x0e;
constexpr std::uint8_t kVideoStreamingSubclass = 0x02;

// --- Small helpers --------------------------------------------------------------------------

std::optional<unsigned> readHexAttribute(const fs::path& file) {
    // sysfs prints these USB attributes in hex, so parsing is base 16; a missing file or
    // unparsable text gives nullopt.
    auto text = readSysfsAttribute(file.string());
    if (!text) return std::nullopt;
    return parseNumber<unsigned>(*text, 16);
}

// The number after a prefix in a folder name ("input3" -> 3).
std::optional<int> numberAfter(const std::string& name, const std::string& prefix) {
    // At least one character must follow the prefix, so a bare "input" is refused; parseNumber
    // judges the rest.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return parseNumber<int>(std::string_view(name).substr(prefix.size()), 10);
}

// Directory errors end the listing quietly, so an unreadable or missing folder yields what was
// read so far, possibly nothing; sorting makes every caller's order repeatable.
std::vector<fs::path> entriesOf(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Maps an errno from opening a node to the nearest UsbReturn; anything unlisted becomes
// kUsbErrorGeneral.
UsbReturn returnOfErrno(int error) {
    switch (error) {
        case ENODEV:
        case ENOENT:
        case ENXIO:
            return kUsbErrorNoDevice;
        case EACCES:
        case EPERM:
            return kUsbErrorNotPermitted;
        case EBUSY:
            return kUsbErrorExclusiveAccess;
        default:
            return kUsbErrorGeneral;
    }
}

struct InterfaceInfo {
    fs::path folder;
    unsigned number = 0;
    unsigned cls = 0, subclass = 0, protocol = 0, alternate = 0;
};

// Number, class and subclass are required, or the folder is not taken as an interface; protocol
// and alternate setting default to 0.
std::optional<InterfaceInfo> readInterface(const fs::path& folder) {
    auto number = readHexAttribute(folder / "bInterfaceNumber");
    auto cls = readHexAttribute(folder / "bInterfaceClass");
    auto subclass = readHexAttribute(folder / "bInterfaceSubClass");
    if (!number || !cls || !subclass) return std::nullopt;
    InterfaceInfo info;
    info.folder = folder;
    info.number = *number;
    info.cls = *cls;
    info.subclass = *subclass;
    info.protocol = readHexAttribute(folder / "bInterfaceProtocol").value_or(0);
    info.alternate = readHexAttribute(folder / "bAlternateSetting").value_or(0);
    return info;
}

// Interface folders of a device ("1-2:1.0"), by interface number.
std::vector<InterfaceInfo> interfacesOf(const fs::path& deviceFolder) {
    std::vector<InterfaceInfo> interfaces;
    // Children named "<device>:" are the device's own interfaces; endpoint, power and other
    // entries lack the colon prefix and are skipped.
    const std::string prefix = deviceFolder.filename().string() + ":";
    for (const auto& entry : entriesOf(deviceFolder)) {
        if (entry.filename().string().rfind(prefix, 0) != 0) continue;
        if (auto info = readInterface(entry)) interfaces.push_back(*info);
    }
    // A stable sort keeps the path order of entries that share an interface number.
    std::stable_sort(interfaces.begin(), interfaces.end(),
                     [](const InterfaceInfo& a, const InterfaceInfo& b) { return a.number < b.number; });
    return interfaces;
}

// The interface's endpoint folders (ep_XX), in ascending endpoint address.
std::vector<fs::path> endpointFolders(const fs::path& interfaceFolder) {
    std::vector<std::pair<unsigned, fs::path>> found;
    for (const auto& entry : entriesOf(interfaceFolder)) {
        if (entry.filename().string().rfind("ep_", 0) != 0) continue;
        if (auto address = readHexAttribute(entry / "bEndpointAddress")) found.emplace_back(*address, entry);
    }
    // Pairs sort by address first, so pipe numbers in getPipeProperties follow endpoint address,
    // with path as tie-break.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> folders;
    for (auto& [address, folder] : found) folders.push_back(folder);
    return folders;
}

// The driver's capture node below an interface: the lowest /dev/videoN whose sysfs "index" is 0.
std::optional<int> captureNodeOf(const fs::path& interfaceFolder) {
    // A node without a readable index attribute is still accepted; a node whose index is not
    // exactly "0" is skipped.
    std::optional<int> best;
    for (const auto& entry : entriesOf(interfaceFolder / "video4linux")) {
        auto node = videoNodeNumber(entry.filename().string());
        if (!node) continue;
        auto index = readSysfsAttribute((entry / "index").string());
        if (index && *index != "0") continue;
        if (!best || *node < *best) best = node;
    }
    return best;
}

// The input device (/dev/input/eventM) that the driver made for an interface's status pipe.
std::optional<std::string> inputDeviceOf(const fs::path& interfaceFolder) {
    // Folders come sorted, so the first inputN folder that holds an eventM child decides; folders
    // whose names do not parse are passed over.
    for (const auto& input : entriesOf(interfaceFolder / "input")) {
        if (!numberAfter(input.filename().string(), "input")) continue;
        for (const auto& event : entriesOf(input)) {
            if (auto number = numberAfter(event.filename().string(), "event"))
                return "/dev/input/event" + std::to_string(*number);
        }
    }
    return std::nullopt;
}

// Every descriptor it opens or creates gets close-on-exec added to the caller's flags.
class RealInputEventSeam final : public InputEventSeam {
public:
    int open(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
    int close(int fd) override { return ::close(fd); }
    ssize_t read(int fd, void* buffer, std::size_t size) override { return ::read(fd, buffer, size); }
    ssize_t write(int fd, const void* buffer, std::size_t size) override { return ::write(fd, buffer, size); }
    int poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) override {
        return ::poll(fds, count, timeoutMilliseconds);
    }
    int eventfd(unsigned initialValue, int flags) override { return ::eventfd(initialValue, flags | EFD_CLOEXEC); }
};

// One mutex guards both the installed seam and the tracer.
std::mutex gSeamMutex;
std::shared_ptr<InputEventSeam> gInputSeam;
UsbRequestTracer gTracer;

// The tracer is copied under the lock and called outside it, so a tracer can itself call
// setUsbRequestTracer without deadlocking on the non-recursive mutex.
void trace(const UsbDeviceRequest& request, UsbReturn result) {
    UsbRequestTracer tracer;
    {
        std::lock_guard lock(gSeamMutex);
        tracer = gTracer;
    }
    if (tracer) tracer(request, result);
}

}  // namespace

// An installed seam wins; otherwise one process-wide real seam is made on first use and handed out
// from then on.
std::shared_ptr<InputEventSeam> inputEventSeam() {
    std::lock_guard lock(gSeamMutex);
    if (gInputSeam) return gInputSeam;
    static const std::shared_ptr<InputEventSeam> real = std::make_shared<RealInputEventSeam>();
    return real;
}

// Returns the seam it replaces; passing nullptr brings back the real one. Interfaces and run loops
// keep the seam they took when made.
std::shared_ptr<InputEventSeam> setInputEventSeam(std::shared_ptr<InputEventSeam> seam) {
    std::lock_guard lock(gSeamMutex);
    std::swap(gInputSeam, seam);
    return seam;
}

// Returns the previous tracer, so a caller can put it back later.
UsbRequestTracer setUsbRequestTracer(UsbRequestTracer tracer) {
    std::lock_guard lock(gSeamMutex);
    std::swap(gTracer, tracer);
    return tracer;
}

// --- Devices --------------------------------------------------------------------------------

std::vector<std::string> usbDeviceServices() {
    // Every sorted entry of bus/usb/devices whose name has no colon is listed as a device service
    // path.
    std::vector<std::string> services;
    for (const auto& entry : entriesOf(fs::path(sysfsRoot()) / "bus" / "usb" / "devices")) {
        if (entry.filename().string().find(':') != std::string::npos) continue;  // an interface
        services.push_back(entry.string());
    }
    return services;
}

// result is optional; with no identity the device counts as gone. The location ID is computed once
// here and only returned by getLocationID.
std::unique_ptr<UsbDevice> UsbDevice::create(const std::string& service, UsbReturn* result) {
    auto identity = readUsbIdentity(service);
    if (!identity) {
        if (result) *result = kUsbErrorNoDevice;
        return nullptr;
    }
    std::unique_ptr<UsbDevice> device(new UsbDevice());
    device->folder_ = service;
    device->locationID_ = usbLocationID(*identity);
    if (result) *result = kUsbSuccess;
    return device;
}

UsbReturn UsbDevice::getLocationID(std::uint32_t& locationID) const {
    locationID = locationID_;
    return kUsbSuccess;
}

// Read once and cached; a failed read is not cached, so the next call tries again. The file must
// hold at least a whole device descriptor whose type byte (offset 1) is 1.
UsbReturn UsbDevice::loadDescriptors() {
    if (descriptorsLoaded_) return kUsbSuccess;
    auto bytes = readWholeFile((fs::path(folder_) / "descriptors").string(), kMaxDescriptorsFile);
    if (!bytes) return kUsbErrorNoDevice;
    if (bytes->size() < kDeviceDescriptorLength || std::uint8_t((*bytes)[1]) != 1) return kUsbErrorGeneral;
    descriptors_.assign(bytes->begin(), bytes->end());
    descriptorsLoaded_ = true;
    return kUsbSuccess;
}

UsbReturn UsbDevice::getNumberOfConfigurations(std::uint8_t& count) {
    count = 0;
    if (UsbReturn result = loadDescriptors(); result != kUsbSuccess) return result;
    // Byte 17, the last of the device descriptor, is bNumConfigurations.
    count = descriptors_[kDeviceDescriptorLength - 1];
    return kUsbSuccess;
}

UsbReturn UsbDevice::getConfigurationDescriptor(std::uint8_t index, std::span<const std::uint8_t>& descriptor) {
    descriptor = {};
    if (UsbReturn result = loadDescriptors(); result != kUsbSuccess) return result;
    // The file holds the device descriptor, then every configuration with its subordinate
    // descriptors, each wTotalLength bytes long.
    std::size_t at = kDeviceDescriptorLength;
    // Walks the configurations by their little-endian wTotalLength. Example: first total bytes
    // 0x29 0x00 give 41, so index 1 starts at 18 + 41 = 59. Fewer than 4 bytes left means
    // kUsbErrorNotFound; a type byte other than 2 or a total under 4 means kUsbErrorGeneral, and a
    // truncated last block is clipped to what the file holds.
    for (unsigned i = 0;; ++i) {
        if (at + 4 > descriptors_.size()) return kUsbErrorNotFound;
        const std::size_t total = std::size_t(descriptors_[at + 2]) | (std::size_t(descriptors_[at + 3]) << 8);
        if (descriptors_[at + 1] != 2 || total < 4) return kUsbErrorGeneral;
        const std::size_t available = std::min(total, descriptors_.size() - at);
        if (i == index) {
            descriptor = std::span<const std::uint8_t>(descriptors_.data() + at, available);
            return kUsbSuccess;
        }
        at += total;
    }
}

UsbReturn UsbDevice::createInterfaceIterator(const UsbFindInterfaceRequest& request,
                                             std::vector<std::string>& interfaces) const {
    interfaces.clear();
    std::error_code error;
    if (!fs::is_directory(folder_, error)) return kUsbErrorNoDevice;
    // kUsbFindInterfaceDontCare matches any value, so a request with all four fields set to it
    // returns every interface.
    auto matches = [](std::uint16_t wanted, unsigned value) {
        return wanted == kUsbFindInterfaceDontCare || wanted == value;
    };
    for (const auto& info : interfacesOf(folder_)) {
        if (matches(request.bInterfaceClass, info.cls) && matches(request.bInterfaceSubClass, info.subclass) &&
            matches(request.bInterfaceProtocol, info.protocol) && matches(request.bAlternateSetting, info.alternate))
            interfaces.push_back(info.folder.string());
    }
    return kUsbSuccess;
}

// --- Interfaces -----------------------------------------------------------------------------

struct UsbRunLoop::Impl {
    // Held through shared_ptr so each interface can keep a weak_ptr and stop waking a loop once it
    // is gone.
    std::shared_ptr<InputEventSeam> seam;
    int wakeFd = -1;
    std::mutex mutex;
    bool stopRequested = false;
    std::vector<std::shared_ptr<UsbInterface::Shared>> sources;

    // Adds 1 to the eventfd counter so a blocked poll in run() returns; several wakes fold into
    // one count, and a failed write is ignored.
    void wake() {
        const std::uint64_t one = 1;
        if (wakeFd >= 0) (void)seam->write(wakeFd, &one, sizeof one);
    }
};

// One asynchronous read waiting for a status packet; buffer and refCon belong to the caller until
// the callback runs.
struct PendingRead {
    void* buffer = nullptr;
    std::uint32_t size = 0;
    UsbAsyncCallback callback = nullptr;
    void* refCon = nullptr;
};

// All fields are guarded by mutex; the interface, its event sources and a run loop all hold this
// object, so it outlives whichever of them goes first.
struct UsbInterface::Shared {
    std::mutex mutex;
    fs::path folder;
    std::uint8_t streamingInterface = 0;

    std::shared_ptr<KernelSeam> kernel;
    int videoFd = -1;
    bool open = false;

    std::shared_ptr<InputEventSeam> inputSeam;
    bool hasEventSource = false;
    std::weak_ptr<UsbRunLoop::Impl> loop;
    int inputFd = -1;
    int polledFd = -1;   // the input fd a run loop is waiting on, -1 when none
    int staleFd = -1;    // closed while polled: the run loop closes it when its wait ends
    // Set by endWait on a read failure, end of file or poll error; pending reads then fail with
    // kUsbErrorNoDevice and new ones are refused until dropInput resets it.
    bool inputDead = false;
    std::deque<PendingRead> reads;
    // Status packets not yet claimed by a read, oldest first.
    std::deque<std::array<std::uint8_t, 4>> packets;

    void wakeLoop() {
        if (auto running = loop.lock()) running->wake();
    }
    // Closes the input device; while a run loop waits on it the loop closes it afterwards.
    void dropInput() {
        // Callers hold mutex. Closing an fd that another thread is polling is avoided by leaving
        // it to endWait.
        if (inputFd >= 0) {
            if (polledFd == inputFd) {
                staleFd = inputFd;
                wakeLoop();
            } else {
                inputSeam->close(inputFd);
            }
        }
        inputFd = -1;
        inputDead = false;
        reads.clear();
        packets.clear();
    }

    // Runs the completions that can run now; true when any ran. Loop thread.
    bool deliverReady() {
        bool delivered = false;
        for (;;) {
            PendingRead read;
            UsbReturn result = kUsbSuccess;
            std::uint32_t count = 0;
            {
                std::lock_guard lock(mutex);
                if (reads.empty()) break;
                // Each read takes exactly one packet, oldest first; the copy is cut to the read's
                // size. Example: a 2-byte read gets the first two packet bytes, count 2, and the
                // rest of that packet is dropped.
                if (!packets.empty()) {
                    read = reads.front();
                    reads.pop_front();
                    const auto packet = packets.front();
                    packets.pop_front();
                    count = std::min<std::uint32_t>(read.size, std::uint32_t(packet.size()));
                    if (count) std::memcpy(read.buffer, packet.data(), count);
                } else if (inputDead) {
                    read = reads.front();
                    reads.pop_front();
                    result = kUsbErrorNoDevice;
                } else {
                    break;
                }
            }
            delivered = true;
            // The callback runs without the mutex, so it may call readPipeAsync again to queue the
            // next read.
            if (read.callback) read.callback(read.refCon, result, count);
        }
        return delivered;
    }

    // The fd to wait on: the input device while a read is pending. Loop thread.
    int beginWait() {
        std::lock_guard lock(mutex);
        // With no pending read there is nothing to wait for, and poll ignores the -1 entry.
        polledFd = (inputFd >= 0 && !inputDead && !reads.empty()) ? inputFd : -1;
        return polledFd;
    }

    // After the wait: reads the input events that arrived and turns them into packets.
    void endWait(short revents) {
        std::lock_guard lock(mutex);
        const int waited = polledFd;
        polledFd = -1;
        // A descriptor handed over by dropInput during the wait is closed here, once poll no
        // longer uses it.
        if (staleFd >= 0) {
            inputSeam->close(staleFd);
            staleFd = -1;
        }
        // If the input was dropped or reopened during the wait, these revents belong to the old
        // descriptor and are ignored.
        if (waited < 0 || waited != inputFd) return;
        if (revents & POLLIN) {
            input_event events[kEventsPerRead];
            const ssize_t got = inputSeam->read(inputFd, events, sizeof events);
            if (got < 0) {
                // The descriptor is non-blocking, so EAGAIN and EINTR only mean nothing to read
                // now.
                if (errno != EAGAIN && errno != EINTR) inputDead = true;
                return;
            }
            if (got == 0) {
                inputDead = true;
                return;
            }
            // Only whole input_event records are used; a trailing partial record is ignored.
            for (std::size_t i = 0; i < std::size_t(got) / sizeof(input_event); ++i) {
                const input_event& event = events[i];
                // Value 2 (auto-repeat) is skipped. Example: a press gives {0x02, streaming
                // interface, 0x00, 1}, a release the same with 0.
                if (event.type == EV_KEY && event.code == KEY_CAMERA && (event.value == 0 || event.value == 1))
                    packets.push_back({kStatusTypeStreaming, streamingInterface, 0x00, std::uint8_t(event.value)});
            }
        } else if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            inputDead = true;
        }
    }
};

std::unique_ptr<UsbInterface> UsbInterface::create(const std::string& service, UsbReturn* result) {
    auto info = readInterface(service);
    if (!info) {
        if (result) *result = kUsbErrorNoDevice;
        return nullptr;
    }
    std::unique_ptr<UsbInterface> interface(new UsbInterface());
    interface->folder_ = service;
    interface->number_ = std::uint8_t(info->number);
    interface->shared_ = std::make_shared<Shared>();
    interface->shared_->folder = service;
    interface->shared_->inputSeam = inputEventSeam();
    // The snapshot button belongs to the first video-streaming interface of the device.
    std::uint8_t streaming = std::uint8_t(info->number + 1);
    // The parent folder is the device, so this lists the device's interfaces in number order, and
    // the first streaming one is taken.
    for (const auto& sibling : interfacesOf(fs::path(service).parent_path())) {
        if (sibling.cls == kVideoClass && sibling.subclass == kVideoStreamingSubclass) {
            streaming = std::uint8_t(sibling.number);
            break;
        }
    }
    interface->shared_->streamingInterface = streaming;
    if (result) *result = kUsbSuccess;
    return interface;
}

UsbInterface::~UsbInterface() {
    if (shared_) (void)close();
}

UsbReturn UsbInterface::open() {
    std::lock_guard lock(shared_->mutex);
    // One open at a time; a second open returns kUsbErrorExclusiveAccess until close.
    if (shared_->open) return kUsbErrorExclusiveAccess;
    auto node = captureNodeOf(shared_->folder);
    if (!node) return kUsbErrorNoDevice;
    auto kernel = kernelSeam();
    const std::string path = "/dev/video" + std::to_string(*node);
    // On failure errno is mapped, and shared state is left untouched, so the interface stays
    // closed.
    const int fd = openVideoNode(*kernel, path);
    if (fd < 0) return returnOfErrno(errno);
    shared_->kernel = std::move(kernel);
    shared_->videoFd = fd;
    shared_->open = true;
    return kUsbSuccess;
}

UsbReturn UsbInterface::close() {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->open) return kUsbErrorNotOpen;
    // The video node is closed first, then the input device, and pending reads are dropped without
    // their callbacks running.
    shared_->kernel->close(shared_->videoFd);
    shared_->videoFd = -1;
    shared_->kernel.reset();
    shared_->open = false;
    shared_->dropInput();
    return kUsbSuccess;
}

bool UsbInterface::isOpen() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->open;
}

UsbReturn UsbInterface::controlRequest(UsbDeviceRequest& request) {
    request.wLenDone = 0;
    // Runs under the mutex in a lambda so the lock is released before the tracer is called; the
    // tracer sees the final wLenDone.
    const UsbReturn result = [&]() -> UsbReturn {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->open) return kUsbErrorNotOpen;
        const bool isSet = request.bRequest == kUvcSetCur;
        const bool isGet =
            request.bRequest == kUvcGetCur || request.bRequest == kUvcGetMin || request.bRequest == kUvcGetMax;
        if (!(isSet && request.bmRequestType == kRequestTypeClassInterfaceOut) &&
            !(isGet && request.bmRequestType == kRequestTypeClassInterfaceIn))
            return kUsbErrorPipeStalled;
        // Example: wValue 0x0B00 and wIndex 0x0300 give selector 11 and unit 3, auto white
        // balance; any nonzero low byte of wValue stalls.
        const std::uint8_t selector = std::uint8_t(request.wValue >> 8);
        const std::uint8_t unit = std::uint8_t(request.wIndex >> 8);
        const ControlMapping* mapping = nullptr;
        for (const auto& candidate : kControlMappings)
            if (candidate.unit == unit && candidate.selector == selector) mapping = &candidate;
        // A wrong length, an unknown control or a range asked of the exposure mode (which
        // has none) is refused by the device.
        if (!mapping || request.wLength != mapping->size || (request.wValue & 0xff) != 0) return kUsbErrorPipeStalled;
        // GET_MIN and GET_MAX on the exposure mode stall; only GET_CUR and SET_CUR are served for
        // it.
        if (mapping->isExposureMode && isGet && request.bRequest != kUvcGetCur) return kUsbErrorPipeStalled;
        // Checked after the control is validated, so an unknown control stalls even when pData is
        // null.
        if (!request.pData) return kUsbErrorBadArgument;
        auto* data = static_cast<std::uint8_t*>(request.pData);
        KernelSeam& kernel = *shared_->kernel;

        if (isSet) {
            std::uint32_t raw = 0;
            // Bytes arrive little-endian. Example, signed brightness: bytes 0x38 0xFF give raw
            // 0xFF38, the shift is 16, and value becomes -200.
            for (unsigned i = 0; i < mapping->size; ++i) raw |= std::uint32_t(data[i]) << (8 * i);
            std::int32_t value = std::int32_t(raw);
            if (mapping->isSigned && mapping->size < 4) {
                const unsigned shift = 32 - 8 * mapping->size;
                value = std::int32_t(raw << shift) >> shift;
            }
            if (mapping->isExposureMode) {
                const ExposureMode* mode = nullptr;
                for (const auto& candidate : kExposureModes)
                    if (candidate.bitmap == raw) mode = &candidate;
                if (!mode) return kUsbErrorPipeStalled;
                value = mode->menuIndex;
            }
            v4l2_control control{};
            control.id = mapping->v4l2Control;
            control.value = value;
            // A vanished device reports kUsbErrorNoDevice; any other ioctl failure looks to the
            // caller like a stalled control pipe.
            if (retryingIoctl(kernel, shared_->videoFd, VIDIOC_S_CTRL, &control) != 0)
                return errno == ENODEV ? kUsbErrorNoDevice : kUsbErrorPipeStalled;
        } else {
            std::int32_t value = 0;
            if (request.bRequest == kUvcGetCur) {
                v4l2_control control{};
                control.id = mapping->v4l2Control;
                if (retryingIoctl(kernel, shared_->videoFd, VIDIOC_G_CTRL, &control) != 0)
                    return errno == ENODEV ? kUsbErrorNoDevice : kUsbErrorPipeStalled;
                value = control.value;
                if (mapping->isExposureMode) {
                    value = 0;
                    for (const auto& candidate : kExposureModes)
                        if (candidate.menuIndex == control.value) value = candidate.bitmap;
                }
            } else {
                v4l2_queryctrl query{};
                query.id = mapping->v4l2Control;
                if (retryingIoctl(kernel, shared_->videoFd, VIDIOC_QUERYCTRL, &query) != 0)
                    return errno == ENODEV ? kUsbErrorNoDevice : kUsbErrorPipeStalled;
                if (query.flags & V4L2_CTRL_FLAG_DISABLED) return kUsbErrorPipeStalled;
                // A control the driver marks disabled stalls rather than reporting a range.
                value = request.bRequest == kUvcGetMin ? query.minimum : query.maximum;
            }
            // Written back little-endian and cut to size, so -200 in two bytes becomes 0x38 0xFF.
            for (unsigned i = 0; i < mapping->size; ++i) data[i] = std::uint8_t(std::uint32_t(value) >> (8 * i));
        }
        // On success the whole requested length counts as transferred.
        request.wLenDone = request.wLength;
        return kUsbSuccess;
    }();
    trace(request, result);
    return result;
}

UsbReturn UsbInterface::getNumEndpoints(std::uint8_t& count) const {
    count = 0;
    // Read fresh from sysfs on each call; no open is needed.
    auto number = readHexAttribute(fs::path(folder_) / "bNumEndpoints");
    if (!number) return kUsbErrorNoDevice;
    count = std::uint8_t(*number);
    return kUsbSuccess;
}

UsbReturn UsbInterface::getPipeProperties(std::uint8_t pipe, UsbPipeProperties& properties) const {
    properties = {};
    const auto folders = endpointFolders(folder_);
    // Pipe numbers are 1-based positions in the address-sorted endpoint list, so pipe 0 and
    // numbers past the end give kUsbErrorNotFound.
    if (pipe == 0 || pipe > folders.size()) return kUsbErrorNotFound;
    const fs::path& folder = folders[pipe - 1];
    auto address = readHexAttribute(folder / "bEndpointAddress");
    auto attributes = readHexAttribute(folder / "bmAttributes");
    if (!address || !attributes) return kUsbErrorNotFound;
    // Bit 7 of the address is the direction, the low 4 bits the endpoint number; the low 2 bits of
    // bmAttributes are the transfer type and the low 11 bits of wMaxPacketSize the packet size.
    properties.direction = (*address & 0x80) ? kUsbIn : kUsbOut;
    properties.number = std::uint8_t(*address & 0x0f);
    properties.transferType = std::uint8_t(*attributes & 0x03);
    properties.maxPacketSize = std::uint16_t(readHexAttribute(folder / "wMaxPacketSize").value_or(0) & 0x7ff);
    properties.interval = std::uint8_t(readHexAttribute(folder / "bInterval").value_or(0));
    return kUsbSuccess;
}

// readPipeAsync refuses reads until this has run once; the flag is never cleared.
UsbReturn UsbInterface::createAsyncEventSource(std::shared_ptr<UsbAsyncEventSource>& source) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->hasEventSource = true;
    }
    source = std::make_shared<UsbAsyncEventSource>(shared_);
    return kUsbSuccess;
}

UsbReturn UsbInterface::readPipeAsync(std::uint8_t pipe, void* buffer, std::uint32_t size, UsbAsyncCallback callback,
                                      void* refCon) {
    UsbPipeProperties properties;
    // Looked up before taking the mutex, but its result is reported only after the open and
    // event-source checks.
    const UsbReturn pipeResult = getPipeProperties(pipe, properties);
    std::lock_guard lock(shared_->mutex);
    if (!shared_->open) return kUsbErrorNotOpen;
    if (!shared_->hasEventSource) return kUsbErrorNoEventSource;
    if (pipeResult != kUsbSuccess) return pipeResult;
    if (properties.direction != kUsbIn || properties.transferType != kUsbInterrupt) return kUsbErrorBadArgument;
    if (!callback || (size > 0 && !buffer)) return kUsbErrorBadArgument;
    if (shared_->inputDead) return kUsbErrorNoDevice;
    // The input device is opened lazily, non-blocking, by the first read after open; later reads
    // reuse it.
    if (shared_->inputFd < 0) {
        auto path = inputDeviceOf(shared_->folder);
        if (!path) return kUsbErrorNotFound;
        const int fd = shared_->inputSeam->open(path->c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return returnOfErrno(errno);
        shared_->inputFd = fd;
    }
    shared_->reads.push_back(PendingRead{buffer, size, callback, refCon});
    // Wakes an attached loop so its next poll includes the input device now that a read is
    // pending.
    shared_->wakeLoop();
    return kUsbSuccess;
}

UsbAsyncEventSource::UsbAsyncEventSource(std::shared_ptr<UsbInterface::Shared> shared) : shared_(std::move(shared)) {}
UsbAsyncEventSource::~UsbAsyncEventSource() = default;

// --- Run loops ------------------------------------------------------------------------------

UsbRunLoop::UsbRunLoop() : impl_(std::make_shared<Impl>()) {
    impl_->seam = inputEventSeam();
    // Without an eventfd the loop still works, but run() polls with a 10 ms timeout instead of
    // sleeping until woken.
    impl_->wakeFd = impl_->seam->eventfd(0, EFD_NONBLOCK);
    if (impl_->wakeFd < 0) systemWarning("CameraControl Error: no wake-up counter for the run loop (errno %d)", errno);
}

UsbRunLoop::~UsbRunLoop() {
    // Detaching every source stops interfaces from waking this loop; its eventfd closes last.
    std::vector<std::shared_ptr<UsbInterface::Shared>> sources;
    {
        std::lock_guard lock(impl_->mutex);
        sources.swap(impl_->sources);
    }
    for (auto& shared : sources) {
        std::lock_guard lock(shared->mutex);
        shared->loop.reset();
    }
    if (impl_->wakeFd >= 0) impl_->seam->close(impl_->wakeFd);
}

std::shared_ptr<UsbRunLoop> UsbRunLoop::current() {
    // One loop per thread, made on first use and kept until the thread ends.
    thread_local std::shared_ptr<UsbRunLoop> loop;
    if (!loop) loop.reset(new UsbRunLoop());
    return loop;
}

void UsbRunLoop::addSource(const std::shared_ptr<UsbAsyncEventSource>& source) {
    if (!source) return;
    {
        std::lock_guard lock(impl_->mutex);
        // Adding the same source twice is ignored. The loop pointer in Shared is overwritten, so
        // the last loop added is the one that readPipeAsync and close wake.
        if (std::find(impl_->sources.begin(), impl_->sources.end(), source->shared()) != impl_->sources.end()) return;
        impl_->sources.push_back(source->shared());
    }
    {
        std::lock_guard lock(source->shared()->mutex);
        source->shared()->loop = impl_;
    }
    impl_->wake();
}

void UsbRunLoop::removeSource(const std::shared_ptr<UsbAsyncEventSource>& source) {
    if (!source) return;
    {
        std::lock_guard lock(impl_->mutex);
        std::erase(impl_->sources, source->shared());
    }
    std::lock_guard lock(source->shared()->mutex);
    // Clears the loop pointer only when it still names this loop.
    if (source->shared()->loop.lock() == impl_) source->shared()->loop.reset();
}

void UsbRunLoop::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        // run() consumes the flag, so one stop ends one run; a stop before run makes the next run
        // return at once.
        impl_->stopRequested = true;
    }
    impl_->wake();
}

void UsbRunLoop::run() {
    for (;;) {
        std::vector<std::shared_ptr<UsbInterface::Shared>> sources;
        {
            std::lock_guard lock(impl_->mutex);
            if (impl_->stopRequested) {
                impl_->stopRequested = false;
                return;
            }
            sources = impl_->sources;
        }
        bool delivered = false;
        // deliverReady is evaluated first, so every source delivers in each pass.
        for (auto& shared : sources) delivered = shared->deliverReady() || delivered;
        // After any delivery the loop goes round again without waiting, since callbacks may have
        // queued reads or asked to stop.
        if (delivered) continue;  // look at the stop request before waiting

        std::vector<pollfd> fds(1 + sources.size());
        fds[0] = pollfd{impl_->wakeFd, POLLIN, 0};
        // Sources without a pending read contribute -1, which poll skips, leaving their revents at
        // 0.
        for (std::size_t i = 0; i < sources.size(); ++i) fds[i + 1] = pollfd{sources[i]->beginWait(), POLLIN, 0};
        // Without a wake-up counter a stop is only seen at the next look.
        const int ready = impl_->seam->poll(fds.data(), nfds_t(fds.size()), impl_->wakeFd >= 0 ? -1 : 10);
        // errno is saved at once, since the eventfd read and endWait may change it.
        const int error = errno;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t count = 0;
            (void)impl_->seam->read(impl_->wakeFd, &count, sizeof count);
        }
        // endWait runs for every source even after a timeout or failed poll, so polledFd is
        // cleared and deferred closes happen.
        for (std::size_t i = 0; i < sources.size(); ++i) sources[i]->endWait(ready > 0 ? fds[i + 1].revents : 0);
        if (ready < 0 && error != EINTR) {
            // A wait that cannot be made (no wake-up counter): do not spin.
            systemWarning("CameraControl Error: run loop wait failed (errno %d)", error);
            ::usleep(10000);
        }
    }
}

}  // namespace platform
