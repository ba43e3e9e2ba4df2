// Video capture devices, their formats, a capture session and hot-plug notifications, on V4L2.
//
// Every system call goes through the KernelSeam (KernelSeam.h), and the device list reads the
// sysfs tree under sysfsRoot(); tests and the demo install a simulated kernel there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/SerialQueue.h"

namespace platform {

// A four-character code with its first character in the most significant byte, the way it is
// printed: fourCharCode("MJPG") == 0x4D4A5047.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}
// The four characters of a code made by fourCharCode.
std::string fourCharText(std::uint32_t code);

// The pixel format of every delivered frame: 32-bit B, G, R, A in memory.
inline constexpr std::uint32_t kPixelFormatBGRA = fourCharCode("BGRA");

// One capture format: a frame size of one pixel format of the device.
struct CaptureFormat {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The media subtype as a four-character code (first character in the high byte). The
    // driver's pixel formats map one to one ('MJPG', 'YUYV', 'NV12', ...), except the driver's
    // 'JPEG', which is reported as 'jpeg' so that the compressed codes are 'MJPG' and 'jpeg'.
    std::uint32_t mediaSubType = 0;
    // The same code as text ("MJPG", "YUYV", "jpeg").
    std::string subtypeText;
    // True for the JPEG kinds ('MJPG', 'jpeg'); every other subtype is uncompressed.
    bool isCompressed = false;
    // The driver's own pixel format (V4L2 fourcc, first character in the low byte).
    std::uint32_t v4l2PixelFormat = 0;
    // The driver's description of the pixel format ("Motion-JPEG", "YUYV 4:2:2").
    std::string description;
};

struct CaptureDeviceState;  // the open node and the configuration lock, shared with sessions

// One video capture device (a /dev/videoN node that can capture). Objects are made by
// devices(); each query makes new objects, and a session keeps the one it was given alive.
//
// Thread safety: the methods are meant for the main thread; the object may be handed to a
// session, which uses the shared open node on its own thread.
class CaptureDevice {
public:
    ~CaptureDevice();

    // "0x" + seven hex digits of the USB port path + vendor ID + product ID (four lower-case
    // hex digits each); a device without a USB parent has an ID that does not begin with "0x".
    const std::string& uniqueID() const { return uniqueID_; }
    // The driver's card name.
    const std::string& localizedName() const { return localizedName_; }
    // Every pixel format times every frame size, in the driver's order. A pixel format that
    // reports a stepwise or continuous range of sizes offers the usual sizes that fit the range
    // (320x240, 640x480, 1280x720, 1920x1080, ...), smallest first. Sizes whose BGRA frame would
    // exceed 64 MB are left out, with one logged line per pixel format.
    const std::vector<CaptureFormat>& formats() const { return formats_; }
    // "/dev/video0"
    const std::string& devicePath() const { return devicePath_; }
    // The N of /dev/videoN.
    int nodeNumber() const { return nodeNumber_; }
    // The USB location ID read from the unique ID with the "0x%8x" rule (0x3200000 when the
    // unique ID does not begin with "0x" and a hex digit).
    std::uint32_t locationID() const;

    // Opens the node (if not open yet) and checks that no other program streams from it; the
    // open file then owns the camera's stream, and a session started while the lock is held
    // streams on that same file. While a session of this object already streams, the lock
    // takes that session's file without checking again. False, with a logged line, when the
    // node cannot be opened, is gone, or is busy (EBUSY: another application holds it). Nests:
    // every successful lock needs one unlock.
    bool lockForConfiguration();
    void unlockForConfiguration();
    bool isLockedForConfiguration() const;

    // Makes formats()[index] the active format (VIDIOC_S_FMT). Needs the configuration lock.
    // False when not locked, the index is out of range, or the driver refuses (EBUSY, ENODEV).
    bool setActiveFormat(std::size_t index);
    // The index of the active format, absent before one was set on this object.
    std::optional<std::size_t> activeFormatIndex() const;
    // The active format, or null.
    const CaptureFormat* activeFormat() const;

    // Internal: the open file shared with sessions.
    const std::shared_ptr<CaptureDeviceState>& state() const { return state_; }

    // Builds the device for /dev/video<nodeNumber> from the driver and sysfs; absent when the
    // node cannot be opened or is not a capture node (metadata nodes, output nodes).
    static std::shared_ptr<CaptureDevice> probe(int nodeNumber);

private:
    CaptureDevice() = default;

    std::string uniqueID_;
    std::string localizedName_;
    std::vector<CaptureFormat> formats_;
    std::string devicePath_;
    int nodeNumber_ = -1;
    std::optional<std::size_t> activeFormat_;  // guarded by state_->mutex
    std::shared_ptr<CaptureDeviceState> state_;
};

using CaptureDeviceList = std::vector<std::shared_ptr<CaptureDevice>>;

// The video capture devices present now, by node number (video0 before video2 before video10).
// Nodes that cannot capture (metadata nodes) are skipped.
CaptureDeviceList devices();

// The USB location ID read from a unique ID with the "0x%8x" rule: at most 8 hex digits after
// "0x"; defaultValue when the text does not begin with "0x" and a hex digit.
std::uint32_t locationIDFromUniqueID(const std::string& uniqueID, std::uint32_t defaultValue = 0x3200000);

struct CaptureSessionState;

// One delivered frame: 32-bit BGRA, held by reference count. Whoever keeps a frame keeps the
// shared pointer; the pixels are never copied on the way. The buffer goes back to the
// session's pool when the last holder lets go.
struct Frame {
    std::int32_t width = 0;   // the camera's frame size, also for a preview-only frame
    std::int32_t height = 0;
    std::int32_t stride = 0;  // bytes per row (at least width * 4); 0 for a preview-only frame
    std::uint32_t pixelFormat = kPixelFormatBGRA;
    std::uint64_t sequence = 0;             // the driver's frame counter; gaps mean lost frames
    std::int64_t timestampMicroseconds = 0;  // the driver's capture time (monotonic clock)
    // The full-size picture; null for a preview-only frame.
    const std::uint8_t* data() const { return pixels_; }
    std::size_t byteCount() const { return std::size_t(stride) * std::size_t(height); }

    // True when only the preview's picture was made (see CaptureSession::setFullFramesWanted):
    // data() is null and previewData() holds the whole picture. Such a frame can be shown and
    // never saved.
    bool previewOnly = false;

    // The frame scaled down (nearest pixel, as a plain scaled paint would) to the size its
    // session's preview asked for when the frame was converted (see PreviewSize); no pixels
    // when none was asked for or the size asked for is not smaller than the frame both ways.
    // Held and let go with the frame.
    std::int32_t previewWidth = 0;
    std::int32_t previewHeight = 0;
    std::int32_t previewStride = 0;
    const std::uint8_t* previewData() const { return previewPixels_; }

    // Internal: set by the session's pool.
    std::uint8_t* pixels_ = nullptr;
    std::uint8_t* previewPixels_ = nullptr;
    // Internal: the camera's own data of a preview-only frame, kept where it is small (a JPEG)
    // so that makeWholeFrame can make the frame whole later, with its V4L2 pixel format and the
    // session that made it.
    std::vector<std::uint8_t> keptSource_;
    std::uint32_t keptSourceFormat_ = 0;
    std::weak_ptr<CaptureSessionState> maker_;
};
using FrameRef = std::shared_ptr<const Frame>;

// The whole frame of a preview-only frame that kept the camera's data (frames of a compressed
// format do), for a job armed after the frame was made for the preview but before it reached
// the job: the same picture, sequence and time, whole and with the same preview. Null when it
// cannot be made (nothing kept, the session gone, every buffer held, a damaged picture). Costs a
// whole conversion; any thread.
FrameRef makeWholeFrame(const FrameRef& frame);

// Why a frame was not delivered.
enum class DropReason {
    FrameWasLate,   // the delegate is behind: earlier frames still wait on the queue
    OutOfBuffers,   // every pooled buffer is still held by someone
    Discontinuity,  // the driver's data was corrupt (a broken JPEG, an error flag, no bytes)
};

// Receives the frames of a session, one at a time and in order, on the session's queue.
class SampleBufferDelegate {
public:
    virtual ~SampleBufferDelegate() = default;
    virtual void captureOutputDidOutputSampleBuffer(const FrameRef& frame) = 0;
    // A frame that was not delivered; sequence is the driver's counter of that frame.
    virtual void captureOutputDidDropSampleBuffer(DropReason reason, std::uint64_t sequence) {
        (void)reason;
        (void)sequence;
    }
};

// Counters of a session (since its last start).
struct CaptureStatistics {
    std::uint64_t framesDelivered = 0;
    std::uint64_t framesDroppedLate = 0;
    std::uint64_t framesDroppedNoBuffer = 0;
    std::uint64_t framesDroppedCorrupt = 0;
    // CPU time the stream thread spent turning frames into BGRA (all frames, dropped ones too).
    std::uint64_t conversionCpuNanoseconds = 0;
    // Time the stream thread spent scaling frames for the preview (not part of the above).
    std::uint64_t previewScaleCpuNanoseconds = 0;
    // Delivered frames that carried only the preview's picture (part of framesDelivered).
    std::uint64_t framesPreviewOnly = 0;
    // Bytes of full-size pictures the session's frame pool holds now (not since the start):
    // none once frames carry the preview alone and no full frame is held any more.
    std::size_t fullPictureBytes = 0;
};

// The size in pixels at which a preview shows the frames, shared by the view that shows them
// (which sets it whenever its picture changes size) and the session that feeds it (which scales
// each frame to it while converting, so the view only copies the picture to the screen).
// Any thread; zero asks for no scaled picture.
class PreviewSize {
public:
    void set(int width, int height) {
        const bool valid = width > 0 && height > 0;
        packed_.store(valid ? (std::uint64_t(std::uint32_t(width)) << 32) | std::uint32_t(height) : 0,
                      std::memory_order_relaxed);
    }
    int width() const { return int(packed_.load(std::memory_order_relaxed) >> 32); }
    int height() const { return int(packed_.load(std::memory_order_relaxed) & 0xffffffffu); }
    // Both at once, as one consistent pair.
    void get(int& width, int& height) const {
        const std::uint64_t packed = packed_.load(std::memory_order_relaxed);
        width = int(packed >> 32);
        height = int(packed & 0xffffffffu);
    }

private:
    std::atomic<std::uint64_t> packed_{0};
};

struct CaptureSessionState;

// Streams one device: mmap buffers dequeued on a thread of the session's own (poll with a
// timeout, so a camera that stops sending never hangs anything), each frame turned into BGRA
// into a pooled buffer and handed to the delegate on the serial queue.
//
// Thread safety: addInput, setSampleBufferDelegate, startRunning and stopRunning belong to one
// controlling thread (the main thread). isRunning and statistics may be read from any thread.
class CaptureSession {
public:
    CaptureSession();
    // Stops the session.
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // The device to stream from (its active format is used). False when the session already
    // has an input or runs, or the device is null.
    bool addInput(std::shared_ptr<CaptureDevice> device);
    bool hasInput() const;
    // The delegate is not owned and must outlive the session's running time; the queue is
    // shared (the session keeps it alive while it runs).
    void setSampleBufferDelegate(SampleBufferDelegate* delegate, std::shared_ptr<SerialQueue> queue);

    // Starts streaming: on the open file of the input's configuration lock when the device is
    // locked (that file set the active format), else on a file of its own that sets the active
    // format first. False, with a logged line, when there is no input, the node cannot be
    // opened, is busy or gone, the format cannot be converted to BGRA, or buffers cannot be
    // set up; nothing the session opened is left open then.
    bool startRunning();
    // Stops streaming and returns promptly. No frame reaches the delegate after it returns
    // (also when called from the delegate itself, on the queue). Harmless when not running.
    void stopRunning();
    // True from a successful start until stopRunning, or until the device failed (unplugged:
    // the session then ends by itself and releases its buffers and node).
    bool isRunning() const;

    // The preview to feed: every frame converted from now on also carries a copy scaled to
    // its size (Frame::previewData). Null feeds none. Any thread.
    void setPreviewSize(std::shared_ptr<const PreviewSize> size);

    // Asked on the stream thread for every frame, before it is converted: false lets the
    // session make only the preview's picture (Frame::previewOnly) when a preview smaller than
    // the frame is fed and the format has a cheaper path to it (YUYV, UYVY, JPEG); true, or no
    // function (the default), makes the full frame. It must be quick and thread-safe. Any thread.
    void setFullFramesWanted(std::function<bool()> wanted);

    // Called once, on the session's queue, when the stream ends because the device failed
    // (ENODEV, POLLERR). Not called for stopRunning.
    void setRuntimeErrorHandler(std::function<void()> handler);

    // Called on the session's queue when the camera has sent no frame for the silence time
    // (silentStreamTimeout) while streaming; once per silence: again only after a frame came.
    // The session goes on streaming.
    void setSilenceHandler(std::function<void()> handler);

    CaptureStatistics statistics() const;

private:
    std::shared_ptr<CaptureSessionState> state_;
};

// How long a streaming camera may send no frame before a session calls its silence handler:
// 5 s, longer than any gap a working camera leaves under load. Settable for tests; a session
// reads it when it starts.
std::chrono::milliseconds silentStreamTimeout();
void setSilentStreamTimeout(std::chrono::milliseconds timeout);

// A camera that was connected or disconnected.
struct CaptureDeviceNotification {
    enum class Kind { DeviceWasConnected, DeviceWasDisconnected };
    Kind kind = Kind::DeviceWasConnected;
    std::string devicePath;  // "/dev/video2"
    // The device: probed anew when connected; the last-known description when disconnected
    // (its node is gone, so it cannot be locked).
    std::shared_ptr<CaptureDevice> device;
    // Every camera present as the watch knows it when the notification is handed to the
    // handler (see CaptureDeviceNotifications::presentDevices), so a notification handled
    // late tells the list as it is by then. Nothing is probed for it on the handler's thread.
    CaptureDeviceList devices;
};

// Watches the kernel's "video4linux" hot-plug events (libudev, polled on a thread of its own,
// plus events injected with injectHotPlugEvent) and posts each camera connect or disconnect to
// the main thread through the poster. Metadata nodes raise no notification. A connected node
// is probed on the watch's thread, never on the main thread.
class CaptureDeviceNotifications {
public:
    using Handler = std::function<void(const CaptureDeviceNotification&)>;
    // An empty poster means postToMainThread. present: the cameras present now, as the caller
    // has just listed them (so that a removal can say which camera left); absent, the list is
    // taken here.
    CaptureDeviceNotifications(Handler handler, MainThreadPoster poster = {},
                               std::optional<CaptureDeviceList> present = std::nullopt);
    // Ends the thread; a notification already posted but not yet run is not handed on.
    ~CaptureDeviceNotifications();
    // The cameras present as the watch knows them, by node number: those present when it
    // began, each probed once on the watch's thread when it was connected, less those
    // disconnected since. Any thread; opens nothing.
    CaptureDeviceList presentDevices() const;
    CaptureDeviceNotifications(const CaptureDeviceNotifications&) = delete;
    CaptureDeviceNotifications& operator=(const CaptureDeviceNotifications&) = delete;

    struct Impl;  // internal

private:
    std::unique_ptr<Impl> impl_;
};

// Hands a hot-plug event to every live CaptureDeviceNotifications as if udev had reported it:
// action "add" or "remove", the node's kernel name ("video2"). Used by the simulated kernel.
void injectHotPlugEvent(const std::string& action, const std::string& kernelName);
// Whether CaptureDeviceNotifications objects made from now on also listen to the real udev
// monitor (default true; the simulated kernel turns it off while installed).
void setUdevMonitorEnabled(bool enabled);

}  // namespace platform
