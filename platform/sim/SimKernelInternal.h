// Internal to the simulated kernel: the state of its cameras and of the kernel, shared by the
// files that simulate one thing each (SimV4l2Node.cpp the video nodes, SimSysfs.cpp the sysfs
// tree, SimInputDevice.cpp the button's input device, SimUdev.cpp the hot-plug events).
#pragma once

#include <linux/input.h>
#include <linux/videodev2.h>
#include <sys/time.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/sim/SimulatedKernel.h"

namespace platform::sim {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr std::uint32_t kMinBuffers = 2;
inline constexpr std::uint32_t kMaxBuffers = 16;
inline constexpr std::uint32_t kOffsetStep = 0x01000000;  // mmap offset of buffer i is i * kOffsetStep
inline constexpr int kMjpegQuality = 90;
inline constexpr int kFirstFd = 1000;

inline void copyText(std::uint8_t* target, std::size_t capacity, const std::string& text) {
    std::memset(target, 0, capacity);
    std::memcpy(target, text.data(), std::min(capacity - 1, text.size()));
}

inline void writeAttribute(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text << '\n';
}

inline std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", unsigned(value));
    return text;
}

// The port part of a devpath: "1-2.3" and "2.3" both give "2.3".
inline std::string portsOf(const std::string& devpath) {
    auto dash = devpath.find('-');
    return dash == std::string::npos ? devpath : devpath.substr(dash + 1);
}

inline bool isCompressed(std::uint32_t format) { return format == V4L2_PIX_FMT_MJPEG || format == V4L2_PIX_FMT_JPEG; }

inline std::uint32_t bytesPerLine(std::uint32_t format, int width) {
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

inline std::uint32_t imageSize(std::uint32_t format, int width, int height) {
    const std::uint32_t pixels = std::uint32_t(width) * std::uint32_t(height);
    switch (format) {
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_YUV420:
            return pixels * 3 / 2;
        default:
            return pixels * 2;
    }
}

inline std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x", value & 0xff);
    return text;
}

// The frame size the driver settles on when asked for width x height: of a list, the nearest
// size as the UVC driver measures it (the area the two do not share; the first on a tie); of a
// range, the asked size held inside it and rounded down to its steps. A format without sizes
// gives 0 x 0.
inline std::pair<int, int> settledSize(const SimFormat& format, int width, int height) {
    if (format.range) {
        const SimSizeRange& r = format.range.value();
        auto settle = [](int value, int minimum, int maximum, int step) {
            value = std::clamp(value, minimum, maximum);
            return step > 1 ? minimum + (value - minimum) / step * step : value;
        };
        return {settle(width, r.minWidth, r.maxWidth, r.continuous ? 1 : r.stepWidth),
                settle(height, r.minHeight, r.maxHeight, r.continuous ? 1 : r.stepHeight)};
    }
    std::pair<int, int> best{0, 0};
    long long bestDistance = -1;
    for (const auto& [w, h] : format.sizes) {
        const long long shared = (long long)std::min(w, width) * std::min(h, height);
        const long long distance = (long long)w * h + (long long)width * height - 2 * shared;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = {w, h};
        }
    }
    return best;
}

struct SimBuffer {
    std::shared_ptr<std::vector<std::uint8_t>> memory;
    bool queued = false;
    bool done = false;
    std::uint32_t bytesused = 0;
    bool error = false;  // dequeued with V4L2_BUF_FLAG_ERROR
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
    bool errorPending = false;
    std::uint32_t errorMissingBytes = 0;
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

    std::set<std::thread::id> ioctlThreads;  // every thread that made an ioctl on its nodes
    int ioctlsUnderway = 0;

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
        if (!spec.formats.empty() && (spec.formats[0].range || !spec.formats[0].sizes.empty())) {
            const auto& first = spec.formats[0];
            std::tie(width, height) = first.range ? settledSize(first, 640, 480) : first.sizes[0];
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
    // Flags the buffer just filled as the driver flags a damaged frame, when one is pending.
    void damage(SimBuffer& buffer);
    void produceDueFrames(Clock::time_point now);
};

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
    std::map<int, int> opensByNode;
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

    // Udev (SimUdev.cpp): hot-plug events of the nodes, heard by the capture layer's
    // notifications in place of the real udev monitor while the kernel is installed.
    void inject(const std::string& action, int node);
    void routeHotPlugEvents(bool toThisKernel);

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

// The input devices and wake-up counters of the kernel (SimInputDevice.cpp). Holds the kernel
// weakly: a seam that outlives its kernel answers EBADF.
std::shared_ptr<InputEventSeam> makeSimulatedInputSeam(std::weak_ptr<SimulatedKernel::Impl> kernel);

}  // namespace platform::sim
