#include "platform/sim/SimulatedKernel.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <turbojpeg.h>

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/capture/Capture.h"
#include "platform/foundation/System.h"

namespace platform::sim {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kMinBuffers = 2;
constexpr std::uint32_t kMaxBuffers = 16;
constexpr std::uint32_t kOffsetStep = 0x01000000;  // mmap offset of buffer i is i * kOffsetStep
constexpr int kMjpegQuality = 90;
constexpr int kFirstFd = 1000;

void copyText(std::uint8_t* target, std::size_t capacity, const std::string& text) {
    std::memset(target, 0, capacity);
    std::memcpy(target, text.data(), std::min(capacity - 1, text.size()));
}

void writeAttribute(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text << '\n';
}

std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", unsigned(value));
    return text;
}

// The port part of a devpath: "1-2.3" and "2.3" both give "2.3".
std::string portsOf(const std::string& devpath) {
    auto dash = devpath.find('-');
    return dash == std::string::npos ? devpath : devpath.substr(dash + 1);
}

bool isCompressed(std::uint32_t format) { return format == V4L2_PIX_FMT_MJPEG || format == V4L2_PIX_FMT_JPEG; }

std::uint32_t bytesPerLine(std::uint32_t format, int width) {
    switch (format) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
            return std::uint32_t(width) * 2;
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_YUV420:
            return std::uint32_t(width);
        default:
            return 0;
    }
}

std::uint32_t imageSize(std::uint32_t format, int width, int height) {
    const std::uint32_t pixels = std::uint32_t(width) * std::uint32_t(height);
    switch (format) {
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_YUV420:
            return pixels * 3 / 2;
        default:
            return pixels * 2;
    }
}

// --- USB descriptors --------------------------------------------------------------------------

void put16(std::vector<std::uint8_t>& bytes, unsigned value) {
    bytes.push_back(std::uint8_t(value));
    bytes.push_back(std::uint8_t(value >> 8));
}
void put32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(value >> (8 * i)));
}
void patch16(std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t value) {
    bytes[at] = std::uint8_t(value);
    bytes[at + 1] = std::uint8_t(value >> 8);
}

std::vector<std::uint8_t> deviceDescriptor(const CameraSpec& spec) {
    std::vector<std::uint8_t> d{18, 1, 0x00, 0x02, 0xef, 0x02, 0x01, 64};
    put16(d, spec.vid);
    put16(d, spec.pid);
    d.insert(d.end(), {0x00, 0x01, 1, 2, 0, 1});
    return d;
}

// A video-class configuration: one video-control interface (camera terminal 1, processing unit
// 3, output terminal 4) with the camera's control endpoints, one video-streaming interface with
// the camera's formats, and an alternate setting with an isochronous endpoint.
std::vector<std::uint8_t> buildConfigurationDescriptor(const CameraSpec& spec) {
    constexpr std::uint32_t kInterval = 333333;  // 30 frames a second, in 100 ns
    std::vector<std::uint8_t> d{9, 2, 0, 0, 2, 1, 0, 0x80, 250};
    d.insert(d.end(), {8, 0x0b, 0, 2, 14, 3, 0, 0});
    d.insert(d.end(), {9, 4, 0, 0, std::uint8_t(spec.controlEndpoints.size()), 14, 1, 0, 0});
    const std::size_t vcHeader = d.size();
    d.insert(d.end(), {13, 0x24, 1, 0x00, 0x01, 0, 0});
    put32(d, 48000000);
    d.insert(d.end(), {1, 1});
    d.insert(d.end(), {18, 0x24, 2, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x0a, 0, 0});
    d.insert(d.end(), {11, 0x24, 5, 3, 1, 0, 0, 2, 0xdb, 0x00, 0});
    d.insert(d.end(), {9, 0x24, 3, 4, 0x01, 0x01, 0, 3, 0});
    patch16(d, vcHeader + 5, d.size() - vcHeader);
    for (const auto& endpoint : spec.controlEndpoints) {
        d.insert(d.end(), {7, 5, endpoint.address, endpoint.attributes});
        put16(d, endpoint.maxPacketSize);
        d.push_back(endpoint.interval);
        if ((endpoint.attributes & 3) == 3) {
            d.insert(d.end(), {5, 0x25, 3});
            put16(d, endpoint.maxPacketSize);
        }
    }
    d.insert(d.end(), {9, 4, 1, 0, 0, 14, 2, 0, 0});
    std::vector<const SimFormat*> described;
    for (const auto& format : spec.formats) {
        switch (format.v4l2PixelFormat) {
            case V4L2_PIX_FMT_YUYV:
            case V4L2_PIX_FMT_NV12:
            case V4L2_PIX_FMT_MJPEG:
            case V4L2_PIX_FMT_JPEG:
                described.push_back(&format);
                break;
            default:
                break;
        }
    }
    const std::size_t inputHeader = d.size();
    d.insert(d.end(), {std::uint8_t(13 + described.size()), 0x24, 1, std::uint8_t(described.size()), 0, 0, 0x81, 0, 4,
                       0, std::uint8_t(spec.triggerSupport ? 1 : 0), 0, 1});
    d.insert(d.end(), described.size(), 0);
    std::uint8_t formatIndex = 0;
    for (const SimFormat* format : described) {
        ++formatIndex;
        const std::uint8_t frames = std::uint8_t(format->sizes.size());
        std::uint8_t frameSubtype = 7;
        if (isCompressed(format->v4l2PixelFormat)) {
            d.insert(d.end(), {11, 0x24, 6, formatIndex, frames, 1, 1, 0, 0, 0, 0});
        } else {
            const bool nv12 = format->v4l2PixelFormat == V4L2_PIX_FMT_NV12;
            d.insert(d.end(), {27, 0x24, 4, formatIndex, frames});
            d.insert(d.end(), {std::uint8_t(nv12 ? 'N' : 'Y'), std::uint8_t(nv12 ? 'V' : 'U'),
                               std::uint8_t(nv12 ? '1' : 'Y'), std::uint8_t('2'), 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0,
                               0x38, 0x9b, 0x71});
            d.insert(d.end(), {std::uint8_t(nv12 ? 12 : 16), 1, 0, 0, 0, 0});
            frameSubtype = 5;
        }
        std::uint8_t frameIndex = 0;
        for (const auto& [width, height] : format->sizes) {
            const std::uint32_t bytes = std::uint32_t(width) * std::uint32_t(height) * 2;
            d.insert(d.end(), {30, 0x24, frameSubtype, ++frameIndex, 0});
            put16(d, unsigned(width));
            put16(d, unsigned(height));
            put32(d, bytes * 8 * 5);
            put32(d, bytes * 8 * 30);
            put32(d, bytes);
            put32(d, kInterval);
            d.push_back(1);
            put32(d, kInterval);
        }
    }
    patch16(d, inputHeader + 4, d.size() - inputHeader);
    d.insert(d.end(), {9, 4, 1, 1, 1, 14, 2, 0, 0});
    d.insert(d.end(), {7, 5, 0x81, 0x05, 0x00, 0x04, 1});
    patch16(d, 2, d.size());
    return d;
}

struct DescribedInterface {
    unsigned number = 0, cls = 0, subclass = 0, protocol = 0;
    std::vector<SimEndpoint> endpoints;
};

// The interfaces of a configuration descriptor at alternate setting 0, with their endpoints.
std::vector<DescribedInterface> interfacesOf(const std::vector<std::uint8_t>& d) {
    std::vector<DescribedInterface> interfaces;
    DescribedInterface* current = nullptr;
    const std::size_t total = d.size() >= 4 ? std::min<std::size_t>(d.size(), d[2] | (d[3] << 8)) : 0;
    for (std::size_t at = 0; at + 2 <= total && d[at] >= 2 && at + d[at] <= total; at += d[at]) {
        const std::uint8_t length = d[at];
        if (d[at + 1] == 4 && length >= 9) {
            current = nullptr;
            if (d[at + 3] != 0) continue;  // alternate settings other than 0
            interfaces.push_back({d[at + 2], d[at + 5], d[at + 6], d[at + 7], {}});
            current = &interfaces.back();
        } else if (d[at + 1] == 5 && length >= 7 && current) {
            current->endpoints.push_back(
                SimEndpoint{d[at + 2], d[at + 3], std::uint16_t(d[at + 4] | (d[at + 5] << 8)), d[at + 6]});
        }
    }
    return interfaces;
}

std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x", value & 0xff);
    return text;
}

}  // namespace

SimFormat SimFormat::yuyv(std::vector<std::pair<int, int>> sizes) {
    return SimFormat{V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", std::move(sizes)};
}
SimFormat SimFormat::mjpeg(std::vector<std::pair<int, int>> sizes) {
    return SimFormat{V4L2_PIX_FMT_MJPEG, "Motion-JPEG", std::move(sizes)};
}
SimFormat SimFormat::nv12(std::vector<std::pair<int, int>> sizes) {
    return SimFormat{V4L2_PIX_FMT_NV12, "Y/UV 4:2:0", std::move(sizes)};
}

struct SimBuffer {
    std::shared_ptr<std::vector<std::uint8_t>> memory;
    bool queued = false;
    bool done = false;
    std::uint32_t bytesused = 0;
    std::uint32_t sequence = 0;
    timeval timestamp{};
};

struct SimulatedCamera::Impl {
    CameraSpec spec;
    int node = -1;
    int metaNode = -1;
    bool plugged = true;
    int generation = 0;
    bool busy = false;
    bool corruptPending = false;
    bool paused = false;
    int controlFailure = 0;

    std::uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;

    int ownerFd = -1;
    std::vector<SimBuffer> buffers;
    std::deque<std::uint32_t> queuedOrder;
    std::deque<std::uint32_t> doneOrder;
    bool streaming = false;
    Clock::time_point nextDue;
    std::uint32_t sequence = 0;
    std::uint64_t produced = 0;
    std::uint64_t pictureCpuNanoseconds = 0;

    bool inputDevice = false;  // the driver made an input device for the button
    bool inputAccessDenied = false;

    fs::path usbFolder;        // empty without a USB parent
    fs::path interfaceFolder;  // the folder the video nodes hang below
    fs::path topFolder;        // removed on unplug

    tjhandle encoder = nullptr;
    std::vector<std::uint8_t> scratch;

    SimulatedKernel::Impl* kernel = nullptr;

    ~Impl() {
        if (encoder) tjDestroy(encoder);
    }

    Clock::duration period() const {
        const double fps = spec.fps > 0 ? spec.fps : 30.0;
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    }
    void resetFormat() {
        pixelFormat = spec.formats.empty() ? V4L2_PIX_FMT_YUYV : spec.formats[0].v4l2PixelFormat;
        if (!spec.formats.empty() && !spec.formats[0].sizes.empty()) {
            width = spec.formats[0].sizes[0].first;
            height = spec.formats[0].sizes[0].second;
        } else {
            width = 640;
            height = 480;
        }
    }
    void stopStreaming() {
        streaming = false;
        for (auto& buffer : buffers) buffer.queued = buffer.done = false;
        queuedOrder.clear();
        doneOrder.clear();
    }
    void fill(SimBuffer& buffer, std::uint32_t frameNumber);
    void produceDueFrames(Clock::time_point now);
};

void SimulatedCamera::Impl::fill(SimBuffer& buffer, std::uint32_t frameNumber) {
    std::uint8_t* target = buffer.memory->data();
    const std::size_t capacity = buffer.memory->size();
    switch (pixelFormat) {
        case V4L2_PIX_FMT_YUYV:
            drawTestPictureYUYV(target, width, height, width * 2, frameNumber);
            buffer.bytesused = std::uint32_t(width * height * 2);
            break;
        case V4L2_PIX_FMT_NV12: {
            scratch.resize(std::size_t(width) * std::size_t(height) * 2);
            drawTestPictureYUYV(scratch.data(), width, height, width * 2, frameNumber);
            std::uint8_t* uv = target + std::size_t(width) * std::size_t(height);
            libyuv::YUY2ToNV12(scratch.data(), width * 2, target, width, uv, width, width, height);
            buffer.bytesused = std::uint32_t(width * height * 3 / 2);
            break;
        }
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG: {
            scratch.resize(std::size_t(width) * std::size_t(height) * 4);
            drawTestPictureBGRA(scratch.data(), width, height, width * 4, frameNumber);
            if (!encoder) encoder = tjInitCompress();
            unsigned char* jpeg = target;
            unsigned long size = capacity;
            if (!encoder || tjCompress2(encoder, scratch.data(), width, width * 4, height, TJPF_BGRA, &jpeg, &size,
                                        TJSAMP_422, kMjpegQuality, TJFLAG_NOREALLOC) != 0) {
                buffer.bytesused = 0;
                break;
            }
            buffer.bytesused = std::uint32_t(size);
            if (corruptPending) {
                // Cut short inside the entropy data, no end marker: what a lost USB packet leaves.
                buffer.bytesused = std::uint32_t(size / 3);
                corruptPending = false;
            }
            break;
        }
        default:
            std::memset(target, 0x80, capacity);
            buffer.bytesused = std::uint32_t(capacity);
            break;
    }
}

void SimulatedCamera::Impl::produceDueFrames(Clock::time_point now) {
    if (!streaming || paused || !plugged) return;
    const auto step = period();
    if (now - nextDue > 4 * step) nextDue = now;  // after a pause, no burst of stale frames
    while (nextDue <= now) {
        if (!queuedOrder.empty()) {
            const std::uint32_t index = queuedOrder.front();
            queuedOrder.pop_front();
            SimBuffer& buffer = buffers[index];
            const std::uint64_t cpuBefore = threadCpuNanoseconds();
            fill(buffer, sequence);
            pictureCpuNanoseconds += threadCpuNanoseconds() - cpuBefore;
            buffer.queued = false;
            buffer.done = true;
            buffer.sequence = sequence;
            timespec monotonic{};
            clock_gettime(CLOCK_MONOTONIC, &monotonic);
            buffer.timestamp.tv_sec = monotonic.tv_sec;
            buffer.timestamp.tv_usec = monotonic.tv_nsec / 1000;
            doneOrder.push_back(index);
        }
        // With no buffer queued the frame is lost, as in the driver; its number is skipped.
        ++sequence;
        ++produced;
        nextDue += step;
    }
}

struct SimulatedKernel::Impl : KernelSeam, std::enable_shared_from_this<SimulatedKernel::Impl> {
    struct Node {
        std::shared_ptr<SimulatedCamera::Impl> camera;  // null for a metadata-only node
        bool metadata = false;
        std::string name;
    };
    struct OpenFile {
        int node = -1;
        std::shared_ptr<SimulatedCamera::Impl> camera;
        bool metadata = false;
        int generation = 0;
        bool nonBlocking = true;
    };
    struct Mapping {
        std::shared_ptr<SimulatedCamera::Impl> camera;
        std::shared_ptr<std::vector<std::uint8_t>> memory;
        int count = 0;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    fs::path tempFolder;
    fs::path root;
    std::vector<std::unique_ptr<SimulatedCamera>> cameras;
    std::map<int, Node> nodes;
    std::map<int, OpenFile> files;
    std::map<void*, Mapping> mappings;
    int nextFd = kFirstFd;
    int nextNode = 0;

    // Input devices and wake-up counters (the InputEventSeam side).
    struct InputFile {
        std::shared_ptr<SimulatedCamera::Impl> camera;
        int generation = 0;
        bool nonBlocking = true;
        std::deque<input_event> events;
    };
    struct Counter {
        std::uint64_t value = 0;
        bool nonBlocking = true;
    };
    std::map<int, InputFile> inputFiles;
    std::map<int, Counter> counters;
    std::shared_ptr<InputEventSeam> inputSide;
    std::shared_ptr<InputEventSeam> previousInputSeam;
    void queueButton(SimulatedCamera::Impl& camera, int value);

    bool installed = false;
    std::shared_ptr<KernelSeam> previousSeam;
    std::string previousRoot;

    // Sysfs.
    void makeCameraTree(SimulatedCamera::Impl& camera);
    void makeVideoNodeFolder(const fs::path& parent, int node, const std::string& name, int index);
    void removeCameraTree(SimulatedCamera::Impl& camera);
    void inject(const std::string& action, int node) {
        if (installed && node >= 0) injectHotPlugEvent(action, "video" + std::to_string(node));
    }

    // The seam.
    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) override;
    int munmap(void* address, std::size_t length) override;
    int poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) override;

    int cameraIoctl(std::unique_lock<std::mutex>& lock, int fd, OpenFile& file, unsigned long request, void* arg);
    static int fail(int error) {
        errno = error;
        return -1;
    }
    static bool isDead(const OpenFile& file) {
        return file.camera && (!file.camera->plugged || file.camera->generation != file.generation);
    }
};

void SimulatedKernel::Impl::makeVideoNodeFolder(const fs::path& parent, int node, const std::string& name, int index) {
    const std::string kernelName = "video" + std::to_string(node);
    const fs::path folder = parent / "video4linux" / kernelName;
    fs::create_directories(folder);
    writeAttribute(folder / "name", name);
    writeAttribute(folder / "index", std::to_string(index));
    writeAttribute(folder / "dev", "81:" + std::to_string(node));
    writeAttribute(folder / "uevent", "MAJOR=81\nMINOR=" + std::to_string(node) + "\nDEVNAME=" + kernelName);
    std::error_code error;
    fs::create_symlink(parent, folder / "device", error);
    fs::create_directories(root / "class" / "video4linux");
    fs::remove(root / "class" / "video4linux" / kernelName, error);
    fs::create_symlink(folder, root / "class" / "video4linux" / kernelName, error);
}

void SimulatedKernel::Impl::makeCameraTree(SimulatedCamera::Impl& camera) {
    const CameraSpec& spec = camera.spec;
    if (spec.devpath.empty()) {
        camera.usbFolder.clear();
        camera.topFolder = root / "devices" / "platform" / ("simcam." + std::to_string(camera.node));
        camera.interfaceFolder = camera.topFolder;
        fs::create_directories(camera.topFolder);
        writeAttribute(camera.topFolder / "modalias", "platform:simcam");
    } else {
        const std::string ports = portsOf(spec.devpath);
        const std::string usbName = std::to_string(spec.busnum) + "-" + ports;
        camera.usbFolder = root / "devices" / "pci0000:00" / "0000:00:14.0" / ("usb" + std::to_string(spec.busnum)) / usbName;
        camera.topFolder = camera.usbFolder;
        fs::create_directories(camera.usbFolder);
        writeAttribute(camera.usbFolder / "busnum", std::to_string(spec.busnum));
        writeAttribute(camera.usbFolder / "devpath", ports);
        writeAttribute(camera.usbFolder / "idVendor", hex4(spec.vid));
        writeAttribute(camera.usbFolder / "idProduct", hex4(spec.pid));
        writeAttribute(camera.usbFolder / "product", spec.name);
        writeAttribute(camera.usbFolder / "speed", "480");
        writeAttribute(camera.usbFolder / "bNumConfigurations", "1");
        // The raw descriptors, and one folder per interface with its endpoints, as the USB core
        // shows them; the driver hangs its video nodes and button input device below the first
        // video-control interface.
        const std::vector<std::uint8_t> configuration =
            spec.configurationDescriptor.empty() ? buildConfigurationDescriptor(spec) : spec.configurationDescriptor;
        std::vector<std::uint8_t> raw = deviceDescriptor(spec);
        raw.insert(raw.end(), configuration.begin(), configuration.end());
        {
            std::ofstream out(camera.usbFolder / "descriptors", std::ios::binary);
            out.write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
        }
        auto interfaces = interfacesOf(configuration);
        const DescribedInterface* control = nullptr;
        for (const auto& interface : interfaces)
            if (interface.cls == 14 && interface.subclass == 1 && !control) control = &interface;
        if (!control) interfaces.insert(interfaces.begin(), DescribedInterface{0, 14, 1, 0, {}});
        for (const auto& interface : interfaces) {
            const fs::path folder = camera.usbFolder / (usbName + ":1." + std::to_string(interface.number));
            fs::create_directories(folder);
            writeAttribute(folder / "bInterfaceNumber", hex2(interface.number));
            writeAttribute(folder / "bInterfaceClass", hex2(interface.cls));
            writeAttribute(folder / "bInterfaceSubClass", hex2(interface.subclass));
            writeAttribute(folder / "bInterfaceProtocol", hex2(interface.protocol));
            writeAttribute(folder / "bAlternateSetting", " 0");
            writeAttribute(folder / "bNumEndpoints", hex2(unsigned(interface.endpoints.size())));
            for (const auto& endpoint : interface.endpoints) {
                const fs::path ep = folder / ("ep_" + hex2(endpoint.address));
                fs::create_directories(ep);
                writeAttribute(ep / "bEndpointAddress", hex2(endpoint.address));
                writeAttribute(ep / "bmAttributes", hex2(endpoint.attributes));
                writeAttribute(ep / "wMaxPacketSize", hex4(endpoint.maxPacketSize));
                writeAttribute(ep / "bInterval", hex2(endpoint.interval));
                writeAttribute(ep / "direction", (endpoint.address & 0x80) ? "in" : "out");
            }
        }
        control = nullptr;
        for (const auto& interface : interfaces)
            if (interface.cls == 14 && interface.subclass == 1 && !control) control = &interface;
        camera.interfaceFolder = camera.usbFolder / (usbName + ":1." + std::to_string(control->number));
        camera.inputDevice = false;
        for (const auto& endpoint : control->endpoints)
            if ((endpoint.address & 0x80) && (endpoint.attributes & 3) == 3) camera.inputDevice = true;
        if (camera.inputDevice) {
            const std::string number = std::to_string(camera.node);
            const fs::path input = camera.interfaceFolder / "input" / ("input" + number);
            fs::create_directories(input / ("event" + number));
            writeAttribute(input / "name", spec.name);
            writeAttribute(input / "phys", "usb-0000:00:14.0-" + ports + "/button");
            writeAttribute(input / ("event" + number) / "dev", "13:" + std::to_string(64 + camera.node));
        }
        fs::create_directories(root / "bus" / "usb" / "devices");
        std::error_code error;
        fs::remove(root / "bus" / "usb" / "devices" / usbName, error);
        fs::create_symlink(camera.usbFolder, root / "bus" / "usb" / "devices" / usbName, error);
    }
    makeVideoNodeFolder(camera.interfaceFolder, camera.node, spec.name, 0);
    if (camera.metaNode >= 0) makeVideoNodeFolder(camera.interfaceFolder, camera.metaNode, spec.name, 1);
}

void SimulatedKernel::Impl::removeCameraTree(SimulatedCamera::Impl& camera) {
    std::error_code error;
    fs::remove(root / "class" / "video4linux" / ("video" + std::to_string(camera.node)), error);
    if (camera.metaNode >= 0) fs::remove(root / "class" / "video4linux" / ("video" + std::to_string(camera.metaNode)), error);
    if (!camera.usbFolder.empty()) fs::remove(root / "bus" / "usb" / "devices" / camera.usbFolder.filename(), error);
    fs::remove_all(camera.topFolder, error);
}

int SimulatedKernel::Impl::open(const char* path, int flags) {
    const std::string text = path ? path : "";
    constexpr const char* prefix = "/dev/video";
    if (text.rfind(prefix, 0) != 0) return fail(ENOENT);
    char* end = nullptr;
    const long node = std::strtol(text.c_str() + std::strlen(prefix), &end, 10);
    if (*end != '\0') return fail(ENOENT);
    std::lock_guard lock(mutex);
    auto found = nodes.find(int(node));
    if (found == nodes.end() || (found->second.camera && !found->second.camera->plugged)) return fail(ENOENT);
    OpenFile file;
    file.node = int(node);
    file.camera = found->second.camera;
    file.metadata = found->second.metadata;
    file.generation = file.camera ? file.camera->generation : 0;
    file.nonBlocking = (flags & O_NONBLOCK) != 0;
    const int fd = nextFd++;
    files.emplace(fd, std::move(file));
    return fd;
}

int SimulatedKernel::Impl::close(int fd) {
    std::lock_guard lock(mutex);
    auto found = files.find(fd);
    if (found == files.end()) return fail(EBADF);
    auto& camera = found->second.camera;
    if (camera && camera->ownerFd == fd && !isDead(found->second)) {
        camera->stopStreaming();
        camera->buffers.clear();  // mapped memory stays alive through the mappings
        camera->ownerFd = -1;
    }
    files.erase(found);
    changed.notify_all();
    return 0;
}

int SimulatedKernel::Impl::ioctl(int fd, unsigned long request, void* arg) {
    std::unique_lock lock(mutex);
    auto found = files.find(fd);
    if (found == files.end()) return fail(EBADF);
    OpenFile& file = found->second;
    if (isDead(file)) return fail(ENODEV);
    if (!arg) return fail(EFAULT);
    if (request == VIDIOC_QUERYCAP) {
        auto* caps = static_cast<v4l2_capability*>(arg);
        std::memset(caps, 0, sizeof *caps);
        const std::string name = file.camera ? file.camera->spec.name : nodes[file.node].name;
        copyText(caps->driver, sizeof caps->driver, "uvcvideo");
        copyText(caps->card, sizeof caps->card, name);
        std::string bus = "platform:simcam";
        if (file.camera && !file.camera->spec.devpath.empty()) bus = "usb-0000:00:14.0-" + portsOf(file.camera->spec.devpath);
        copyText(caps->bus_info, sizeof caps->bus_info, bus);
        caps->version = 0x00060100;
        caps->device_caps = file.metadata ? (V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING)
                                          : (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT);
        caps->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING |
                             V4L2_CAP_EXT_PIX_FORMAT | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    if (file.metadata || !file.camera) {
        if (request == VIDIOC_ENUM_FMT || request == VIDIOC_G_FMT || request == VIDIOC_S_FMT ||
            request == VIDIOC_REQBUFS)
            return fail(EINVAL);
        return fail(ENOTTY);
    }
    return cameraIoctl(lock, fd, file, request, arg);
}

int SimulatedKernel::Impl::cameraIoctl(std::unique_lock<std::mutex>& lock, int fd, OpenFile& file,
                                       unsigned long request, void* arg) {
    SimulatedCamera::Impl& camera = *file.camera;
    auto findFormat = [&](std::uint32_t pixelFormat) -> const SimFormat* {
        for (const auto& format : camera.spec.formats)
            if (format.v4l2PixelFormat == pixelFormat) return &format;
        return nullptr;
    };
    auto describe = [&](v4l2_format& format) {
        format.fmt.pix.pixelformat = camera.pixelFormat;
        format.fmt.pix.width = std::uint32_t(camera.width);
        format.fmt.pix.height = std::uint32_t(camera.height);
        format.fmt.pix.field = V4L2_FIELD_NONE;
        format.fmt.pix.bytesperline = bytesPerLine(camera.pixelFormat, camera.width);
        format.fmt.pix.sizeimage = imageSize(camera.pixelFormat, camera.width, camera.height);
        format.fmt.pix.colorspace = isCompressed(camera.pixelFormat) ? V4L2_COLORSPACE_JPEG : V4L2_COLORSPACE_SRGB;
    };
    auto ownsBuffers = [&] { return camera.ownerFd == fd; };

    switch (request) {
        case VIDIOC_ENUM_FMT: {
            auto* description = static_cast<v4l2_fmtdesc*>(arg);
            if (description->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || description->index >= camera.spec.formats.size())
                return fail(EINVAL);
            const SimFormat& format = camera.spec.formats[description->index];
            const std::uint32_t index = description->index;
            std::memset(description, 0, sizeof *description);
            description->index = index;
            description->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            description->pixelformat = format.v4l2PixelFormat;
            description->flags = isCompressed(format.v4l2PixelFormat) ? V4L2_FMT_FLAG_COMPRESSED : 0;
            copyText(description->description, sizeof description->description, format.description);
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* size = static_cast<v4l2_frmsizeenum*>(arg);
            const SimFormat* format = findFormat(size->pixel_format);
            if (!format || size->index >= format->sizes.size()) return fail(EINVAL);
            size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size->discrete.width = std::uint32_t(format->sizes[size->index].first);
            size->discrete.height = std::uint32_t(format->sizes[size->index].second);
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* interval = static_cast<v4l2_frmivalenum*>(arg);
            if (!findFormat(interval->pixel_format) || interval->index != 0) return fail(EINVAL);
            interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            interval->discrete.numerator = 1000;
            interval->discrete.denominator = std::uint32_t(camera.spec.fps * 1000);
            return 0;
        }
        case VIDIOC_G_FMT: {
            auto* format = static_cast<v4l2_format*>(arg);
            if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
            describe(*format);
            return 0;
        }
        case VIDIOC_TRY_FMT:
        case VIDIOC_S_FMT: {
            auto* format = static_cast<v4l2_format*>(arg);
            if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
            if (request == VIDIOC_S_FMT && (camera.busy || !camera.buffers.empty())) return fail(EBUSY);
            const SimFormat* chosen = findFormat(format->fmt.pix.pixelformat);
            if (!chosen && !camera.spec.formats.empty()) chosen = &camera.spec.formats[0];
            if (!chosen || chosen->sizes.empty()) return fail(EINVAL);
            std::pair<int, int> size = chosen->sizes[0];
            for (const auto& candidate : chosen->sizes) {
                if (candidate.first == int(format->fmt.pix.width) && candidate.second == int(format->fmt.pix.height)) {
                    size = candidate;
                    break;
                }
            }
            if (request == VIDIOC_S_FMT) {
                camera.pixelFormat = chosen->v4l2PixelFormat;
                camera.width = size.first;
                camera.height = size.second;
                describe(*format);
            } else {
                const auto saved = std::tuple(camera.pixelFormat, camera.width, camera.height);
                camera.pixelFormat = chosen->v4l2PixelFormat;
                camera.width = size.first;
                camera.height = size.second;
                describe(*format);
                std::tie(camera.pixelFormat, camera.width, camera.height) = saved;
            }
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* request_ = static_cast<v4l2_requestbuffers*>(arg);
            if (request_->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || request_->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
            if (camera.busy) return fail(EBUSY);
            if (camera.ownerFd >= 0 && !ownsBuffers()) return fail(EBUSY);
            if (request_->count == 0) {
                for (const auto& [address, mapping] : mappings) {
                    for (const auto& buffer : camera.buffers)
                        if (mapping.memory == buffer.memory) return fail(EBUSY);
                }
                camera.stopStreaming();
                camera.buffers.clear();
                camera.ownerFd = -1;
                return 0;
            }
            if (camera.streaming || !camera.buffers.empty()) return fail(EBUSY);
            const std::uint32_t count = std::clamp(request_->count, kMinBuffers, kMaxBuffers);
            const std::size_t length = imageSize(camera.pixelFormat, camera.width, camera.height);
            camera.buffers.resize(count);
            for (auto& buffer : camera.buffers) buffer.memory = std::make_shared<std::vector<std::uint8_t>>(length);
            camera.ownerFd = fd;
            request_->count = count;
            return 0;
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_DQBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(arg);
            if (buffer->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
            if (!ownsBuffers()) return fail(camera.ownerFd >= 0 ? EBUSY : EINVAL);
            if (request == VIDIOC_DQBUF) {
                if (!camera.streaming) return fail(EINVAL);
                for (;;) {
                    camera.produceDueFrames(Clock::now());
                    if (!camera.doneOrder.empty()) break;
                    if (file.nonBlocking) return fail(EAGAIN);
                    changed.wait_until(lock, camera.paused ? Clock::now() + std::chrono::milliseconds(50) : camera.nextDue);
                    if (isDead(file)) return fail(ENODEV);
                    if (!camera.streaming) return fail(EINVAL);
                }
                const std::uint32_t index = camera.doneOrder.front();
                camera.doneOrder.pop_front();
                SimBuffer& done = camera.buffers[index];
                done.done = false;
                std::memset(buffer, 0, sizeof *buffer);
                buffer->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                buffer->memory = V4L2_MEMORY_MMAP;
                buffer->index = index;
                buffer->bytesused = done.bytesused;
                buffer->length = std::uint32_t(done.memory->size());
                buffer->m.offset = index * kOffsetStep;
                buffer->sequence = done.sequence;
                buffer->timestamp = done.timestamp;
                buffer->field = V4L2_FIELD_NONE;
                buffer->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
                return 0;
            }
            if (buffer->index >= camera.buffers.size()) return fail(EINVAL);
            SimBuffer& target = camera.buffers[buffer->index];
            if (request == VIDIOC_QBUF) {
                if (target.queued || target.done) return fail(EINVAL);
                target.queued = true;
                camera.queuedOrder.push_back(buffer->index);
                changed.notify_all();
            }
            buffer->length = std::uint32_t(target.memory->size());
            buffer->m.offset = buffer->index * kOffsetStep;
            buffer->flags = (target.queued ? V4L2_BUF_FLAG_QUEUED : 0) | (target.done ? V4L2_BUF_FLAG_DONE : 0);
            return 0;
        }
        case VIDIOC_STREAMON: {
            if (camera.busy) return fail(EBUSY);
            if (!ownsBuffers() || camera.buffers.empty()) return fail(EINVAL);
            if (!camera.streaming) {
                camera.streaming = true;
                camera.sequence = 0;
                camera.produced = 0;
                camera.nextDue = Clock::now() + camera.period();
                changed.notify_all();
            }
            return 0;
        }
        case VIDIOC_STREAMOFF: {
            if (!ownsBuffers()) return fail(camera.ownerFd >= 0 ? EBUSY : EINVAL);
            camera.stopStreaming();
            changed.notify_all();
            return 0;
        }
        case VIDIOC_QUERYCTRL: {
            auto* query = static_cast<v4l2_queryctrl*>(arg);
            const bool next = query->id & V4L2_CTRL_FLAG_NEXT_CTRL;
            const std::uint32_t id = query->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
            const SimControl* match = nullptr;
            for (const auto& control : camera.spec.controls) {
                if (next ? control.id > id && (!match || control.id < match->id) : control.id == id) {
                    match = &control;
                    if (!next) break;
                }
            }
            if (!match) return fail(EINVAL);
            if (!next && match->error) return fail(match->error);
            std::memset(query, 0, sizeof *query);
            query->id = match->id;
            query->type = V4L2_CTRL_TYPE_INTEGER;
            copyText(query->name, sizeof query->name, match->name);
            query->minimum = match->minimum;
            query->maximum = match->maximum;
            query->step = match->step;
            query->default_value = match->defaultValue;
            return 0;
        }
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL: {
            auto* control = static_cast<v4l2_control*>(arg);
            if (camera.controlFailure) return fail(camera.controlFailure);
            for (auto& known : camera.spec.controls) {
                if (known.id != control->id) continue;
                if (known.error) return fail(known.error);
                if (request == VIDIOC_G_CTRL) {
                    control->value = known.value;
                } else {
                    if (control->value < known.minimum || control->value > known.maximum) return fail(ERANGE);
                    known.value = control->value;
                }
                return 0;
            }
            return fail(EINVAL);
        }
        default:
            return fail(ENOTTY);
    }
}

void* SimulatedKernel::Impl::mmap(void*, std::size_t length, int, int, int fd, off_t offset) {
    std::lock_guard lock(mutex);
    auto found = files.find(fd);
    if (found == files.end()) {
        errno = EBADF;
        return MAP_FAILED;
    }
    OpenFile& file = found->second;
    if (isDead(file)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    if (!file.camera || file.camera->ownerFd != fd || offset % kOffsetStep != 0 ||
        std::size_t(offset / kOffsetStep) >= file.camera->buffers.size()) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    auto& memory = file.camera->buffers[std::size_t(offset / kOffsetStep)].memory;
    if (length == 0 || length > memory->size()) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void* address = memory->data();
    Mapping& mapping = mappings[address];
    mapping.camera = file.camera;
    mapping.memory = memory;
    ++mapping.count;
    return address;
}

int SimulatedKernel::Impl::munmap(void* address, std::size_t) {
    std::lock_guard lock(mutex);
    auto found = mappings.find(address);
    if (found == mappings.end()) return fail(EINVAL);
    if (--found->second.count == 0) mappings.erase(found);
    return 0;
}

int SimulatedKernel::Impl::poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) {
    std::unique_lock lock(mutex);
    const auto start = Clock::now();
    const bool forever = timeoutMilliseconds < 0;
    const auto deadline = start + std::chrono::milliseconds(forever ? 0 : timeoutMilliseconds);
    for (;;) {
        const auto now = Clock::now();
        int ready = 0;
        Clock::time_point wakeAt = forever ? now + std::chrono::hours(1) : deadline;
        for (nfds_t i = 0; i < count; ++i) {
            pollfd& watch = fds[i];
            watch.revents = 0;
            auto found = files.find(watch.fd);
            if (found == files.end()) {
                watch.revents = POLLNVAL;
            } else if (isDead(found->second)) {
                watch.revents = POLLERR | POLLHUP;
            } else if (found->second.camera && found->second.camera->ownerFd == watch.fd) {
                SimulatedCamera::Impl& camera = *found->second.camera;
                if (!camera.streaming) {
                    watch.revents = POLLERR;
                } else {
                    camera.produceDueFrames(now);
                    if (!camera.doneOrder.empty()) {
                        watch.revents = short(watch.events & (POLLIN | POLLRDNORM));
                    } else if (!camera.paused) {
                        wakeAt = std::min(wakeAt, camera.nextDue);
                    }
                }
            } else {
                watch.revents = POLLERR;  // not streaming from this file
            }
            if (watch.revents) ++ready;
        }
        if (ready > 0 || (!forever && now >= deadline)) return ready;
        changed.wait_until(lock, wakeAt);
    }
}

// The input-device side of the simulated kernel: the button's evdev nodes and eventfd counters.
class SimulatedInputSeam final : public InputEventSeam {
public:
    // Holds the kernel weakly: a seam that outlives its kernel answers EBADF.
    explicit SimulatedInputSeam(std::weak_ptr<SimulatedKernel::Impl> kernel) : kernel_(std::move(kernel)) {}

    int open(const char* path, int flags) override {
        const auto kernel = kernel_.lock();
        if (!kernel) return fail(EBADF);
        const std::string text = path ? path : "";
        constexpr const char* prefix = "/dev/input/event";
        if (text.rfind(prefix, 0) != 0) return fail(ENOENT);
        char* end = nullptr;
        const long number = std::strtol(text.c_str() + std::strlen(prefix), &end, 10);
        if (*end != '\0' || end == text.c_str() + std::strlen(prefix)) return fail(ENOENT);
        std::lock_guard lock(kernel->mutex);
        auto node = kernel->nodes.find(int(number));
        if (node != kernel->nodes.end() && node->second.camera && !node->second.metadata) {
            auto& camera = *node->second.camera;
            if (!camera.plugged || !camera.inputDevice) return fail(ENOENT);
            if (camera.inputAccessDenied) return fail(EACCES);
            SimulatedKernel::Impl::InputFile file;
            file.camera = node->second.camera;
            file.generation = camera.generation;
            file.nonBlocking = (flags & O_NONBLOCK) != 0;
            const int fd = kernel->nextFd++;
            kernel->inputFiles.emplace(fd, std::move(file));
            return fd;
        }
        return fail(ENOENT);
    }

    int close(int fd) override {
        const auto kernel = kernel_.lock();
        if (!kernel) return fail(EBADF);
        std::lock_guard lock(kernel->mutex);
        if (kernel->inputFiles.erase(fd) == 0 && kernel->counters.erase(fd) == 0) return fail(EBADF);
        kernel->changed.notify_all();
        return 0;
    }

    ssize_t read(int fd, void* buffer, std::size_t size) override {
        const auto kernel = kernel_.lock();
        if (!kernel) return fail(EBADF);
        std::unique_lock lock(kernel->mutex);
        if (auto counter = kernel->counters.find(fd); counter != kernel->counters.end()) {
            if (size < sizeof(std::uint64_t)) return fail(EINVAL);
            while (counter->second.value == 0) {
                if (counter->second.nonBlocking) return fail(EAGAIN);
                kernel->changed.wait(lock);
                counter = kernel->counters.find(fd);
                if (counter == kernel->counters.end()) return fail(EBADF);
            }
            std::memcpy(buffer, &counter->second.value, sizeof(std::uint64_t));
            counter->second.value = 0;
            return ssize_t(sizeof(std::uint64_t));
        }
        for (;;) {
            auto found = kernel->inputFiles.find(fd);
            if (found == kernel->inputFiles.end()) return fail(EBADF);
            auto& file = found->second;
            if (isDead(file)) return fail(ENODEV);
            if (size < sizeof(input_event)) return fail(EINVAL);
            if (!file.events.empty()) {
                const std::size_t count = std::min(size / sizeof(input_event), file.events.size());
                auto* target = static_cast<input_event*>(buffer);
                for (std::size_t i = 0; i < count; ++i) {
                    target[i] = file.events.front();
                    file.events.pop_front();
                }
                kernel->changed.notify_all();
                return ssize_t(count * sizeof(input_event));
            }
            if (file.nonBlocking) return fail(EAGAIN);
            kernel->changed.wait(lock);
        }
    }

    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        const auto kernel = kernel_.lock();
        if (!kernel) return fail(EBADF);
        std::lock_guard lock(kernel->mutex);
        auto counter = kernel->counters.find(fd);
        if (counter == kernel->counters.end()) return fail(kernel->inputFiles.count(fd) ? EINVAL : EBADF);
        if (size < sizeof(std::uint64_t)) return fail(EINVAL);
        std::uint64_t add = 0;
        std::memcpy(&add, buffer, sizeof add);
        counter->second.value += add;
        kernel->changed.notify_all();
        return ssize_t(sizeof(std::uint64_t));
    }

    int poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) override {
        const auto kernel = kernel_.lock();
        if (!kernel) return fail(EBADF);
        std::unique_lock lock(kernel->mutex);
        const bool forever = timeoutMilliseconds < 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMilliseconds);
        for (;;) {
            int ready = 0;
            for (nfds_t i = 0; i < count; ++i) {
                pollfd& watch = fds[i];
                watch.revents = 0;
                if (watch.fd < 0) continue;
                if (auto counter = kernel->counters.find(watch.fd); counter != kernel->counters.end()) {
                    if (counter->second.value > 0) watch.revents = short(watch.events & POLLIN);
                } else if (auto file = kernel->inputFiles.find(watch.fd); file != kernel->inputFiles.end()) {
                    if (isDead(file->second))
                        watch.revents = POLLERR | POLLHUP;
                    else if (!file->second.events.empty())
                        watch.revents = short(watch.events & (POLLIN | POLLRDNORM));
                } else {
                    watch.revents = POLLNVAL;
                }
                if (watch.revents) ++ready;
            }
            if (ready > 0 || (!forever && Clock::now() >= deadline)) return ready;
            if (forever)
                kernel->changed.wait(lock);
            else
                kernel->changed.wait_until(lock, deadline);
        }
    }

    int eventfd(unsigned initialValue, int flags) override {
        const auto kernel = kernel_.lock();
        if (!kernel) return fail(EBADF);
        std::lock_guard lock(kernel->mutex);
        const int fd = kernel->nextFd++;
        kernel->counters[fd] = SimulatedKernel::Impl::Counter{initialValue, (flags & EFD_NONBLOCK) != 0};
        return fd;
    }

private:
    static int fail(int error) {
        errno = error;
        return -1;
    }
    static bool isDead(const SimulatedKernel::Impl::InputFile& file) {
        return !file.camera->plugged || file.camera->generation != file.generation;
    }
    std::weak_ptr<SimulatedKernel::Impl> kernel_;
};

void SimulatedKernel::Impl::queueButton(SimulatedCamera::Impl& camera, int value) {
    timeval now{};
    gettimeofday(&now, nullptr);
    input_event key{};
    key.input_event_sec = now.tv_sec;
    key.input_event_usec = now.tv_usec;
    key.type = EV_KEY;
    key.code = KEY_CAMERA;
    key.value = value;
    input_event sync = key;
    sync.type = EV_SYN;
    sync.code = SYN_REPORT;
    sync.value = 0;
    for (auto& [fd, file] : inputFiles) {
        if (file.camera.get() != &camera || !camera.plugged || file.generation != camera.generation) continue;
        file.events.push_back(key);
        file.events.push_back(sync);
    }
    changed.notify_all();
}

SimulatedCamera::SimulatedCamera(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

SimulatedCamera::~SimulatedCamera() = default;

void SimulatedCamera::unplug() {
    auto& kernel = *impl_->kernel;
    {
        std::lock_guard lock(kernel.mutex);
        if (!impl_->plugged) return;
        impl_->plugged = false;
        ++impl_->generation;
        impl_->stopStreaming();
        impl_->buffers.clear();
        impl_->ownerFd = -1;
        kernel.removeCameraTree(*impl_);
        kernel.changed.notify_all();
    }
    kernel.inject("remove", impl_->node);
    kernel.inject("remove", impl_->metaNode);
}

void SimulatedCamera::replug() {
    auto& kernel = *impl_->kernel;
    {
        std::lock_guard lock(kernel.mutex);
        if (impl_->plugged) return;
        impl_->resetFormat();
        impl_->busy = false;
        impl_->paused = false;
        kernel.makeCameraTree(*impl_);
        impl_->plugged = true;
    }
    kernel.inject("add", impl_->node);
    kernel.inject("add", impl_->metaNode);
}

bool SimulatedCamera::isPlugged() const {
    std::lock_guard lock(impl_->kernel->mutex);
    return impl_->plugged;
}

void SimulatedCamera::setBusy(bool busy) {
    std::lock_guard lock(impl_->kernel->mutex);
    impl_->busy = busy;
}

void SimulatedCamera::injectCorruptFrame() {
    std::lock_guard lock(impl_->kernel->mutex);
    impl_->corruptPending = true;
}

void SimulatedCamera::setPaused(bool paused) {
    std::lock_guard lock(impl_->kernel->mutex);
    impl_->paused = paused;
    impl_->kernel->changed.notify_all();
}

int SimulatedCamera::nodeNumber() const { return impl_->node; }
int SimulatedCamera::metadataNodeNumber() const { return impl_->metaNode; }
std::string SimulatedCamera::devicePath() const { return "/dev/video" + std::to_string(impl_->node); }
std::string SimulatedCamera::sysfsUsbDeviceFolder() const { return impl_->usbFolder.string(); }
std::string SimulatedCamera::sysfsInterfaceFolder() const {
    return impl_->usbFolder.empty() ? std::string() : impl_->interfaceFolder.string();
}
const CameraSpec& SimulatedCamera::spec() const { return impl_->spec; }

std::uint64_t SimulatedCamera::pictureCpuNanoseconds() const {
    std::lock_guard lock(impl_->kernel->mutex);
    return impl_->pictureCpuNanoseconds;
}

std::uint64_t SimulatedCamera::framesProduced() const {
    std::lock_guard lock(impl_->kernel->mutex);
    return impl_->produced;
}

int SimulatedCamera::openFileCount() const {
    std::lock_guard lock(impl_->kernel->mutex);
    int count = 0;
    for (const auto& [fd, file] : impl_->kernel->files)
        if (file.camera == impl_) ++count;
    return count;
}

int SimulatedCamera::mappedBufferCount() const {
    std::lock_guard lock(impl_->kernel->mutex);
    int count = 0;
    for (const auto& [address, mapping] : impl_->kernel->mappings)
        if (mapping.camera == impl_) count += mapping.count;
    return count;
}

bool SimulatedCamera::isStreaming() const {
    std::lock_guard lock(impl_->kernel->mutex);
    return impl_->streaming;
}

std::optional<std::int32_t> SimulatedCamera::controlValue(std::uint32_t id) const {
    std::lock_guard lock(impl_->kernel->mutex);
    for (const auto& control : impl_->spec.controls)
        if (control.id == id) return control.value;
    return std::nullopt;
}

void SimulatedCamera::setControlFailure(int error) {
    std::lock_guard lock(impl_->kernel->mutex);
    impl_->controlFailure = error;
}

void SimulatedCamera::setControlError(std::uint32_t id, int error) {
    std::lock_guard lock(impl_->kernel->mutex);
    for (auto& control : impl_->spec.controls)
        if (control.id == id) control.error = error;
}

std::string SimulatedCamera::inputDevicePath() const {
    std::lock_guard lock(impl_->kernel->mutex);
    return impl_->inputDevice ? "/dev/input/event" + std::to_string(impl_->node) : std::string();
}

void SimulatedCamera::pressButton() {
    std::lock_guard lock(impl_->kernel->mutex);
    impl_->kernel->queueButton(*impl_, 1);
}

void SimulatedCamera::releaseButton() {
    std::lock_guard lock(impl_->kernel->mutex);
    impl_->kernel->queueButton(*impl_, 0);
}

std::size_t SimulatedCamera::unreadInputEventCount() const {
    std::lock_guard lock(impl_->kernel->mutex);
    std::size_t count = 0;
    for (const auto& [fd, file] : impl_->kernel->inputFiles)
        if (file.camera == impl_) count += file.events.size();
    return count;
}

void SimulatedCamera::setInputAccessDenied(bool denied) {
    std::lock_guard lock(impl_->kernel->mutex);
    impl_->inputAccessDenied = denied;
}

int SimulatedCamera::openInputFileCount() const {
    std::lock_guard lock(impl_->kernel->mutex);
    int count = 0;
    for (const auto& [fd, file] : impl_->kernel->inputFiles)
        if (file.camera == impl_) ++count;
    return count;
}

SimulatedKernel::SimulatedKernel() : impl_(std::make_shared<Impl>()) {
    char pattern[] = "/tmp/lumetra-sim-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    impl_->tempFolder = made ? fs::path(made) : fs::temp_directory_path() / "lumetra-sim";
    impl_->root = impl_->tempFolder / "sys";
    fs::create_directories(impl_->root / "class" / "video4linux");
    fs::create_directories(impl_->root / "bus" / "usb" / "devices");
}

SimulatedKernel::~SimulatedKernel() {
    uninstall();
    std::error_code error;
    fs::remove_all(impl_->tempFolder, error);
}

SimulatedCamera& SimulatedKernel::addCamera(CameraSpec spec) {
    auto camera = std::make_shared<SimulatedCamera::Impl>();
    camera->spec = std::move(spec);
    camera->kernel = impl_.get();
    {
        std::lock_guard lock(impl_->mutex);
        camera->node = impl_->nextNode++;
        camera->metaNode = camera->spec.withMetadataNode ? impl_->nextNode++ : -1;
        camera->resetFormat();
        impl_->nodes[camera->node] = Impl::Node{camera, false, camera->spec.name};
        if (camera->metaNode >= 0) impl_->nodes[camera->metaNode] = Impl::Node{camera, true, camera->spec.name};
        impl_->makeCameraTree(*camera);
        impl_->cameras.push_back(std::make_unique<SimulatedCamera>(camera));
    }
    impl_->inject("add", camera->node);
    impl_->inject("add", camera->metaNode);
    return *impl_->cameras.back();
}

int SimulatedKernel::addMetadataOnlyNode(const std::string& name) {
    int node;
    {
        std::lock_guard lock(impl_->mutex);
        node = impl_->nextNode++;
        impl_->nodes[node] = Impl::Node{nullptr, true, name};
        impl_->makeVideoNodeFolder(impl_->root / "devices" / "virtual" / ("meta" + std::to_string(node)), node, name, 0);
    }
    impl_->inject("add", node);
    return node;
}

void SimulatedKernel::install() {
    if (impl_->installed) return;
    impl_->previousSeam = setKernelSeam(impl_);
    impl_->previousRoot = setSysfsRoot(impl_->root.string());
    if (!impl_->inputSide) impl_->inputSide = std::make_shared<SimulatedInputSeam>(impl_);
    impl_->previousInputSeam = setInputEventSeam(impl_->inputSide);
    setUdevMonitorEnabled(false);
    impl_->installed = true;
}

void SimulatedKernel::uninstall() {
    if (!impl_->installed) return;
    setKernelSeam(impl_->previousSeam);
    setSysfsRoot(impl_->previousRoot);
    setUdevMonitorEnabled(true);
    setInputEventSeam(impl_->previousInputSeam);
    impl_->previousInputSeam.reset();
    impl_->previousSeam.reset();
    impl_->installed = false;
}

bool SimulatedKernel::isInstalled() const { return impl_->installed; }
std::string SimulatedKernel::sysfsRoot() const { return impl_->root.string(); }
std::shared_ptr<KernelSeam> SimulatedKernel::seam() const { return impl_; }
std::shared_ptr<InputEventSeam> SimulatedKernel::inputSeam() const {
    if (!impl_->inputSide) impl_->inputSide = std::make_shared<SimulatedInputSeam>(impl_);
    return impl_->inputSide;
}

int SimulatedKernel::openFileCount() const {
    std::lock_guard lock(impl_->mutex);
    return int(impl_->files.size());
}

int SimulatedKernel::mappedBufferCount() const {
    std::lock_guard lock(impl_->mutex);
    int count = 0;
    for (const auto& [address, mapping] : impl_->mappings) count += mapping.count;
    return count;
}

}  // namespace platform::sim
