// The simulated V4L2 video node: formats and frame sizes, stream ownership per open file,
// mmap buffers filled with the moving test picture at the camera's frame rate, controls, poll,
// and ENODEV once the camera is unplugged.
#include <fcntl.h>
#include <sys/mman.h>

#include <libyuv/planar_functions.h>

#include <cstdlib>

#include "platform/foundation/System.h"
#include "platform/sim/SimKernelInternal.h"

namespace platform::sim {

// Simulates a V4L2 video node on top of the shared kernel state (mutex, changed condition, files,
// mappings, nodes): open maps "/dev/videoN" to a node, ioctl answers queries and runs the stream,
// mmap and munmap hand out buffer memory with reference counts, and poll reports readiness. Frames
// are made lazily: DQBUF and poll call produceDueFrames, which turns each elapsed frame period
// into one finished buffer, filled here by fill with the test picture for the current pixel format
// and then damaged by any injected error. YUYV is drawn straight into the buffer, NV12 is
// converted from a YUYV scratch picture, and JPEG formats are compressed from a BGRA scratch with
// TurboJPEG into the buffer's own memory. The file that sets the format or requests buffers
// becomes ownerFd; other files of the node may query and poll but not queue, dequeue or stream.
// Files that isDead reports, which is checked against the camera generation captured at open, get
// ENODEV from ioctl and mmap.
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

// Copies the pending error flag onto the buffer and clears a stale flag left from an earlier
// frame, since buffers are reused. An injected error applies to one frame only: the flag is
// cleared here.
void SimulatedCamera::Impl::damage(SimBuffer& buffer) {
    buffer.error = errorPending;
    if (!errorPending) return;
    errorPending = false;
    // The bytes lost in the middle of the frame: the driver appends each payload where the
    // last one ended, so the later bytes close the gap.
    const std::uint32_t missing = std::min(errorMissingBytes, buffer.bytesused);
    if (missing == 0) return;
    std::uint8_t* data = buffer.memory->data();
    // The hole sits in the middle of what stays. Example: bytesused 1000, missing 200 gives gap
    // 400; bytes 600 to 999 move to 400, and bytesused becomes 800. When missing equals bytesused,
    // gap is 0 and the frame ends up empty.
    const std::uint32_t gap = (buffer.bytesused - missing) / 2;
    std::memmove(data + gap, data + gap + missing, buffer.bytesused - gap - missing);
    buffer.bytesused -= missing;
}

// Catches the stream up to now with the kernel mutex held, which both callers (DQBUF and poll)
// already hold. Each elapsed period consumes one frame slot; a slot with a queued buffer turns it
// into a done buffer at the back of doneOrder.
void SimulatedCamera::Impl::produceDueFrames(Clock::time_point now) {
    if (!streaming || paused || !plugged) return;
    const auto step = period();
    // With a 33 ms step, falling 200 ms behind (more than 132 ms) moves nextDue to now, so one
    // frame is produced instead of six back to back.
    if (now - nextDue > 4 * step) nextDue = now;  // after a pause, no burst of stale frames
    while (nextDue <= now) {
        if (!queuedOrder.empty()) {
            const std::uint32_t index = queuedOrder.front();
            queuedOrder.pop_front();
            SimBuffer& buffer = buffers[index];
            // Only the drawing and encoding time is measured, as this thread's CPU time, and
            // summed for pictureCpuNanoseconds.
            const std::uint64_t cpuBefore = threadCpuNanoseconds();
            fill(buffer, sequence);
            pictureCpuNanoseconds += threadCpuNanoseconds() - cpuBefore;
            // Runs after fill because it works on the bytesused that fill set.
            damage(buffer);
            buffer.queued = false;
            buffer.done = true;
            // The sequence is recorded before the increment below, so a reader sees gaps where
            // frames were lost.
            buffer.sequence = sequence;
            // CLOCK_MONOTONIC matches the V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC flag that DQBUF
            // reports.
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

int SimulatedKernel::Impl::open(const char* path, int flags) {
    // A null path is treated as empty and so fails with ENOENT below.
    const std::string text = path ? path : "";
    constexpr const char* prefix = "/dev/video";
    if (text.rfind(prefix, 0) != 0) return fail(ENOENT);
    char* end = nullptr;
    // Only a decimal number with nothing after it is accepted: "/dev/video3" gives node 3,
    // "/dev/video3x" gives ENOENT.
    const long node = std::strtol(text.c_str() + std::strlen(prefix), &end, 10);
    if (*end != '\0') return fail(ENOENT);
    std::lock_guard lock(mutex);
    // Counted before the node is looked up, so timesOpened also counts opens that fail for a
    // missing or unplugged node.
    ++opensByNode[int(node)];
    auto found = nodes.find(int(node));
    // An unplugged camera's nodes look absent; a metadata-only node has no camera and opens
    // normally.
    if (found == nodes.end() || (found->second.camera && !found->second.camera->plugged)) return fail(ENOENT);
    OpenFile file;
    file.node = int(node);
    file.camera = found->second.camera;
    file.metadata = found->second.metadata;
    // Snapshot of the camera generation; unplug increments the camera's count.
    file.generation = file.camera ? file.camera->generation : 0;
    file.nonBlocking = (flags & O_NONBLOCK) != 0;
    // Descriptors come from an increasing counter and are not reused within this kernel.
    const int fd = nextFd++;
    files.emplace(fd, std::move(file));
    return fd;
}

int SimulatedKernel::Impl::close(int fd) {
    std::lock_guard lock(mutex);
    auto found = files.find(fd);
    if (found == files.end()) return fail(EBADF);
    auto& camera = found->second.camera;
    // When the owner closes, streaming stops and the buffers are freed so another file can take
    // the stream; a dead file skips this because the unplug already released ownership.
    if (camera && camera->ownerFd == fd && !isDead(found->second)) {
        camera->stopStreaming();
        camera->buffers.clear();  // mapped memory stays alive through the mappings
        camera->ownerFd = -1;
    }
    files.erase(found);
    // Wakes DQBUF and poll waiters so they re-examine the files and the stream.
    changed.notify_all();
    return 0;
}

int SimulatedKernel::Impl::ioctl(int fd, unsigned long request, void* arg) {
    std::unique_lock lock(mutex);
    auto found = files.find(fd);
    if (found == files.end()) return fail(EBADF);
    if (const auto camera = found->second.camera) {
        // Records every calling thread for hadIoctlFrom.
        camera->ioctlThreads.insert(std::this_thread::get_id());
        if (camera->spec.ioctlDelayMilliseconds > 0) {
            // A slow camera: the kernel is free for others while this call waits.
            ++camera->ioctlsUnderway;
            // The mutex is released during the delay so other threads can use the kernel
            // meanwhile; ioctlsUnderway counts the calls sleeping here.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(camera->spec.ioctlDelayMilliseconds));
            lock.lock();
            --camera->ioctlsUnderway;
            // The file may have been closed during the sleep, which would make the earlier
            // iterator invalid, so it is looked up again.
            found = files.find(fd);
            if (found == files.end()) return fail(EBADF);
        }
    }
    OpenFile& file = found->second;
    // Checked after the delay, so an unplug that happens during the wait is seen.
    if (isDead(file)) return fail(ENODEV);
    if (!arg) return fail(EFAULT);
    if (request == VIDIOC_QUERYCAP) {
        auto* caps = static_cast<v4l2_capability*>(arg);
        std::memset(caps, 0, sizeof *caps);
        // A camera-less node takes its name from the node table.
        const std::string name = file.camera ? file.camera->spec.name : nodes[file.node].name;
        copyText(caps->driver, sizeof caps->driver, "uvcvideo");
        copyText(caps->card, sizeof caps->card, name);
        std::string bus = "platform:simcam";
        // With a devpath, bus_info carries the USB port path that portsOf derives from it.
        if (file.camera && !file.camera->spec.devpath.empty()) bus = "usb-0000:00:14.0-" + portsOf(file.camera->spec.devpath);
        copyText(caps->bus_info, sizeof caps->bus_info, bus);
        caps->version = 0x00060100;
        const std::uint32_t video = file.camera && file.camera->spec.multiplanarOnly ? V4L2_CAP_VIDEO_CAPTURE_MPLANE
                                                                                    : V4L2_CAP_VIDEO_CAPTURE;
        // device_caps describes this node alone, so a metadata node reports only meta capture and
        // streaming; capabilities covers the whole device, and V4L2_CAP_DEVICE_CAPS marks
        // device_caps as filled.
        caps->device_caps = file.metadata ? (V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING)
                                          : (video | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT);
        caps->capabilities =
            video | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    // Metadata and camera-less nodes answer QUERYCAP only: format and buffer requests get EINVAL,
    // and any other request gets ENOTTY.
    if (file.metadata || !file.camera) {
        if (request == VIDIOC_ENUM_FMT || request == VIDIOC_G_FMT || request == VIDIOC_S_FMT ||
            request == VIDIOC_REQBUFS)
            return fail(EINVAL);
        return fail(ENOTTY);
    }
    return cameraIoctl(lock, fd, file, request, arg);
}

// Runs with the kernel mutex held; the lock is passed in so that a blocking DQBUF can wait on
// changed. ownsBuffers compares ownerFd with this descriptor.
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

    // ENUM_FMT with the multi-planar type is rewritten to the single-plane type so the shared case
    // below accepts it, and that case writes the multi-planar type back. Single-plane format,
    // buffer and stream requests fail with EINVAL.
    if (camera.spec.multiplanarOnly) {
        // The core refuses every request of a buffer type the node does not have; the formats
        // are listed with the multi-planar type only.
        switch (request) {
            case VIDIOC_ENUM_FMT:
                if (static_cast<v4l2_fmtdesc*>(arg)->type != V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) return fail(EINVAL);
                static_cast<v4l2_fmtdesc*>(arg)->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                break;
            case VIDIOC_G_FMT:
            case VIDIOC_S_FMT:
            case VIDIOC_TRY_FMT:
            case VIDIOC_REQBUFS:
            case VIDIOC_QUERYBUF:
            case VIDIOC_QBUF:
            case VIDIOC_DQBUF:
            case VIDIOC_STREAMON:
            case VIDIOC_STREAMOFF:
                return fail(EINVAL);
            default:
                break;
        }
    }

    switch (request) {
        case VIDIOC_ENUM_FMT: {
            auto* description = static_cast<v4l2_fmtdesc*>(arg);
            // An index past the last format ends the enumeration with EINVAL.
            if (description->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || description->index >= camera.spec.formats.size())
                return fail(EINVAL);
            const SimFormat& format = camera.spec.formats[description->index];
            // The index is saved before memset clears the struct and then put back.
            const std::uint32_t index = description->index;
            std::memset(description, 0, sizeof *description);
            description->index = index;
            description->type =
                camera.spec.multiplanarOnly ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
            description->pixelformat = format.v4l2PixelFormat;
            description->flags = isCompressed(format.v4l2PixelFormat) ? V4L2_FMT_FLAG_COMPRESSED : 0;
            copyText(description->description, sizeof description->description, format.description);
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* size = static_cast<v4l2_frmsizeenum*>(arg);
            const SimFormat* format = findFormat(size->pixel_format);
            // frameSizesError makes every size query for this format fail with that error.
            if (format && format->frameSizesError) return fail(format->frameSizesError);
            if (format && format->range) {
                // A size range is reported as a single entry, at index 0 only.
                if (size->index != 0) return fail(EINVAL);
                const SimSizeRange& range = *format->range;
                size->type = range.continuous ? V4L2_FRMSIZE_TYPE_CONTINUOUS : V4L2_FRMSIZE_TYPE_STEPWISE;
                size->stepwise.min_width = std::uint32_t(range.minWidth);
                size->stepwise.max_width = std::uint32_t(range.maxWidth);
                size->stepwise.step_width = std::uint32_t(range.continuous ? 1 : range.stepWidth);
                size->stepwise.min_height = std::uint32_t(range.minHeight);
                size->stepwise.max_height = std::uint32_t(range.maxHeight);
                size->stepwise.step_height = std::uint32_t(range.continuous ? 1 : range.stepHeight);
                return 0;
            }
            // An unknown pixel format gets EINVAL here, as does an index past the last discrete
            // size.
            if (!format || size->index >= format->sizes.size()) return fail(EINVAL);
            size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size->discrete.width = std::uint32_t(format->sizes[size->index].first);
            size->discrete.height = std::uint32_t(format->sizes[size->index].second);
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* interval = static_cast<v4l2_frmivalenum*>(arg);
            // One interval per format: 1000 over fps times 1000 seconds; fps 30 gives 1000/30000.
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
            if (request == VIDIOC_S_FMT) {
                // Setting a format takes the stream for this file; the owner itself cannot
                // change it while it holds buffers.
                if (camera.busy || (camera.ownerFd >= 0 && !ownsBuffers()) || !camera.buffers.empty())
                    return fail(EBUSY);
            }
            // An unknown pixel format becomes the first one; the size becomes the nearest the
            // format offers.
            const SimFormat* chosen = findFormat(format->fmt.pix.pixelformat);
            if (!chosen && !camera.spec.formats.empty()) chosen = &camera.spec.formats[0];
            if (!chosen || (chosen->sizes.empty() && !chosen->range)) return fail(EINVAL);
            // Requested sizes are capped at 1 << 20 before the int conversion, so a huge unsigned
            // value cannot become negative. settledSize picks the size.
            const std::pair<int, int> size =
                settledSize(*chosen, int(std::min<std::uint32_t>(format->fmt.pix.width, 1u << 20)),
                            int(std::min<std::uint32_t>(format->fmt.pix.height, 1u << 20)));
            if (request == VIDIOC_S_FMT) {
                // Setting a format makes this file the owner even before it requests buffers.
                camera.ownerFd = fd;
                camera.pixelFormat = chosen->v4l2PixelFormat;
                camera.width = size.first;
                camera.height = size.second;
                describe(*format);
            } else {
                // TRY_FMT applies the choice only long enough for describe to report it, then
                // restores the old values; the mutex is held throughout, so no other caller sees
                // the temporary format.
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
            // A count of 0 fails with EBUSY while any buffer of this camera is still mapped;
            // otherwise it stops the stream, frees the buffers and releases ownership.
            if (request_->count == 0) {
                // Giving the buffers back also gives up the stream.
                for (const auto& [address, mapping] : mappings) {
                    for (const auto& buffer : camera.buffers)
                        if (mapping.memory == buffer.memory) return fail(EBUSY);
                }
                camera.stopStreaming();
                camera.buffers.clear();
                camera.ownerFd = -1;
                return 0;
            }
            // Buffers must be freed with a count of 0 before new ones can be requested.
            if (camera.streaming || !camera.buffers.empty()) return fail(EBUSY);
            // The count is clamped to [kMinBuffers, kMaxBuffers] and written back, so the caller
            // learns how many it got.
            const std::uint32_t count = std::clamp(request_->count, kMinBuffers, kMaxBuffers);
            // Each buffer is sized by imageSize for the current format, so the format has to be
            // set before buffers are requested.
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
            // Only the owner may query, queue or dequeue buffers; any other file gets EBUSY.
            if (!ownsBuffers()) return fail(EBUSY);
            if (request == VIDIOC_DQBUF) {
                if (!camera.streaming) return fail(EINVAL);
                // Produces the frames that are due and returns as soon as one is done; otherwise a
                // non-blocking file gets EAGAIN, and a blocking one waits until the next frame is
                // due. While paused, nextDue does not move, so the wait is capped at 50 ms. After
                // waking, an unplug gives ENODEV and a stopped stream gives EINVAL.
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
                // Clearing done lets QBUF accept this buffer again.
                done.done = false;
                std::memset(buffer, 0, sizeof *buffer);
                buffer->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                buffer->memory = V4L2_MEMORY_MMAP;
                buffer->index = index;
                buffer->bytesused = done.bytesused;
                buffer->length = std::uint32_t(done.memory->size());
                // The offset is index times kOffsetStep, which mmap divides back into the buffer
                // index.
                buffer->m.offset = index * kOffsetStep;
                buffer->sequence = done.sequence;
                buffer->timestamp = done.timestamp;
                buffer->field = V4L2_FIELD_NONE;
                buffer->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC |
                                (done.error ? V4L2_BUF_FLAG_ERROR : 0);
                return 0;
            }
            // QUERYBUF and QBUF share this path; only QBUF changes state.
            if (buffer->index >= camera.buffers.size()) return fail(EINVAL);
            SimBuffer& target = camera.buffers[buffer->index];
            if (request == VIDIOC_QBUF) {
                // A buffer that is already queued, or done but not yet dequeued, cannot be queued
                // again.
                if (target.queued || target.done) return fail(EINVAL);
                target.queued = true;
                camera.queuedOrder.push_back(buffer->index);
                // Notifies changed so that waiting callers re-check the queue.
                changed.notify_all();
            }
            buffer->length = std::uint32_t(target.memory->size());
            buffer->m.offset = buffer->index * kOffsetStep;
            buffer->flags = (target.queued ? V4L2_BUF_FLAG_QUEUED : 0) | (target.done ? V4L2_BUF_FLAG_DONE : 0);
            return 0;
        }
        case VIDIOC_STREAMON: {
            // Requires ownership and buffers. Calling it again while streaming leaves sequence and
            // produced untouched.
            if (camera.busy || !ownsBuffers()) return fail(EBUSY);
            if (camera.buffers.empty()) return fail(EINVAL);
            if (!camera.streaming) {
                camera.streaming = true;
                camera.sequence = 0;
                camera.produced = 0;
                // The first frame becomes due one period after the stream starts.
                camera.nextDue = Clock::now() + camera.period();
                changed.notify_all();
            }
            return 0;
        }
        case VIDIOC_STREAMOFF: {
            if (!ownsBuffers()) return fail(EBUSY);
            // Notifying changed wakes blocked DQBUF callers, which then see the stopped stream and
            // return EINVAL.
            camera.stopStreaming();
            changed.notify_all();
            return 0;
        }
        case VIDIOC_QUERYCTRL: {
            auto* query = static_cast<v4l2_queryctrl*>(arg);
            // With V4L2_CTRL_FLAG_NEXT_CTRL, the control with the smallest id above the given one
            // is found: for ids 5, 9 and 7, querying 5 with the flag returns 7. Without the flag,
            // the id must match exactly.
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
            // A per-control error is returned only on exact queries; enumeration with the flag
            // still reports that control.
            if (!next && match->error) return fail(match->error);
            std::memset(query, 0, sizeof *query);
            query->id = match->id;
            // Every simulated control is reported as an integer control.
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
            // controlFailure fails every get and set, whatever the id.
            if (camera.controlFailure) return fail(camera.controlFailure);
            for (auto& known : camera.spec.controls) {
                if (known.id != control->id) continue;
                if (known.error) return fail(known.error);
                if (request == VIDIOC_G_CTRL) {
                    control->value = known.value;
                } else {
                    // A value outside [minimum, maximum] gets ERANGE. A value that is accepted is
                    // stored in spec.controls, where controlValue reads it.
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

// Maps a buffer only for the owner: the offset must be a multiple of kOffsetStep that names an
// existing buffer, and the length must be from 1 to that buffer's size. The buffer's own memory
// address is returned, so mapping the same buffer twice gives the same address and raises its
// count. The mapping holds a shared pointer to the memory, so buffers.clear leaves mapped memory
// alive until munmap.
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

// The length is ignored. The entry, and with it its reference to the memory, is dropped when its
// count reaches zero.
int SimulatedKernel::Impl::munmap(void* address, std::size_t) {
    std::lock_guard lock(mutex);
    auto found = mappings.find(address);
    if (found == mappings.end()) return fail(EINVAL);
    if (--found->second.count == 0) mappings.erase(found);
    return 0;
}

// Scans every entry on each pass and returns how many have revents set. When none is ready, it
// waits on changed until the earliest due frame or the deadline. A negative timeout waits without
// end but still rescans at least hourly; a zero timeout returns after one pass.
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
                // Unknown descriptors and dead files count as ready, with POLLNVAL and
                // POLLERR|POLLHUP respectively.
                watch.revents = POLLNVAL;
            } else if (isDead(found->second)) {
                watch.revents = POLLERR | POLLHUP;
            } else if (found->second.camera && !found->second.metadata) {
                // Every file of the node sees the stream's state, as the driver's one queue
                // answers poll for all of them; only the owner may dequeue.
                SimulatedCamera::Impl& camera = *found->second.camera;
                if (!camera.streaming) {
                    // A stream that is not running reports POLLERR to every file of the node,
                    // including files that do not own it.
                    watch.revents = POLLERR;
                } else {
                    camera.produceDueFrames(now);
                    if (!camera.doneOrder.empty()) {
                        // Only POLLIN and POLLRDNORM, and only those the caller asked for, are
                        // reported.
                        watch.revents = short(watch.events & (POLLIN | POLLRDNORM));
                    } else if (!camera.paused) {
                        // A paused camera does not shorten the wait; setPaused notifies changed
                        // instead.
                        wakeAt = std::min(wakeAt, camera.nextDue);
                    }
                }
            } else {
                watch.revents = POLLERR;  // a metadata node: nothing streams here
            }
            if (watch.revents) ++ready;
        }
        if (ready > 0 || (!forever && now >= deadline)) return ready;
        changed.wait_until(lock, wakeAt);
    }
}

}  // namespace platform::sim
