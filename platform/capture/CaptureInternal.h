// Pieces shared by the device, the session, the hot-plug monitor and the USB interface.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/capture/KernelSeam.h"

namespace platform {

// One open file of a video node, closed when the last holder lets go.
//
// The driver gives the stream to the open file that first sets a format or asks for buffers;
// every other open file of the node gets EBUSY for those until the owner closes it or gives its
// buffers back. So the configuration lock and the session that follows it share one open file:
// the session streams on the file that set the format.
struct OpenVideoNode {
    OpenVideoNode(std::shared_ptr<KernelSeam> seam, int fd) : seam(std::move(seam)), fd(fd) {}
    ~OpenVideoNode() {
        if (fd >= 0) seam->close(fd);
    }
    OpenVideoNode(const OpenVideoNode&) = delete;
    OpenVideoNode& operator=(const OpenVideoNode&) = delete;

    const std::shared_ptr<KernelSeam> seam;
    const int fd;
};

// The configuration lock of one device object and the open file it shares with a session.
struct CaptureDeviceState {
    std::mutex mutex;
    std::shared_ptr<KernelSeam> seam;
    // Held while locked.
    std::shared_ptr<OpenVideoNode> lockNode;
    int lockCount = 0;
    // The file that the lock and a running session of this device use, alive while either
    // holds it.
    std::weak_ptr<OpenVideoNode> node;
};

// The media subtype of a V4L2 pixel format (first character in the high byte).
std::uint32_t mediaSubTypeOfV4l2(std::uint32_t v4l2PixelFormat);
bool isCompressedMediaSubType(std::uint32_t mediaSubType);

// Opens a V4L2 node through the seam, read-write and non-blocking (again after EINTR).
int openVideoNode(KernelSeam& seam, const std::string& path);

// The node number of a kernel name such as "video3": "video" then decimal digits only, below
// 100000. Absent for any other name.
std::optional<int> videoNodeNumber(std::string_view kernelName);

}  // namespace platform
