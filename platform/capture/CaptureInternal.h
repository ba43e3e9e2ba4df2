// Pieces shared by the device, the session and the hot-plug monitor.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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

// Opens a V4L2 node through the seam, read-write and non-blocking.
int openVideoNode(KernelSeam& seam, const std::string& path);

}  // namespace platform
