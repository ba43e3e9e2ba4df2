// Pieces shared by the device, the session, the hot-plug monitor and the USB interface.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/capture/KernelSeam.h"

namespace platform {

// The configuration lock of one device object: an open file on its node, held while locked.
struct CaptureDeviceState {
    std::mutex mutex;
    std::shared_ptr<KernelSeam> seam;
    int lockFd = -1;
    int lockCount = 0;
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
