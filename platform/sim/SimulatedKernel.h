// An in-memory V4L2 kernel for tests and the demo: camera nodes behind the KernelSeam, a sysfs
// tree in a temporary folder giving their USB identity, and hot-plug events. The real capture
// code runs on it unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/capture/KernelSeam.h"
#include "platform/usb/Usb.h"

namespace platform::sim {

// A range of frame sizes, as a driver reports it in place of a list: every width from
// minWidth to maxWidth in steps of stepWidth, and so for heights.
struct SimSizeRange {
    int minWidth = 16, maxWidth = 16384, stepWidth = 2;
    int minHeight = 16, maxHeight = 8640, stepHeight = 2;
    // Reported as V4L2_FRMSIZE_TYPE_CONTINUOUS (steps of 1) instead of STEPWISE.
    bool continuous = false;
};

// One pixel format of a simulated camera with its frame sizes: discrete sizes in the driver's
// order, or one range.
struct SimFormat {
    std::uint32_t v4l2PixelFormat = 0;  // V4L2 fourcc (V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG, ...)
    std::string description;
    std::vector<std::pair<int, int>> sizes;
    // When set, the sizes are this range and the list above is not used.
    std::optional<SimSizeRange> range;
    // When not 0, VIDIOC_ENUM_FRAMESIZES answers this errno for the format (EINVAL as vivid's
    // TV and S-Video inputs without a scaler, ENOTTY as a driver without the call), while
    // VIDIOC_S_FMT and VIDIOC_TRY_FMT still settle on the sizes above (for a TV input the one
    // size of its standard, 720x576 for PAL).
    int frameSizesError = 0;

    static SimFormat yuyv(std::vector<std::pair<int, int>> sizes);
    static SimFormat mjpeg(std::vector<std::pair<int, int>> sizes);
    static SimFormat nv12(std::vector<std::pair<int, int>> sizes);
    // The same kinds with a range of sizes (the default range is a test driver's: 16x16 to
    // 16384x8640 in steps of 2).
    static SimFormat ranged(std::uint32_t v4l2PixelFormat, SimSizeRange range = {});
};

// A V4L2 control of a simulated camera (VIDIOC_QUERYCTRL, G_CTRL, S_CTRL).
struct SimControl {
    std::uint32_t id = 0;  // V4L2_CID_BRIGHTNESS, ...
    std::string name;
    std::int32_t minimum = 0;
    std::int32_t maximum = 255;
    std::int32_t step = 1;
    std::int32_t defaultValue = 128;
    std::int32_t value = 128;
    // While not 0, every request on this control (VIDIOC_QUERYCTRL, G_CTRL, S_CTRL) answers
    // this errno, as a camera that stalls the control's requests.
    int error = 0;
};

// An endpoint of the simulated camera's video-control interface.
struct SimEndpoint {
    std::uint8_t address = 0x83;     // bEndpointAddress (0x80 set: IN)
    std::uint8_t attributes = 0x03;  // bmAttributes (3: interrupt)
    std::uint16_t maxPacketSize = 16;
    std::uint8_t interval = 6;
};

struct CameraSpec {
    std::string name = "Simulated Camera";
    int busnum = 1;
    // The USB port path, with or without the bus prefix ("1-2.3" or "2.3"). Empty: the camera
    // has no USB parent (a platform device).
    std::string devpath = "1-2";
    std::uint16_t vid = 0x046d;
    std::uint16_t pid = 0x0825;
    std::vector<SimFormat> formats;
    double fps = 30.0;
    std::vector<SimControl> controls;
    // Also make the metadata node that a UVC driver adds after each capture node.
    bool withMetadataNode = true;
    // The configuration descriptor that the USB device's sysfs "descriptors" file holds after
    // its device descriptor. Empty: one is built from the formats (YUYV and NV12 as
    // uncompressed, MJPEG and JPEG as MJPEG frames, each size with one discrete interval) with
    // controlEndpoints on the video-control interface and triggerSupport in its input header.
    // The interface folders and their ep_XX folders in sysfs follow the descriptor.
    std::vector<std::uint8_t> configurationDescriptor;
    std::vector<SimEndpoint> controlEndpoints = {SimEndpoint{}};
    bool triggerSupport = false;
    // Captures only through the multi-planar interface, as vivid with multiplanar=2: the
    // capture node reports V4L2_CAP_VIDEO_CAPTURE_MPLANE and no V4L2_CAP_VIDEO_CAPTURE, and
    // answers EINVAL to every format and buffer request of the single-planar type. (The
    // formats are listed with the multi-planar type; streaming that way is not simulated.)
    bool multiplanarOnly = false;
    // Every ioctl on the camera's nodes takes this long before it is answered (a camera that
    // answers slowly); other cameras and the kernel are not held meanwhile.
    int ioctlDelayMilliseconds = 0;
};

// One simulated camera. Owned by its SimulatedKernel; the reference stays valid as long as the
// kernel lives. Every method may be called from any thread.
class SimulatedCamera {
public:
    // The camera leaves: its nodes and sysfs folders go, open files answer ENODEV and poll
    // POLLERR, and "remove" events are injected (capture node, then metadata node).
    void unplug();
    // The camera comes back at the same node numbers: sysfs folders, then "add" events.
    void replug();
    bool isPlugged() const;

    // While busy, another application "holds" the camera: VIDIOC_S_FMT, VIDIOC_REQBUFS and
    // VIDIOC_STREAMON answer EBUSY.
    //
    // The camera's own files follow the UVC driver's rule: the open file that first sets a
    // format (VIDIOC_S_FMT) or asks for buffers (VIDIOC_REQBUFS with a count) owns the stream
    // until it closes or gives its buffers back (VIDIOC_REQBUFS with count 0); any other file
    // gets EBUSY for S_FMT, REQBUFS, QUERYBUF, QBUF, DQBUF, STREAMON and STREAMOFF meanwhile.
    // Control and enumeration ioctls work on every file.
    void setBusy(bool busy);
    // The next MJPEG frame produced is broken (cut short, no end marker).
    void injectCorruptFrame();
    // The next frame produced is dequeued flagged V4L2_BUF_FLAG_ERROR, as uvcvideo hands on a
    // damaged frame when it does not drop it (its nodrop parameter; Debian 12's kernel drops
    // them by default). With missingBytes 0 the camera marked the frame bad in a payload header
    // and every byte arrived: the buffer holds the whole frame and bytesused counts all of it.
    // Otherwise that many bytes from the middle of the frame never arrived: what came later
    // follows what came before without a gap, and bytesused counts what came.
    void injectErrorFrame(std::uint32_t missingBytes = 0);
    // While paused the camera sends nothing (poll times out); frames resume afterwards.
    void setPaused(bool paused);

    int nodeNumber() const;
    int metadataNodeNumber() const;  // -1 without one
    std::string devicePath() const;  // "/dev/video<N>"
    // <sysfs>/bus/usb/devices/<bus>-<ports>; empty without a USB parent. The USB layer may add
    // files here (descriptors) and below the interface folder.
    std::string sysfsUsbDeviceFolder() const;
    // The video-control interface folder (<usb device>/<bus>-<ports>:1.0), empty without USB.
    std::string sysfsInterfaceFolder() const;
    const CameraSpec& spec() const;

    // Whether a thread of the given id has made an ioctl on the camera's nodes.
    bool hadIoctlFrom(std::thread::id thread) const;
    // Ioctls on the camera's nodes that are being answered now (see ioctlDelayMilliseconds).
    int ioctlsUnderway() const;

    // Frames the camera has produced since it started streaming last (lost ones included).
    std::uint64_t framesProduced() const;
    // CPU time the camera itself spent drawing and encoding its pictures (it runs on the
    // thread that asks the kernel for frames), so benchmarks can take it out of their figures.
    std::uint64_t pictureCpuNanoseconds() const;
    // Files open on its nodes and buffers still mapped, for leak checks.
    int openFileCount() const;
    int mappedBufferCount() const;
    bool isStreaming() const;

    // Control values as the driver holds them (absent for an unknown id).
    std::optional<std::int32_t> controlValue(std::uint32_t id) const;
    // Control requests answer errno (EIO, ...) while set; 0 clears it.
    void setControlFailure(int error);
    // Requests on one control answer errno while set (see SimControl::error); 0 clears it.
    void setControlError(std::uint32_t id, int error);

    // The snapshot button's input device ("/dev/input/event<N>"), made by the driver when the
    // video-control interface has an interrupt-IN endpoint; empty otherwise. Its sysfs folder
    // is <interface>/input/input<N>/event<N>.
    std::string inputDevicePath() const;
    // The button: an EV_KEY KEY_CAMERA event (value 1 pressed, 0 released) and a SYN_REPORT,
    // queued to every file open on the input device (none open: the events are lost).
    void pressButton();
    void releaseButton();
    // Input events queued on open input files and not read yet.
    std::size_t unreadInputEventCount() const;
    // While denied, opening the input device answers EACCES (readable by root only).
    void setInputAccessDenied(bool denied);
    // Files open on the input device, for leak checks.
    int openInputFileCount() const;

    struct Impl;
    explicit SimulatedCamera(std::shared_ptr<Impl> impl);
    ~SimulatedCamera();

private:
    std::shared_ptr<Impl> impl_;
};

// The simulated kernel. install() makes it the kernel seam and sysfs root of the capture layer
// and routes hot-plug events to it (the real udev monitor is off while it is installed).
class SimulatedKernel {
public:
    SimulatedKernel();
    // Uninstalls (if installed) and removes the temporary sysfs tree.
    ~SimulatedKernel();
    SimulatedKernel(const SimulatedKernel&) = delete;
    SimulatedKernel& operator=(const SimulatedKernel&) = delete;

    // Adds a plugged camera at the next free node numbers (capture node, then its metadata
    // node) and injects its "add" events.
    SimulatedCamera& addCamera(CameraSpec spec);
    // A node that exists but cannot capture (only V4L2_CAP_META_CAPTURE), such as a metadata
    // node of another driver; returns its node number.
    int addMetadataOnlyNode(const std::string& name);

    void install();
    void uninstall();
    bool isInstalled() const;

    // The temporary sysfs root ("<tmp>/sys").
    std::string sysfsRoot() const;
    // The seam itself, for code that takes a seam explicitly.
    std::shared_ptr<KernelSeam> seam() const;
    // The seam of input devices and wake-up counters, installed with install().
    std::shared_ptr<InputEventSeam> inputSeam() const;

    // Files open and buffers mapped across every camera.
    int openFileCount() const;
    // How often /dev/video<node> was opened since the kernel was made (failed opens too).
    int timesOpened(int node) const;
    int mappedBufferCount() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// The moving test picture: a band of black and white cells across the top encodes the frame
// number (20 bits, with guard cells and a check nibble), below it a moving gradient. Written
// as YUYV (BT.601 limited range, so BGRA conversion gives black 0 and white 255).
void drawTestPictureYUYV(std::uint8_t* yuyv, int width, int height, int stride, std::uint32_t frameNumber);
// The same picture as BGRA, for JPEG encoding.
void drawTestPictureBGRA(std::uint8_t* bgra, int width, int height, int stride, std::uint32_t frameNumber);

// Reads the frame number back from a BGRA picture of the test picture (also after JPEG);
// -1 when the band cannot be read (wrong picture, too small, check nibble mismatch).
int readFrameNumber(const std::uint8_t* bgra, int width, int height, int stride);

// The picture must be at least this large for the band to be readable.
inline constexpr int kMinimumTestPictureWidth = 64;
inline constexpr int kMinimumTestPictureHeight = 16;

}  // namespace platform::sim
