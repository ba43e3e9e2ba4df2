// The simulated kernel refuses what the real drivers refuse: stream ownership per open file,
// the sizes a driver settles on, frame-size ranges, and a camera that is gone.
#include "CaptureTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/ScratchFiles.h"

namespace {

using namespace capture_test;

// Fixture for raw calls on simulated device nodes: every open, ioctl, mmap, poll and close goes
// through the seam taken from the fixture's simulated kernel.
class KernelRulesTest : public SimulatedKernelTest {
protected:
    int openNode(const platform::sim::SimulatedCamera& camera) {
        // Non-blocking, so a dequeue with no frame ready answers EAGAIN instead of waiting, as one
        // step below expects.
        return seam->open(camera.devicePath().c_str(), O_RDWR | O_NONBLOCK);
    }
    // The ioctl's errno, 0 when it succeeded.
    int call(int fd, unsigned long request, void* arg) { return seam->ioctl(fd, request, arg) == 0 ? 0 : errno; }
    // Only type, pixel format and size are filled and the rest is zero, so the answers show what
    // the driver filled in itself.
    v4l2_format formatOf(std::uint32_t pixelFormat, std::uint32_t width, std::uint32_t height) {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.pixelformat = pixelFormat;
        format.fmt.pix.width = width;
        format.fmt.pix.height = height;
        return format;
    }

    // Initialized after the base fixture's kernel, which it is taken from.
    std::shared_ptr<platform::KernelSeam> seam = kernel.seam();
};

// The sequence the UVC driver was seen to answer this way: the file that sets the format owns
// the stream until it gives its buffers back or closes; control and enumeration requests work
// on every file.
TEST_F(KernelRulesTest, TheStreamBelongsToTheFileThatSetTheFormatOrAskedForBuffers) {
    // One YUYV size and one brightness control from -64 to 64, so the control steps below have
    // something to read and set.
    auto spec = smallCamera({SimFormat::yuyv({{160, 120}})}, "1-2", 1);
    spec.controls = {{V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 1, 0, 0}};
    auto& camera = kernel.addCamera(spec);
    // Two files on the same node act as two programs.
    const int a = openNode(camera), b = openNode(camera);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    enum class Op { SetFormat, TryFormat, GetFormat, AskBuffers, FreeBuffers, Queue, Dequeue, StreamOn, StreamOff, GetControl, SetControl };
    // Each step names the file, the request and the errno expected; the steps run in order and
    // each depends on the state the ones before left, so moving a row changes what the later rows
    // must expect.
    const struct {
        const char* what;
        int fd;
        Op op;
        std::uint32_t index;  // buffer index for Queue
        int error;
    } steps[] = {
        {"A sets the format and owns the stream", a, Op::SetFormat, 0, 0},
        {"B cannot set a format", b, Op::SetFormat, 0, EBUSY},
        {"B may try one", b, Op::TryFormat, 0, 0},
        {"B may read the format", b, Op::GetFormat, 0, 0},
        {"B cannot ask for buffers", b, Op::AskBuffers, 0, EBUSY},
        {"A asks for buffers", a, Op::AskBuffers, 0, 0},
        {"B cannot start the stream", b, Op::StreamOn, 0, EBUSY},
        {"B cannot queue a buffer", b, Op::Queue, 0, EBUSY},
        {"A cannot change the format while it holds buffers", a, Op::SetFormat, 0, EBUSY},
        {"A cannot dequeue before streaming", a, Op::Dequeue, 0, EINVAL},
        {"A queues buffer 0", a, Op::Queue, 0, 0},
        {"A cannot queue buffer 0 again", a, Op::Queue, 0, EINVAL},
        {"A cannot queue a buffer that does not exist", a, Op::Queue, 9, EINVAL},
        {"A starts the stream", a, Op::StreamOn, 0, 0},
        {"A finds no frame yet", a, Op::Dequeue, 0, EAGAIN},
        {"B cannot stop the stream", b, Op::StreamOff, 0, EBUSY},
        {"B reads a control", b, Op::GetControl, 0, 0},
        {"B sets a control", b, Op::SetControl, 0, 0},
        {"A stops the stream", a, Op::StreamOff, 0, 0},
        {"A gives its buffers back, and the stream with them", a, Op::FreeBuffers, 0, 0},
        {"B now sets the format", b, Op::SetFormat, 0, 0},
        {"A cannot any more", a, Op::SetFormat, 0, EBUSY},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        int error = 0;
        switch (step.op) {
            case Op::SetFormat:
            case Op::TryFormat:
            case Op::GetFormat: {
                // The same 160x120 YUYV format for all three requests, so any refusal comes from
                // stream ownership, not from the format.
                v4l2_format format = formatOf(V4L2_PIX_FMT_YUYV, 160, 120);
                error = call(step.fd,
                             step.op == Op::SetFormat   ? VIDIOC_S_FMT
                             : step.op == Op::TryFormat ? VIDIOC_TRY_FMT
                                                        : VIDIOC_G_FMT,
                             &format);
                break;
            }
            case Op::AskBuffers:
            case Op::FreeBuffers: {
                v4l2_requestbuffers request{};
                // A count of 4 asks for buffers; a count of 0 gives them back, and with them the
                // stream, once it has been stopped.
                request.count = step.op == Op::AskBuffers ? 4 : 0;
                request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                request.memory = V4L2_MEMORY_MMAP;
                error = call(step.fd, VIDIOC_REQBUFS, &request);
                break;
            }
            case Op::Queue:
            case Op::Dequeue: {
                v4l2_buffer buffer{};
                buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                buffer.memory = V4L2_MEMORY_MMAP;
                // Buffer 0 is the only one ever queued; index 9 lies beyond the four asked for.
                buffer.index = step.index;
                error = call(step.fd, step.op == Op::Queue ? VIDIOC_QBUF : VIDIOC_DQBUF, &buffer);
                break;
            }
            case Op::StreamOn:
            case Op::StreamOff: {
                int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                error = call(step.fd, step.op == Op::StreamOn ? VIDIOC_STREAMON : VIDIOC_STREAMOFF, &type);
                break;
            }
            case Op::GetControl:
            case Op::SetControl: {
                // The value 5 lies inside the control's range of -64 to 64, so setting it succeeds
                // from either file.
                v4l2_control control{V4L2_CID_BRIGHTNESS, 5};
                error = call(step.fd, step.op == Op::GetControl ? VIDIOC_G_CTRL : VIDIOC_S_CTRL, &control);
                break;
            }
        }
        // When the errno differs, strerror names the one that came.
        EXPECT_EQ(error, step.error) << std::strerror(error);
    }
    // After the last step B owns the stream; closing B must free it for A, with no buffers given
    // back first.
    seam->close(b);
    v4l2_format format = formatOf(V4L2_PIX_FMT_YUYV, 160, 120);
    EXPECT_EQ(call(a, VIDIOC_S_FMT, &format), 0) << "closing gives the stream up";
    seam->close(a);
}

TEST_F(KernelRulesTest, FormatsSettleOnWhatTheDriverOffers) {
    // This is node 0 in the table below, the first camera added, with three fixed sizes.
    kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}, {320, 240}, {640, 480}})}, "1-1"));
    // A ranged NV12 format with its default limits; the cases below show widths clamped at 16384,
    // heights at least 16, and steps of 2.
    SimFormat stepwise = SimFormat::ranged(V4L2_PIX_FMT_NV12);
    auto& ranged = kernel.addCamera(smallCamera({stepwise}, "1-2"));
    // Any size from 100 to 200 each way, in steps of one pixel.
    platform::sim::SimSizeRange range;
    range.minWidth = range.minHeight = 100;
    range.maxWidth = range.maxHeight = 200;
    range.continuous = true;
    auto& continuous = kernel.addCamera(smallCamera({SimFormat::ranged(V4L2_PIX_FMT_YUYV, range)}, "1-3"));
    const struct {
        const char* what;
        int node;
        std::uint32_t pixelFormat, width, height;
        // bytesPerLine is two bytes per pixel for YUYV (320 wide gives 640) and one for NV12's
        // luma plane (642 wide gives 642).
        std::uint32_t settledFormat, settledWidth, settledHeight, bytesPerLine;
    } cases[] = {
        {"a size between two: the nearest", 0, V4L2_PIX_FMT_YUYV, 333, 250, V4L2_PIX_FMT_YUYV, 320, 240, 640},
        {"larger than all: the largest", 0, V4L2_PIX_FMT_YUYV, 642, 481, V4L2_PIX_FMT_YUYV, 640, 480, 1280},
        {"smaller than all: the smallest", 0, V4L2_PIX_FMT_YUYV, 100, 50, V4L2_PIX_FMT_YUYV, 160, 120, 320},
        {"an unknown pixel format: the first", 0, V4L2_PIX_FMT_NV12, 640, 480, V4L2_PIX_FMT_YUYV, 640, 480, 1280},
        {"a range: rounded down to its steps", ranged.nodeNumber(), V4L2_PIX_FMT_NV12, 643, 481, V4L2_PIX_FMT_NV12, 642,
         480, 642},
        {"a range: held inside it", ranged.nodeNumber(), V4L2_PIX_FMT_NV12, 20000, 1, V4L2_PIX_FMT_NV12, 16384, 16, 16384},
        {"a continuous range: as asked", continuous.nodeNumber(), V4L2_PIX_FMT_YUYV, 151, 133, V4L2_PIX_FMT_YUYV, 151,
         133, 302},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case opens its own file and closes it again, so no case inherits the previous one's
        // format ownership.
        const int fd = seam->open(("/dev/video" + std::to_string(c.node)).c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        v4l2_format format = formatOf(c.pixelFormat, c.width, c.height);
        ASSERT_EQ(call(fd, VIDIOC_S_FMT, &format), 0);
        // Zero size and pixel format, so the read can only pass if the driver keeps what it
        // settled on.
        v4l2_format current = formatOf(0, 0, 0);
        ASSERT_EQ(call(fd, VIDIOC_G_FMT, &current), 0);
        // Both the answer written back into the S_FMT argument and the later G_FMT must show the
        // settled format.
        for (const v4l2_format* answer : {&format, &current}) {
            EXPECT_EQ(answer->fmt.pix.pixelformat, c.settledFormat);
            EXPECT_EQ(answer->fmt.pix.width, c.settledWidth);
            EXPECT_EQ(answer->fmt.pix.height, c.settledHeight);
            EXPECT_EQ(answer->fmt.pix.bytesperline, c.bytesPerLine);
        }
        seam->close(fd);
    }

    // The ranges are reported as one entry of their kind.
    const struct {
        const platform::sim::SimulatedCamera* camera;
        std::uint32_t pixelFormat, type, step;
    } enumerations[] = {
        {&ranged, V4L2_PIX_FMT_NV12, V4L2_FRMSIZE_TYPE_STEPWISE, 2},
        {&continuous, V4L2_PIX_FMT_YUYV, V4L2_FRMSIZE_TYPE_CONTINUOUS, 1},
    };
    // Index 0 must describe the whole range as one STEPWISE or CONTINUOUS entry and index 1 must
    // not exist; the continuous range reports a step of 1.
    for (const auto& e : enumerations) {
        const int fd = openNode(*e.camera);
        v4l2_frmsizeenum size{};
        size.pixel_format = e.pixelFormat;
        ASSERT_EQ(call(fd, VIDIOC_ENUM_FRAMESIZES, &size), 0);
        EXPECT_EQ(size.type, e.type);
        EXPECT_EQ(size.stepwise.step_width, e.step);
        EXPECT_EQ(size.stepwise.step_height, e.step);
        size.index = 1;
        EXPECT_EQ(call(fd, VIDIOC_ENUM_FRAMESIZES, &size), EINVAL);
        seam->close(fd);
    }
}

// A damaged frame is dequeued as uvcvideo hands one on when it does not drop it (seen with the
// kernel lab's camera, nodrop=1): DQBUF succeeds and flags the buffer V4L2_BUF_FLAG_ERROR; a
// frame the camera marked bad holds every byte, one short of bytes holds what came, the later
// bytes closing the gap. The next frame is whole and not flagged.
TEST_F(KernelRulesTest, ADamagedFrameIsDequeuedFlaggedWithTheBytesThatCame) {
    constexpr int kWidth = 160, kHeight = 120;
    // 160 * 120 * 2 = 38400 bytes, two per YUYV pixel.
    constexpr std::uint32_t kFrameBytes = kWidth * kHeight * 2;
    const struct {
        const char* what;
        std::uint32_t missing;
    } cases[] = {
        {"marked bad by the camera", 0},
        {"16 KB lost", 16384},
    };
    // A missing count of 0 means the camera marked the frame bad with all 38400 bytes present;
    // 16384 leaves 22016.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new camera for each case, unplugged again at its end.
        auto& camera = kernel.addCamera(smallCamera({SimFormat::yuyv({{kWidth, kHeight}})}, "1-2", 1000));
        const int fd = openNode(camera);
        ASSERT_GE(fd, 0);
        v4l2_format format = formatOf(V4L2_PIX_FMT_YUYV, kWidth, kHeight);
        ASSERT_EQ(call(fd, VIDIOC_S_FMT, &format), 0);
        v4l2_requestbuffers request{};
        request.count = 2;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        ASSERT_EQ(call(fd, VIDIOC_REQBUFS, &request), 0);
        std::vector<const std::uint8_t*> mapped;
        // Every buffer is queried, mapped read-only and queued before streaming, so the damaged
        // frame and the one after it each find a buffer.
        for (std::uint32_t index = 0; index < request.count; ++index) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = index;
            ASSERT_EQ(call(fd, VIDIOC_QUERYBUF, &buffer), 0);
            void* address = seam->mmap(nullptr, buffer.length, PROT_READ, MAP_SHARED, fd, buffer.m.offset);
            ASSERT_NE(address, MAP_FAILED);
            mapped.push_back(static_cast<const std::uint8_t*>(address));
            ASSERT_EQ(call(fd, VIDIOC_QBUF, &buffer), 0);
        }
        // Armed before STREAMON, so the first frame dequeued is the damaged one and the second is
        // whole.
        camera.injectErrorFrame(c.missing);
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(call(fd, VIDIOC_STREAMON, &type), 0);
        for (const bool damaged : {true, false}) {
            pollfd watch{fd, POLLIN, 0};
            // Waits up to 5 s; 1 means the single watched file is ready.
            ASSERT_EQ(seam->poll(&watch, 1, 5000), 1);
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            ASSERT_EQ(call(fd, VIDIOC_DQBUF, &buffer), 0);
            EXPECT_EQ((buffer.flags & V4L2_BUF_FLAG_ERROR) != 0, damaged);
            const std::uint32_t missing = damaged ? c.missing : 0;
            EXPECT_EQ(buffer.bytesused, kFrameBytes - missing);
            // The frame begins as the camera drew it and ends, at bytesused, with its last row.
            std::vector<std::uint8_t> drawn(kFrameBytes);
            // The picture the camera draws for this frame's own sequence number.
            platform::sim::drawTestPictureYUYV(drawn.data(), kWidth, kHeight, kWidth * 2, buffer.sequence);
            const std::uint8_t* data = mapped[buffer.index];
            constexpr std::size_t kRow = kWidth * 2;
            // The first row must sit at the buffer's start and the picture's last row must end at
            // bytesused; for the short frame this means the bytes after the gap follow straight on
            // from those before it.
            EXPECT_TRUE(std::equal(drawn.begin(), drawn.begin() + kRow, data));
            EXPECT_TRUE(std::equal(drawn.end() - kRow, drawn.end(), data + buffer.bytesused - kRow));
            // Requeued so the driver has a buffer for the next frame.
            ASSERT_EQ(call(fd, VIDIOC_QBUF, &buffer), 0);
        }
        for (std::uint32_t index = 0; index < request.count; ++index) seam->munmap(const_cast<std::uint8_t*>(mapped[index]), 0);
        seam->close(fd);
        camera.unplug();
    }
}

// After an unplug every call on a file that was open answers ENODEV and poll reports an error
// and a hang-up; the node itself is gone.
TEST_F(KernelRulesTest, AnUnpluggedCameraAnswersNoDeviceToEverything) {
    auto& camera = kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}));
    const int fd = openNode(camera);
    ASSERT_GE(fd, 0);
    pollfd watch{fd, POLLIN, 0};
    // A timeout of 0; a file that is not streaming already polls as an error before the unplug.
    ASSERT_EQ(seam->poll(&watch, 1, 0), 1);
    EXPECT_EQ(watch.revents, POLLERR) << "not streaming";
    v4l2_requestbuffers request{};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // Buffers are held when the camera goes, so giving them back afterwards is also tried on the
    // gone device.
    ASSERT_EQ(call(fd, VIDIOC_REQBUFS, &request), 0);

    camera.unplug();
    v4l2_capability caps{};
    v4l2_format format = formatOf(0, 0, 0);
    v4l2_control control{V4L2_CID_BRIGHTNESS, 0};
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // After the unplug every request answers ENODEV, whatever it asks.
    EXPECT_EQ(call(fd, VIDIOC_QUERYCAP, &caps), ENODEV);
    EXPECT_EQ(call(fd, VIDIOC_G_FMT, &format), ENODEV);
    EXPECT_EQ(call(fd, VIDIOC_G_CTRL, &control), ENODEV);
    EXPECT_EQ(call(fd, VIDIOC_STREAMOFF, &type), ENODEV);
    // Giving the buffers back, count 0, is refused as well.
    request.count = 0;
    EXPECT_EQ(call(fd, VIDIOC_REQBUFS, &request), ENODEV);
    EXPECT_EQ(seam->mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0), MAP_FAILED);
    EXPECT_EQ(errno, ENODEV);
    ASSERT_EQ(seam->poll(&watch, 1, 0), 1);
    // The hang-up now joins the error that was there before.
    EXPECT_EQ(watch.revents, POLLERR | POLLHUP);
    // Closing still succeeds, so the file can be released.
    EXPECT_EQ(seam->close(fd), 0);
    // The node is gone: a new open finds no such file.
    EXPECT_EQ(openNode(camera), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace

namespace {

// The simulated kernel keeps its sysfs tree in $TMPDIR, and removes what earlier runs that were
// killed left there, never a folder that a live process still uses.
TEST(SimulatedKernelFolder, LivesInTmpdirAndRemovesOnlyAbandonedFolders) {
    namespace fs = std::filesystem;
    // TMPDIR points at a scratch folder for this test; its earlier value is saved here and
    // restored at the end.
    testsupport::ScratchFolder tmpdir("lumetra-tmpdir");
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    ::setenv("TMPDIR", tmpdir.str().c_str(), 1);

    // A process that has ended (started by exec: a fork of this threaded test is more than the
    // thread sanitizer can follow), and this one.
    pid_t child = -1;
    // /bin/true is spawned and reaped, so its pid names a process that has ended.
    char* const trueArgv[] = {const_cast<char*>("true"), nullptr};
    ASSERT_EQ(::posix_spawn(&child, "/bin/true", nullptr, nullptr, trueArgv, environ), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    std::string self;
    {
        // After the last ')' (the command name may hold spaces or parentheses) the fields start at
        // field 3; reading up to field 22 leaves the process start time, so the owner line is "pid
        // starttime".
        std::ifstream stat("/proc/self/stat");
        std::getline(stat, self);
        std::istringstream fields(self.substr(self.rfind(')') + 1));
        std::string field;
        for (int index = 3; index <= 22; ++index) fields >> field;
        self = std::to_string(::getpid()) + " " + field;
    }
    // owner is the owner file's "pid starttime" line; old means the folder's time is set two hours
    // back (7200 s).
    const struct {
        const char* name;
        std::string owner;  // empty: no owner file
        bool old;
    } folders[] = {
        {"lumetra-sim-killed", std::to_string(child) + " 12345", false},
        {"lumetra-sim-alive", self, true},
        {"lumetra-sim-justmade", "", false},
        {"lumetra-sim-ancient", "", true},
        {"someone-else", "1 1", true},
    };
    for (const auto& folder : folders) {
        const fs::path path = fs::path(tmpdir.str()) / folder.name;
        fs::create_directories(path / "sys");
        if (!folder.owner.empty()) std::ofstream(path / "owner") << folder.owner << '\n';
        if (folder.old) {
            // Backdated after the owner file is written, since writing it sets the folder's time
            // back to now.
            ASSERT_TRUE(testsupport::setModificationTime(path.string(), std::time(nullptr) - 7200));
        }
    }
    std::string made;
    {
        // The kernel is made and destroyed inside this block; the older folders have been swept by
        // the time of the checks below.
        platform::sim::SimulatedKernel kernel;
        made = kernel.sysfsRoot();
        // rfind at position 0 is a starts-with test: the root lies in a new lumetra-sim- folder
        // under TMPDIR.
        EXPECT_EQ(made.rfind(tmpdir.str() + "/lumetra-sim-", 0), 0u) << made;
        EXPECT_TRUE(fs::is_directory(made));
    }
    // sysfsRoot lies inside the kernel's own folder, and that folder goes when the kernel is
    // destroyed.
    EXPECT_FALSE(fs::exists(fs::path(made).parent_path())) << "removed with the kernel";
    // Killed goes because its owner pid has ended, although it is new; alive stays because its pid
    // and start time match this process, although it is old; justmade has no owner but is new and
    // stays; ancient has no owner and is old and goes; someone-else lacks the lumetra-sim- prefix
    // and stays whatever its owner or age.
    const struct {
        const char* name;
        bool kept;
    } expected[] = {
        {"lumetra-sim-killed", false},   {"lumetra-sim-alive", true},   {"lumetra-sim-justmade", true},
        {"lumetra-sim-ancient", false},  {"someone-else", true},
    };
    for (const auto& e : expected) EXPECT_EQ(fs::exists(fs::path(tmpdir.str()) / e.name), e.kept) << e.name;

    // TMPDIR is restored, or removed if it was unset before, so later tests in the process see the
    // environment as it was.
    if (previous)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
