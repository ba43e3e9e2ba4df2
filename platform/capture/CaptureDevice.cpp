#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/capture/Capture.h"
#include "platform/capture/FrameConverter.h"
#include "platform/capture/CaptureInternal.h"
#include "platform/capture/UsbIdentity.h"
#include "platform/foundation/System.h"

namespace platform {
namespace {

// Media subtypes that hold JPEG pictures.
constexpr std::uint32_t kCompressedSubTypes[] = {fourCharCode("dmb1"), fourCharCode("jpeg"), fourCharCode("MJPG")};

std::string cString(const std::uint8_t* text, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && text[length]) ++length;
    return std::string(reinterpret_cast<const char*>(text), length);
}

std::uint32_t capabilitiesOf(const v4l2_capability& caps) {
    return (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
}

// The sizes a camera that reports a range of frame sizes offers: the usual ones that fit the
// range and its steps, smallest first.
constexpr std::pair<std::uint32_t, std::uint32_t> kUsualFrameSizes[] = {
    {160, 120},   {176, 144},   {320, 240},   {352, 288},   {640, 360},   {640, 480},   {800, 600},
    {1024, 768},  {1280, 720},  {1280, 960},  {1280, 1024}, {1600, 1200}, {1920, 1080}, {2560, 1440},
    {3840, 2160}, {4096, 2160}, {7680, 4320},
};
// A frame larger than this, as the BGRA picture every delivered frame becomes, is not offered:
// a few of them in flight would take a small machine's memory.
constexpr std::uint64_t kMaxFrameBytes = 64u << 20;
constexpr std::uint64_t kBgraBytesPerPixel = 4;

bool fitsRange(std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t step) {
    if (value < minimum || value > maximum) return false;
    return step <= 1 || (value - minimum) % step == 0;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> sizesInRange(const v4l2_frmsizeenum& range) {
    const auto& r = range.stepwise;
    const bool continuous = range.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
    const std::uint32_t stepWidth = continuous ? 1 : r.step_width;
    const std::uint32_t stepHeight = continuous ? 1 : r.step_height;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (const auto& [width, height] : kUsualFrameSizes) {
        if (fitsRange(width, r.min_width, r.max_width, stepWidth) &&
            fitsRange(height, r.min_height, r.max_height, stepHeight))
            sizes.emplace_back(width, height);
    }
    // A range that holds none of them offers its largest and smallest sizes.
    if (sizes.empty()) {
        sizes.emplace_back(r.min_width, r.min_height);
        if (r.max_width != r.min_width || r.max_height != r.min_height) sizes.emplace_back(r.max_width, r.max_height);
    }
    return sizes;
}

// The size the driver gives a pixel format of a device that lists no sizes: what VIDIOC_TRY_FMT
// settles on when asked for that format at the current size (VIDIOC_G_FMT); without TRY_FMT,
// the current size when the current format is that one. Absent when the driver puts another
// pixel format in its place.
std::optional<std::pair<std::uint32_t, std::uint32_t>> sizeTheDriverGives(KernelSeam& seam, int fd,
                                                                        std::uint32_t pixelFormat) {
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const bool haveCurrent = retryingIoctl(seam, fd, VIDIOC_G_FMT, &current) == 0;
    v4l2_format trial{};
    trial.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (haveCurrent) trial.fmt.pix = current.fmt.pix;
    trial.fmt.pix.pixelformat = pixelFormat;
    trial.fmt.pix.field = V4L2_FIELD_ANY;
    if (retryingIoctl(seam, fd, VIDIOC_TRY_FMT, &trial) == 0) {
        if (trial.fmt.pix.pixelformat != pixelFormat) return std::nullopt;
        return std::pair{trial.fmt.pix.width, trial.fmt.pix.height};
    }
    if (errno == ENOTTY && haveCurrent && current.fmt.pix.pixelformat == pixelFormat)
        return std::pair{current.fmt.pix.width, current.fmt.pix.height};
    return std::nullopt;
}

void addFrameSizes(KernelSeam& seam, int fd, const std::string& path, const v4l2_fmtdesc& description,
                   std::vector<CaptureFormat>& formats) {
    CaptureFormat base;
    base.v4l2PixelFormat = description.pixelformat;
    base.mediaSubType = mediaSubTypeOfV4l2(description.pixelformat);
    base.subtypeText = fourCharText(base.mediaSubType);
    base.isCompressed = isCompressedMediaSubType(base.mediaSubType);
    base.description = cString(description.description, sizeof description.description);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (std::uint32_t index = 0; index < 1024; ++index) {
        v4l2_frmsizeenum size{};
        size.index = index;
        size.pixel_format = description.pixelformat;
        if (retryingIoctl(seam, fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) {
            // A driver that lists no sizes (a TV input without a scaler answers EINVAL, one
            // without the call ENOTTY) still streams at the size it gives the format.
            if (index == 0 && (errno == EINVAL || errno == ENOTTY)) {
                if (auto given = sizeTheDriverGives(seam, fd, description.pixelformat)) {
                    systemLog("capture: %s lists no frame sizes for %s; offered at %ux%u, the size the driver gives",
                              path.c_str(), base.subtypeText.c_str(), given->first, given->second);
                    sizes.push_back(*given);
                }
            }
            break;
        }
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.emplace_back(size.discrete.width, size.discrete.height);
        } else {
            // A stepwise or continuous range is the only entry.
            sizes = sizesInRange(size);
            break;
        }
    }
    int leftOut = 0;
    std::pair<std::uint32_t, std::uint32_t> largestLeftOut{0, 0};
    for (const auto& [width, height] : sizes) {
        if (width == 0 || height == 0 || width > 65535 || height > 65535) continue;
        if (std::uint64_t(width) * height * kBgraBytesPerPixel > kMaxFrameBytes) {
            ++leftOut;
            if (std::uint64_t(width) * height > std::uint64_t(largestLeftOut.first) * largestLeftOut.second)
                largestLeftOut = {width, height};
            continue;
        }
        CaptureFormat format = base;
        format.width = std::int32_t(width);
        format.height = std::int32_t(height);
        formats.push_back(std::move(format));
    }
    if (leftOut > 0) {
        systemLog("capture: %s: %d %s frame size(s) up to %ux%u left out: a frame would exceed %llu MB", path.c_str(),
                  leftOut, base.subtypeText.c_str(), largestLeftOut.first, largestLeftOut.second,
                  static_cast<unsigned long long>(kMaxFrameBytes >> 20));
    }
}

}  // namespace

std::string fourCharText(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[std::size_t(i)] = char((code >> (24 - 8 * i)) & 0xff);
    return text;
}

std::uint32_t mediaSubTypeOfV4l2(std::uint32_t format) {
    if (format == V4L2_PIX_FMT_JPEG) return fourCharCode("jpeg");
    return ((format & 0xff) << 24) | ((format & 0xff00) << 8) | ((format >> 8) & 0xff00) | (format >> 24);
}

bool isCompressedMediaSubType(std::uint32_t mediaSubType) {
    return std::find(std::begin(kCompressedSubTypes), std::end(kCompressedSubTypes), mediaSubType) !=
           std::end(kCompressedSubTypes);
}

int openVideoNode(KernelSeam& seam, const std::string& path) {
    int fd;
    do {
        fd = seam.open(path.c_str(), O_RDWR | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::optional<int> videoNodeNumber(std::string_view kernelName) {
    constexpr std::string_view kPrefix = "video";
    constexpr unsigned kNodeLimit = 100000;
    if (!kernelName.starts_with(kPrefix)) return std::nullopt;
    // Unsigned, so that a sign is refused along with anything else that is not a digit.
    auto number = parseNumber<unsigned>(kernelName.substr(kPrefix.size()), 10);
    if (!number || *number >= kNodeLimit) return std::nullopt;
    return int(*number);
}

std::uint32_t locationIDFromUniqueID(const std::string& uniqueID, std::uint32_t defaultValue) {
    if (uniqueID.size() < 3 || uniqueID[0] != '0' || uniqueID[1] != 'x' ||
        !std::isxdigit(static_cast<unsigned char>(uniqueID[2])))
        return defaultValue;
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < uniqueID.size() && i < 10; ++i) {
        const unsigned char c = static_cast<unsigned char>(uniqueID[i]);
        if (!std::isxdigit(c)) break;
        const unsigned digit = std::isdigit(c) ? unsigned(c - '0') : unsigned(std::tolower(c) - 'a' + 10);
        value = (value << 4) | digit;
    }
    return value;
}

CaptureDevice::~CaptureDevice() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->lockNode.reset();  // a session that still streams keeps the file open
    state_->lockCount = 0;
}

std::uint32_t CaptureDevice::locationID() const { return locationIDFromUniqueID(uniqueID_); }

std::shared_ptr<CaptureDevice> CaptureDevice::probe(int nodeNumber) {
    auto seam = kernelSeam();
    const std::string path = "/dev/video" + std::to_string(nodeNumber);
    const int fd = openVideoNode(*seam, path);
    if (fd < 0) {
        systemWarning("capture: cannot open %s: %s", path.c_str(), std::strerror(errno));
        return nullptr;
    }
    v4l2_capability caps{};
    if (retryingIoctl(*seam, fd, VIDIOC_QUERYCAP, &caps) != 0) {
        systemWarning("capture: %s does not answer VIDIOC_QUERYCAP: %s", path.c_str(), std::strerror(errno));
        seam->close(fd);
        return nullptr;
    }
    const std::uint32_t capabilities = capabilitiesOf(caps);
    if (!(capabilities & V4L2_CAP_VIDEO_CAPTURE) && (capabilities & V4L2_CAP_VIDEO_CAPTURE_MPLANE)) {
        systemWarning("capture: %s captures only through the multi-planar interface, which this program does not "
                      "read; left out",
                      path.c_str());
        seam->close(fd);
        return nullptr;
    }
    if (!(capabilities & V4L2_CAP_VIDEO_CAPTURE) || !(capabilities & V4L2_CAP_STREAMING)) {
        seam->close(fd);  // a metadata or output node: not a camera
        return nullptr;
    }
    std::shared_ptr<CaptureDevice> device(new CaptureDevice());
    device->devicePath_ = path;
    device->nodeNumber_ = nodeNumber;
    device->localizedName_ = cString(caps.card, sizeof caps.card);
    for (std::uint32_t index = 0; index < 256; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (retryingIoctl(*seam, fd, VIDIOC_ENUM_FMT, &description) != 0) break;
        // Only pictures this program can turn into BGRA are offered (an H.264 stream is not).
        if (!FrameConverter::canConvert(description.pixelformat)) continue;
        addFrameSizes(*seam, fd, path, description, device->formats_);
    }
    seam->close(fd);
    if (device->formats_.empty()) {
        // A node of only encoded streams (the second node of a dual-stream camera): no camera
        // to preview.
        systemLog("capture: %s offers no picture format that can be shown; left out", path.c_str());
        return nullptr;
    }

    const std::string classFolder = sysfsRoot() + "/class/video4linux/video" + std::to_string(nodeNumber);
    if (auto usb = findUsbParent(classFolder + "/device")) {
        device->uniqueID_ = usbUniqueID(*usb);
    } else {
        // Not on USB: an ID from the driver's bus information, never starting with "0x".
        std::string bus = cString(caps.bus_info, sizeof caps.bus_info);
        device->uniqueID_ = "v4l2:" + (bus.empty() ? path : bus);
    }
    device->state_ = std::make_shared<CaptureDeviceState>();
    device->state_->seam = seam;
    return device;
}

CaptureDeviceList devices() {
    std::vector<int> nodes;
    const std::string folder = sysfsRoot() + "/class/video4linux";
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (auto node = videoNodeNumber(entry->d_name)) nodes.push_back(*node);
        }
        ::closedir(dir);
    }
    std::sort(nodes.begin(), nodes.end());
    CaptureDeviceList list;
    for (int node : nodes) {
        if (auto device = CaptureDevice::probe(node)) list.push_back(std::move(device));
    }
    return list;
}

bool CaptureDevice::lockForConfiguration() {
    std::lock_guard lock(state_->mutex);
    if (state_->lockCount > 0) {
        ++state_->lockCount;
        return true;
    }
    // A session of ours streams on this device: the lock takes its file, which owns the stream,
    // so no other program can.
    if (auto streaming = state_->node.lock()) {
        state_->lockNode = std::move(streaming);
        state_->lockCount = 1;
        return true;
    }
    KernelSeam& seam = *state_->seam;
    const int fd = openVideoNode(seam, devicePath_);
    if (fd < 0) {
        systemWarning("capture: cannot lock %s for configuration: %s", devicePath_.c_str(), std::strerror(errno));
        return false;
    }
    auto node = std::make_shared<OpenVideoNode>(state_->seam, fd);
    // Setting the current format again fails with EBUSY while another open file owns the
    // stream. It makes this file the owner, so the session started under this lock streams on
    // this very file.
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (retryingIoctl(seam, fd, VIDIOC_G_FMT, &format) != 0 || retryingIoctl(seam, fd, VIDIOC_S_FMT, &format) != 0) {
        const int error = errno;
        systemWarning("capture: cannot lock %s for configuration: %s", devicePath_.c_str(),
                      error == EBUSY ? "the camera is in use by another application" : std::strerror(error));
        return false;
    }
    state_->node = node;
    state_->lockNode = std::move(node);
    state_->lockCount = 1;
    return true;
}

void CaptureDevice::unlockForConfiguration() {
    std::lock_guard lock(state_->mutex);
    if (state_->lockCount == 0) return;
    if (--state_->lockCount == 0) state_->lockNode.reset();
}

bool CaptureDevice::isLockedForConfiguration() const {
    std::lock_guard lock(state_->mutex);
    return state_->lockCount > 0;
}

bool CaptureDevice::setActiveFormat(std::size_t index) {
    if (index >= formats_.size()) return false;
    std::lock_guard lock(state_->mutex);
    if (state_->lockCount == 0) {
        systemWarning("capture: %s: the active format is set without the configuration lock", devicePath_.c_str());
        return false;
    }
    const CaptureFormat& wanted = formats_[index];
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = std::uint32_t(wanted.width);
    format.fmt.pix.height = std::uint32_t(wanted.height);
    format.fmt.pix.pixelformat = wanted.v4l2PixelFormat;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (retryingIoctl(*state_->seam, state_->lockNode->fd, VIDIOC_S_FMT, &format) != 0) {
        systemWarning("capture: %s refuses %dx%d %s: %s", devicePath_.c_str(), wanted.width, wanted.height,
                      wanted.subtypeText.c_str(), std::strerror(errno));
        return false;
    }
    activeFormat_ = index;
    return true;
}

std::optional<std::size_t> CaptureDevice::activeFormatIndex() const {
    std::lock_guard lock(state_->mutex);
    return activeFormat_;
}

const CaptureFormat* CaptureDevice::activeFormat() const {
    auto index = activeFormatIndex();
    return index ? &formats_[*index] : nullptr;
}

}  // namespace platform
