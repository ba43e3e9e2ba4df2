#include <linux/videodev2.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/capture/Capture.h"
#include "platform/capture/CaptureInternal.h"
#include "platform/capture/FrameConverter.h"
#include "platform/foundation/PixelBuffer.h"
#include "platform/foundation/System.h"

namespace platform {
namespace {

// Streaming policy.
constexpr std::uint32_t kDriverBufferCount = 4;   // mmap buffers asked of the driver
constexpr std::size_t kPoolCapacity = 8;          // BGRA buffers alive at once (held by anyone)
constexpr std::uint64_t kIdleAcquisitions = 30;   // frames after which an unused slot's buffer goes
constexpr int kMaxWaitingDeliveries = 2;          // frames queued for the delegate before new ones are late
constexpr int kPollTimeoutMilliseconds = 50;      // how often the stream thread looks at the stop flag
constexpr int kPollErrorsBeforeGivingUp = 20;     // POLLERR in a row from a node that still answers
constexpr std::size_t kRowAlignment = 64;

std::atomic<std::int64_t> gSilentStreamTimeoutMilliseconds{5000};

// BGRA buffers that go back to the pool when the last holder lets go. A slot is free when the
// pool holds its only reference; frames share the slot's control block, so handing out a frame
// allocates nothing. The first free slot is always taken, so slots beyond what the holders
// need now stay free, and their full-size buffers go back to the system after a while; all of
// them do at once when frames carry the preview alone. So the end of a recording, which holds
// more frames at once than the preview, returns what it took.
class FramePool {
public:
    // A frame of width x height, with room for a preview of previewWidth x previewHeight
    // (none when either is zero); without room for the full picture when previewOnly.
    FrameRef acquire(int width, int height, int previewWidth = 0, int previewHeight = 0, bool previewOnly = false) {
        std::lock_guard lock(mutex_);  // the stream thread, and a frame made whole on another
        const std::size_t stride = previewOnly ? 0 : alignedRowBytes(width);
        const std::size_t bytes = stride * std::size_t(height);
        std::shared_ptr<Slot> chosen;
        ++acquisitions_;
        for (auto& slot : slots_) {
            if (slot.use_count() != 1) continue;
            std::atomic_thread_fence(std::memory_order_acquire);  // the last holder's reads are done
            const bool first = !chosen;
            if (first) chosen = slot;
            // A free slot's full-size buffer goes when no full picture is wanted, or when the
            // slot has not been handed out for a while: more frames were held at once before (a
            // recording) than are now.
            if (previewOnly || (!first && acquisitions_ - slot->lastHanded > kIdleAcquisitions))
                slot->pixels.release();
        }
        if (!chosen) {
            if (slots_.size() >= kPoolCapacity) return nullptr;
            chosen = std::make_shared<Slot>();
            slots_.push_back(chosen);
        }
        chosen->lastHanded = acquisitions_;
        if (chosen->pixels.size() < bytes) {
            chosen->pixels.release();
            chosen->pixels = PixelBuffer(bytes);
        }
        Frame& frame = chosen->frame;
        frame.width = width;
        frame.height = height;
        frame.stride = int(stride);
        frame.pixels_ = previewOnly ? nullptr : chosen->pixels.get();
        frame.previewOnly = previewOnly;
        frame.previewWidth = frame.previewHeight = frame.previewStride = 0;
        frame.previewPixels_ = nullptr;
        frame.keptSource_.clear();
        frame.keptSourceFormat_ = 0;
        frame.maker_.reset();
        if (previewWidth > 0 && previewHeight > 0) {
            const std::size_t previewStride = alignedRowBytes(previewWidth);
            const std::size_t previewBytes = previewStride * std::size_t(previewHeight);
            if (chosen->previewCapacity < previewBytes) {
                chosen->previewPixels.reset(new std::uint8_t[previewBytes]);
                chosen->previewCapacity = previewBytes;
            }
            frame.previewWidth = previewWidth;
            frame.previewHeight = previewHeight;
            frame.previewStride = int(previewStride);
            frame.previewPixels_ = chosen->previewPixels.get();
        }
        return FrameRef(chosen, &chosen->frame);
    }
    Frame& writable(const FrameRef& frame) { return const_cast<Frame&>(*frame); }
    // Bytes of full-size pictures the pool holds now, in free slots and held frames alike.
    std::size_t fullPictureBytes() {
        std::lock_guard lock(mutex_);
        std::size_t total = 0;
        for (const auto& slot : slots_) total += slot->pixels.size();
        return total;
    }

private:
    static std::size_t alignedRowBytes(int width) {
        return (std::size_t(width) * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    }
    struct Slot {
        Frame frame;
        PixelBuffer pixels;
        std::uint64_t lastHanded = 0;  // the acquisition that handed the slot out last
        std::unique_ptr<std::uint8_t[]> previewPixels;
        std::size_t previewCapacity = 0;
    };
    std::mutex mutex_;
    std::vector<std::shared_ptr<Slot>> slots_;
    std::uint64_t acquisitions_ = 0;
};

void logStreamFailure(const std::string& path, const char* call) {
    if (errno == ENODEV || errno == ENXIO) {
        systemWarning("capture: %s went away while streaming", path.c_str());
    } else {
        systemWarning("capture: %s: %s failed: %s", path.c_str(), call, std::strerror(errno));
    }
}

struct MappedBuffer {
    void* address = MAP_FAILED;
    std::size_t length = 0;
};

// What the driver settled on.
struct StreamFormat {
    std::uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
};

}  // namespace

struct CaptureSessionState : std::enable_shared_from_this<CaptureSessionState> {
    std::shared_ptr<CaptureDevice> device;
    SampleBufferDelegate* delegate = nullptr;
    std::shared_ptr<SerialQueue> queue;
    std::function<void()> errorHandler;
    std::function<void()> silenceHandler;  // guarded by deliveryMutex
    std::chrono::milliseconds silenceTimeout{5000};

    std::mutex previewMutex;
    std::shared_ptr<const PreviewSize> previewSize;  // guarded by previewMutex
    std::function<bool()> fullFramesWanted;           // guarded by previewMutex

    // Held while a frame is handed to the delegate; stopRunning takes it to shut the door.
    std::recursive_mutex deliveryMutex;
    bool delivering = false;

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
    std::atomic<int> waitingDeliveries{0};
    std::thread thread;

    std::atomic<std::uint64_t> delivered{0}, droppedLate{0}, droppedNoBuffer{0}, droppedCorrupt{0};
    std::atomic<std::uint64_t> conversionCpuNanoseconds{0};
    std::atomic<std::uint64_t> previewScaleCpuNanoseconds{0};
    std::atomic<std::uint64_t> previewOnly{0};

    // Owned by the stream thread once it runs. The open file may be shared with the device's
    // configuration lock (see OpenVideoNode).
    std::shared_ptr<OpenVideoNode> node;
    std::shared_ptr<KernelSeam> seam;
    int fd = -1;
    std::vector<MappedBuffer> buffers;
    StreamFormat format;
    FramePool pool;
    FrameConverter converter;
    std::mutex laterConversionMutex;  // guards laterConverter
    FrameConverter laterConverter;    // makes kept frames whole, off the stream thread

    FrameRef makeWhole(const Frame& small);

    bool open();
    void release();
    void streamLoop();
    void handleBuffer(const v4l2_buffer& buffer);
    template <typename Call>
    void post(Call&& call, bool isFrame);
    void postDrop(DropReason reason, std::uint64_t sequence);
    bool deviceIsGone();
};

bool CaptureSessionState::open() {
    const std::string& path = device->devicePath();
    const std::shared_ptr<CaptureDeviceState>& shared = device->state();
    bool formatIsSet = false;
    {
        std::lock_guard lock(shared->mutex);
        node = shared->node.lock();
        if (node) {
            // The configuration lock's file: it set the active format and owns the stream.
            formatIsSet = true;
        } else {
            seam = shared->seam;
            const int opened = openVideoNode(*seam, path);
            if (opened < 0) {
                systemWarning("capture: cannot open %s: %s", path.c_str(), std::strerror(errno));
                return false;
            }
            node = std::make_shared<OpenVideoNode>(seam, opened);
            shared->node = node;
        }
    }
    seam = node->seam;
    fd = node->fd;
    v4l2_format wanted{};
    wanted.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // A file of the session's own sets the active format first; on the lock's file it is set
    // already, and G_FMT gives what the driver settled on.
    const CaptureFormat* active = device->activeFormat();
    if (active && !formatIsSet) {
        wanted.fmt.pix.width = std::uint32_t(active->width);
        wanted.fmt.pix.height = std::uint32_t(active->height);
        wanted.fmt.pix.pixelformat = active->v4l2PixelFormat;
        wanted.fmt.pix.field = V4L2_FIELD_ANY;
        if (retryingIoctl(*seam, fd, VIDIOC_S_FMT, &wanted) != 0) {
            systemWarning("capture: %s refuses its format: %s", path.c_str(),
                          errno == EBUSY ? "the camera is in use by another application" : std::strerror(errno));
            return false;
        }
    } else if (retryingIoctl(*seam, fd, VIDIOC_G_FMT, &wanted) != 0) {
        systemWarning("capture: %s has no format: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    format.pixelFormat = wanted.fmt.pix.pixelformat;
    format.width = int(wanted.fmt.pix.width);
    format.height = int(wanted.fmt.pix.height);
    format.bytesPerLine = int(wanted.fmt.pix.bytesperline);
    if (!FrameConverter::canConvert(format.pixelFormat)) {
        systemWarning("capture: %s streams %s, which cannot be turned into BGRA", path.c_str(),
                      fourCharText(mediaSubTypeOfV4l2(format.pixelFormat)).c_str());
        return false;
    }
    if (format.width <= 0 || format.height <= 0) {
        systemWarning("capture: %s reports an empty frame size", path.c_str());
        return false;
    }
    if (format.bytesPerLine == 0) {
        format.bytesPerLine = format.pixelFormat == V4L2_PIX_FMT_YUYV || format.pixelFormat == V4L2_PIX_FMT_UYVY
                                  ? format.width * 2
                                  : format.width;
    }

    v4l2_requestbuffers request{};
    request.count = kDriverBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (retryingIoctl(*seam, fd, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) {
        systemWarning("capture: %s gives no buffers: %s", path.c_str(),
                      errno == EBUSY ? "the camera is in use by another application" : std::strerror(errno));
        return false;
    }
    buffers.assign(request.count, MappedBuffer{});
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (retryingIoctl(*seam, fd, VIDIOC_QUERYBUF, &buffer) != 0) {
            systemWarning("capture: %s: VIDIOC_QUERYBUF failed: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        void* address = seam->mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
        if (address == MAP_FAILED) {
            systemWarning("capture: %s: mmap failed: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        buffers[index] = MappedBuffer{address, buffer.length};
        if (retryingIoctl(*seam, fd, VIDIOC_QBUF, &buffer) != 0) {
            systemWarning("capture: %s: VIDIOC_QBUF failed: %s", path.c_str(), std::strerror(errno));
            return false;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (retryingIoctl(*seam, fd, VIDIOC_STREAMON, &type) != 0) {
        systemWarning("capture: %s does not start streaming: %s", path.c_str(),
                      errno == EBUSY ? "the camera is in use by another application" : std::strerror(errno));
        return false;
    }
    return true;
}

// Gives back everything open() took, whatever state it reached.
void CaptureSessionState::release() {
    if (fd >= 0) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        retryingIoctl(*seam, fd, VIDIOC_STREAMOFF, &type);
    }
    for (auto& buffer : buffers) {
        if (buffer.address != MAP_FAILED) seam->munmap(buffer.address, buffer.length);
    }
    const bool hadBuffers = !buffers.empty();
    buffers.clear();
    if (fd >= 0) {
        if (hadBuffers) {
            v4l2_requestbuffers request{};
            request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            request.memory = V4L2_MEMORY_MMAP;
            retryingIoctl(*seam, fd, VIDIOC_REQBUFS, &request);
        }
        fd = -1;
    }
    node.reset();  // closes the file unless the configuration lock still holds it
}

bool CaptureSessionState::deviceIsGone() {
    v4l2_capability caps{};
    return retryingIoctl(*seam, fd, VIDIOC_QUERYCAP, &caps) != 0 && (errno == ENODEV || errno == ENXIO);
}

// The call travels inside the queued task itself, so a delivery costs one allocation.
template <typename Call>
void CaptureSessionState::post(Call&& call, bool isFrame) {
    if (isFrame) waitingDeliveries.fetch_add(1);
    queue->async([self = shared_from_this(), call = std::forward<Call>(call), isFrame] {
        if (isFrame) self->waitingDeliveries.fetch_sub(1);
        std::lock_guard lock(self->deliveryMutex);
        if (!self->delivering || !self->delegate) return;
        call(*self->delegate);
    });
}

void CaptureSessionState::postDrop(DropReason reason, std::uint64_t sequence) {
    post([reason, sequence](SampleBufferDelegate& d) { d.captureOutputDidDropSampleBuffer(reason, sequence); }, false);
}

void CaptureSessionState::handleBuffer(const v4l2_buffer& buffer) {
    const std::uint64_t sequence = buffer.sequence;
    const MappedBuffer& mapped = buffers[buffer.index];
    const bool flaggedBad = (buffer.flags & V4L2_BUF_FLAG_ERROR) || buffer.bytesused == 0;
    if (flaggedBad) {
        droppedCorrupt.fetch_add(1);
        postDrop(DropReason::Discontinuity, sequence);
        return;
    }
    if (waitingDeliveries.load() >= kMaxWaitingDeliveries) {
        droppedLate.fetch_add(1);
        postDrop(DropReason::FrameWasLate, sequence);
        return;
    }
    int previewWidth = 0, previewHeight = 0;
    bool fullWanted = true;
    {
        std::lock_guard lock(previewMutex);
        if (previewSize) previewSize->get(previewWidth, previewHeight);
        // Asked after the frame was dequeued: a job armed before this point gets this frame whole.
        if (fullFramesWanted) fullWanted = fullFramesWanted();
    }
    // Only a smaller picture is made; a preview as large as the frame shows the frame itself.
    if (previewWidth >= format.width || previewHeight >= format.height) previewWidth = previewHeight = 0;
    bool smallOnly = !fullWanted && previewWidth > 0 && FrameConverter::canConvertScaledOnly(format.pixelFormat);
    const std::size_t bytes = std::min<std::size_t>(buffer.bytesused, mapped.length);
    const auto* input = static_cast<const std::uint8_t*>(mapped.address);
    // Takes a frame from the pool and converts the buffer into it, whole or as the preview alone.
    enum class Made { Frame, NoBuffer, Corrupt };
    auto make = [&](bool previewAlone, FrameRef& made) {
        made = pool.acquire(format.width, format.height, previewWidth, previewHeight, previewAlone);
        if (!made) return Made::NoBuffer;
        Frame& target = pool.writable(made);
        const std::uint64_t cpuBefore = threadCpuNanoseconds();
        const ScaledCopy preview{target.previewPixels_, target.previewWidth, target.previewHeight, target.previewStride};
        const auto result =
            previewAlone ? converter.convertScaledOnly(format.pixelFormat, input, bytes, format.bytesPerLine,
                                                       format.width, format.height, preview)
                         : converter.convert(format.pixelFormat, input, bytes, format.bytesPerLine, format.width,
                                             format.height, target.pixels_, target.stride,
                                             target.previewPixels_ ? &preview : nullptr);
        const std::uint64_t spent = threadCpuNanoseconds() - cpuBefore;
        const std::uint64_t scaling = std::min(spent, converter.lastScaleCpuNanoseconds());
        conversionCpuNanoseconds.fetch_add(spent - scaling, std::memory_order_relaxed);
        previewScaleCpuNanoseconds.fetch_add(scaling, std::memory_order_relaxed);
        if (result == FrameConverter::Result::Converted) return Made::Frame;
        made = nullptr;
        return Made::Corrupt;
    };
    FrameRef frame;
    switch (make(smallOnly, frame)) {
        case Made::Frame:
            break;
        case Made::NoBuffer:
            droppedNoBuffer.fetch_add(1);
            postDrop(DropReason::OutOfBuffers, sequence);
            return;
        case Made::Corrupt:
            droppedCorrupt.fetch_add(1);
            postDrop(DropReason::Discontinuity, sequence);
            return;
    }
    if (smallOnly) {
        // A job armed while the frame was made for the preview alone would wait a whole frame
        // for the next one; the driver's buffer is still ours until it is queued again, so the
        // frame is made whole as well and the job gets it. Without a buffer for it, or should
        // that fail, the preview's frame goes out and the job takes the next one.
        bool nowWanted = false;
        {
            std::lock_guard lock(previewMutex);
            if (fullFramesWanted) nowWanted = fullFramesWanted();
        }
        FrameRef whole;
        if (nowWanted && make(false, whole) == Made::Frame) {
            frame = std::move(whole);
            smallOnly = false;
        }
    }
    Frame& target = pool.writable(frame);
    if (smallOnly && (format.pixelFormat == V4L2_PIX_FMT_MJPEG || format.pixelFormat == V4L2_PIX_FMT_JPEG)) {
        // A JPEG is small: kept with the frame, it lets a job armed before the frame reaches it
        // have the frame whole (makeWholeFrame).
        target.keptSource_.assign(input, input + bytes);
        target.keptSourceFormat_ = format.pixelFormat;
        target.maker_ = weak_from_this();
    }
    target.sequence = sequence;
    target.timestampMicroseconds = std::int64_t(buffer.timestamp.tv_sec) * 1000000 + buffer.timestamp.tv_usec;
    delivered.fetch_add(1);
    if (smallOnly) previewOnly.fetch_add(1, std::memory_order_relaxed);
    post([frame = std::move(frame)](SampleBufferDelegate& d) { d.captureOutputDidOutputSampleBuffer(frame); }, true);
}

FrameRef CaptureSessionState::makeWhole(const Frame& small) {
    FrameRef whole = pool.acquire(small.width, small.height, small.previewWidth, small.previewHeight, false);
    if (!whole) return nullptr;
    Frame& target = pool.writable(whole);
    const ScaledCopy preview{target.previewPixels_, target.previewWidth, target.previewHeight, target.previewStride};
    std::lock_guard lock(laterConversionMutex);
    const std::uint64_t cpuBefore = threadCpuNanoseconds();
    const auto result = laterConverter.convert(small.keptSourceFormat_, small.keptSource_.data(), small.keptSource_.size(),
                                               0, small.width, small.height, target.pixels_, target.stride,
                                               target.previewPixels_ ? &preview : nullptr);
    const std::uint64_t spent = threadCpuNanoseconds() - cpuBefore;
    const std::uint64_t scaling = std::min(spent, laterConverter.lastScaleCpuNanoseconds());
    conversionCpuNanoseconds.fetch_add(spent - scaling, std::memory_order_relaxed);
    previewScaleCpuNanoseconds.fetch_add(scaling, std::memory_order_relaxed);
    if (result != FrameConverter::Result::Converted) return nullptr;
    target.sequence = small.sequence;
    target.timestampMicroseconds = small.timestampMicroseconds;
    return whole;
}

FrameRef makeWholeFrame(const FrameRef& frame) {
    if (!frame || !frame->previewOnly || frame->keptSource_.empty()) return nullptr;
    const std::shared_ptr<CaptureSessionState> maker = frame->maker_.lock();
    return maker ? maker->makeWhole(*frame) : nullptr;
}

void CaptureSessionState::streamLoop() {
    const std::string path = device->devicePath();
    bool failed = false;
    int pollErrors = 0;
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastFrame = Clock::now();
    bool silenceReported = false;
    while (!stopRequested.load()) {
        if (!silenceReported && Clock::now() - lastFrame >= silenceTimeout) {
            // The camera streams and sends nothing: said once, until a frame comes again.
            silenceReported = true;
            systemWarning("capture: %s has sent no frame for %lld ms", path.c_str(),
                          static_cast<long long>(silenceTimeout.count()));
            queue->async([self = shared_from_this()] {
                std::lock_guard lock(self->deliveryMutex);
                if (self->delivering && self->silenceHandler) self->silenceHandler();
            });
        }
        pollfd watch{fd, POLLIN, 0};
        const int ready = seam->poll(&watch, 1, kPollTimeoutMilliseconds);
        if (ready < 0) {
            if (errno == EINTR) continue;
            systemWarning("capture: %s: poll failed: %s", path.c_str(), std::strerror(errno));
            failed = true;
            break;
        }
        if (ready == 0) continue;
        if (watch.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            if ((watch.revents & (POLLHUP | POLLNVAL)) || deviceIsGone() || ++pollErrors >= kPollErrorsBeforeGivingUp) {
                systemWarning("capture: %s went away while streaming", path.c_str());
                failed = true;
                break;
            }
            continue;
        }
        pollErrors = 0;
        if (!(watch.revents & POLLIN)) continue;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (retryingIoctl(*seam, fd, VIDIOC_DQBUF, &buffer) != 0) {
            if (errno == EAGAIN) continue;
            if (errno == EIO) continue;  // the driver flagged a damaged transfer; the buffer comes back later
            logStreamFailure(path, "VIDIOC_DQBUF");
            failed = true;
            break;
        }
        lastFrame = Clock::now();
        silenceReported = false;
        if (buffer.index < buffers.size()) handleBuffer(buffer);
        if (retryingIoctl(*seam, fd, VIDIOC_QBUF, &buffer) != 0) {
            logStreamFailure(path, "VIDIOC_QBUF");
            failed = true;
            break;
        }
    }
    release();
    running.store(false);
    if (failed && !stopRequested.load()) {
        queue->async([self = shared_from_this()] {
            std::lock_guard lock(self->deliveryMutex);
            if (!self->delivering) return;
            self->delivering = false;
            if (self->errorHandler) self->errorHandler();
        });
    }
}

CaptureSession::CaptureSession() : state_(std::make_shared<CaptureSessionState>()) {}

CaptureSession::~CaptureSession() { stopRunning(); }

bool CaptureSession::addInput(std::shared_ptr<CaptureDevice> device) {
    if (!device || state_->device || state_->running.load()) return false;
    state_->device = std::move(device);
    return true;
}

bool CaptureSession::hasInput() const { return state_->device != nullptr; }

void CaptureSession::setSampleBufferDelegate(SampleBufferDelegate* delegate, std::shared_ptr<SerialQueue> queue) {
    std::lock_guard lock(state_->deliveryMutex);
    state_->delegate = delegate;
    state_->queue = std::move(queue);
}

void CaptureSession::setPreviewSize(std::shared_ptr<const PreviewSize> size) {
    std::lock_guard lock(state_->previewMutex);
    state_->previewSize = std::move(size);
}

void CaptureSession::setFullFramesWanted(std::function<bool()> wanted) {
    std::lock_guard lock(state_->previewMutex);
    state_->fullFramesWanted = std::move(wanted);
}

void CaptureSession::setRuntimeErrorHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->deliveryMutex);
    state_->errorHandler = std::move(handler);
}

void CaptureSession::setSilenceHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->deliveryMutex);
    state_->silenceHandler = std::move(handler);
}

std::chrono::milliseconds silentStreamTimeout() {
    return std::chrono::milliseconds(gSilentStreamTimeoutMilliseconds.load());
}

void setSilentStreamTimeout(std::chrono::milliseconds timeout) { gSilentStreamTimeoutMilliseconds.store(timeout.count()); }

bool CaptureSession::startRunning() {
    auto& s = *state_;
    if (s.running.load()) return true;
    if (s.thread.joinable()) s.thread.join();  // a stream that ended by itself
    if (!s.device) {
        systemWarning("capture: a session was started without a camera");
        return false;
    }
    if (!s.queue) s.queue = std::make_shared<SerialQueue>("myQueue");
    if (!s.open()) {
        s.release();
        return false;
    }
    s.delivered = s.droppedLate = s.droppedNoBuffer = s.droppedCorrupt = 0;
    s.conversionCpuNanoseconds = s.previewScaleCpuNanoseconds = s.previewOnly = 0;
    {
        std::lock_guard lock(s.deliveryMutex);
        s.delivering = true;
    }
    s.silenceTimeout = silentStreamTimeout();
    s.stopRequested.store(false);
    s.running.store(true);
    s.thread = std::thread([state = state_] {
        setCurrentThreadName("v4l2-stream");
        state->streamLoop();
    });
    return true;
}

void CaptureSession::stopRunning() {
    auto& s = *state_;
    {
        // Waits for a frame being handed over on the queue; re-entrant when the delegate
        // itself stops the session.
        std::lock_guard lock(s.deliveryMutex);
        s.delivering = false;
    }
    s.stopRequested.store(true);
    if (s.thread.joinable()) {
        if (s.thread.get_id() == std::this_thread::get_id()) {
            s.thread.detach();
        } else {
            s.thread.join();
        }
    }
    s.running.store(false);
}

bool CaptureSession::isRunning() const { return state_->running.load(); }

CaptureStatistics CaptureSession::statistics() const {
    CaptureStatistics statistics;
    statistics.framesDelivered = state_->delivered.load();
    statistics.framesDroppedLate = state_->droppedLate.load();
    statistics.framesDroppedNoBuffer = state_->droppedNoBuffer.load();
    statistics.framesDroppedCorrupt = state_->droppedCorrupt.load();
    statistics.conversionCpuNanoseconds = state_->conversionCpuNanoseconds.load();
    statistics.previewScaleCpuNanoseconds = state_->previewScaleCpuNanoseconds.load();
    statistics.framesPreviewOnly = state_->previewOnly.load();
    statistics.fullPictureBytes = state_->pool.fullPictureBytes();
    return statistics;
}

}  // namespace platform
