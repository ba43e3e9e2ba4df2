// Streaming on the simulated kernel: frames in order with their numbers in the pixels, drops,
// busy and vanishing cameras, and stopping while frames arrive.
#include "CaptureTestSupport.h"
#include "tests/support/SilenceCountingSeam.h"

#include <fcntl.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <future>
#include <mutex>

namespace {

using namespace capture_test;

class SessionTest : public SimulatedKernelTest {
protected:
    // A session on the camera at format index, delivering to delegate on "myQueue".
    // The session runs once made; `beforeStart` sets it up before its first frame.
    std::unique_ptr<platform::CaptureSession> makeSession(
        platform::sim::SimulatedCamera& camera, std::size_t format, platform::SampleBufferDelegate& delegate,
        const std::function<void(platform::CaptureSession&)>& beforeStart = nullptr) {
        auto device = deviceOf(camera);
        if (!device || !device->lockForConfiguration()) return nullptr;
        EXPECT_TRUE(device->setActiveFormat(format));
        auto session = std::make_unique<platform::CaptureSession>();
        EXPECT_TRUE(session->addInput(device));
        session->setSampleBufferDelegate(&delegate, queue);
        if (beforeStart) beforeStart(*session);
        const bool started = session->startRunning();
        device->unlockForConfiguration();
        if (!started) return nullptr;
        return session;
    }
    void expectNothingLeft(platform::sim::SimulatedCamera& camera) {
        EXPECT_EQ(camera.openFileCount(), 0);
        EXPECT_EQ(camera.mappedBufferCount(), 0);
        EXPECT_FALSE(camera.isStreaming());
    }

    std::shared_ptr<platform::SerialQueue> queue = std::make_shared<platform::SerialQueue>("myQueue");
};

TEST_F(SessionTest, DeliversBgraFramesInOrderWhoseNumbersReadBackFromThePixels) {
    const struct {
        const char* name;
        SimFormat format;
    } cases[] = {
        {"YUYV", SimFormat::yuyv({{160, 120}})},
        {"MJPEG", SimFormat::mjpeg({{160, 120}})},
        {"NV12", SimFormat::nv12({{160, 120}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& camera = kernel.addCamera(smallCamera({c.format}));
        RecordingDelegate delegate;
        auto session = makeSession(camera, 0, delegate);
        ASSERT_TRUE(session);
        EXPECT_TRUE(session->isRunning());
        ASSERT_TRUE(delegate.waitForFrames(12));
        session->stopRunning();
        expectNothingLeft(camera);

        std::lock_guard lock(delegate.mutex_);
        for (std::size_t i = 0; i < delegate.frames.size(); ++i) {
            EXPECT_EQ(std::uint64_t(delegate.frames[i].numberInPixels), delegate.sequences[i]) << i;
            EXPECT_EQ(delegate.frames[i].thread, delegate.frames[0].thread) << "one serial queue";
            if (i > 0) {
                EXPECT_GT(delegate.sequences[i], delegate.sequences[i - 1]) << i;
            }
        }
        EXPECT_NE(delegate.frames[0].thread, std::this_thread::get_id());
        camera.unplug();
    }
}

TEST_F(SessionTest, FramesAreBgraOfTheActiveFormatsSize) {
    auto& camera = kernel.addCamera(smallCamera({SimFormat::yuyv({{320, 240}, {160, 120}})}));
    RecordingDelegate delegate(true);
    auto session = makeSession(camera, 1, delegate);
    ASSERT_TRUE(session);
    ASSERT_TRUE(delegate.waitForFrames(1));
    session->stopRunning();
    std::lock_guard lock(delegate.mutex_);
    const auto& frame = *delegate.frames[0].frame;
    EXPECT_EQ(frame.width, 160);
    EXPECT_EQ(frame.height, 120);
    EXPECT_GE(frame.stride, 160 * 4);
    EXPECT_EQ(frame.pixelFormat, platform::kPixelFormatBGRA);
    // The band's first cell is white and the second black, in B, G, R order with opaque alpha.
    const std::uint8_t* white = frame.data() + 8 * frame.stride + 2 * 4;
    const std::uint8_t* black = frame.data() + 8 * frame.stride + 8 * 4;
    EXPECT_GT(white[0], 240);
    EXPECT_GT(white[2], 240);
    EXPECT_EQ(white[3], 255);
    EXPECT_LT(black[1], 16);
}

// The preview's copy is made band by band while the frame is converted; it must equal a
// scale of the finished frame, whatever the pooled buffers held before.
TEST_F(SessionTest, PreviewCopyEqualsTheScaledFrameAndFollowsTheAskedSize) {
    const struct {
        const char* name;
        SimFormat format;
    } formats[] = {
        {"YUYV", SimFormat::yuyv({{320, 240}})},
        {"MJPEG", SimFormat::mjpeg({{320, 240}})},
        {"NV12", SimFormat::nv12({{320, 240}})},
    };
    // Asked size, and the size of the copy expected with it (none when not smaller both ways).
    const struct {
        int width, height, expectWidth, expectHeight;
    } sizes[] = {
        {160, 120, 160, 120},  // exactly half
        {213, 160, 213, 160},  // an odd size
        {37, 27, 37, 27},      // far smaller: many source rows per preview row
        {319, 239, 319, 239},  // one pixel smaller
        {320, 240, 0, 0},      // the frame's own size: the frame itself is shown
        {640, 480, 0, 0},      // larger
        {0, 0, 0, 0},          // none asked for
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        auto& camera = kernel.addCamera(smallCamera({f.format}));
        auto previewSize = std::make_shared<platform::PreviewSize>();
        std::mutex mutex;
        int wantWidth = -1, wantHeight = -1, matching = 0, mismatching = 0, wrongSize = 0;
        RecordingDelegate delegate;
        delegate.onFrame = [&](const platform::Frame& frame) {
            std::lock_guard lock(mutex);
            if (wantWidth < 0) return;
            if (frame.previewWidth != wantWidth || frame.previewHeight != wantHeight ||
                (frame.previewData() == nullptr) != (wantWidth == 0)) {
                ++wrongSize;  // converted before the size changed
                return;
            }
            if (!frame.previewData()) {
                ++matching;
                return;
            }
            std::vector<std::uint8_t> expected(std::size_t(wantWidth) * wantHeight * 4);
            libyuv::ARGBScale(frame.data(), frame.stride, frame.width, frame.height, expected.data(), wantWidth * 4,
                              wantWidth, wantHeight, libyuv::kFilterNone);
            bool same = true;
            for (int row = 0; row < wantHeight && same; ++row)
                same = std::memcmp(frame.previewData() + std::size_t(row) * frame.previewStride,
                                   expected.data() + std::size_t(row) * wantWidth * 4, std::size_t(wantWidth) * 4) == 0;
            ++(same ? matching : mismatching);
        };
        auto session = makeSession(camera, 0, delegate);
        ASSERT_TRUE(session);
        session->setPreviewSize(previewSize);
        for (const auto& size : sizes) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
            {
                std::lock_guard lock(mutex);
                previewSize->set(size.width, size.height);
                wantWidth = size.expectWidth;
                wantHeight = size.expectHeight;
                matching = mismatching = wrongSize = 0;
            }
            ASSERT_TRUE(delegate.waitForFrames(delegate.frameCount() + 8));
            std::lock_guard lock(mutex);
            EXPECT_GE(matching, 4);
            EXPECT_EQ(mismatching, 0);
            EXPECT_LE(wrongSize, 4);  // only frames already on their way when the size changed
        }
        session->setPreviewSize(nullptr);
        {
            std::lock_guard lock(mutex);
            wantWidth = wantHeight = 0;
            matching = mismatching = wrongSize = 0;
        }
        ASSERT_TRUE(delegate.waitForFrames(delegate.frameCount() + 8));
        session->stopRunning();
        std::lock_guard lock(mutex);
        EXPECT_GE(matching, 4);
        EXPECT_LE(wrongSize, 4);
        EXPECT_GT(session->statistics().previewScaleCpuNanoseconds, 0u);
        camera.unplug();
    }
}

// While nobody wants full frames and a smaller preview is fed, frames of the formats with a
// small path carry the preview's picture alone; from the moment full frames are wanted again,
// every newly converted frame is whole.
TEST_F(SessionTest, FramesCarryOnlyThePreviewWhileNoFullFrameIsWanted) {
    const struct {
        const char* name;
        SimFormat format;
        bool smallPath;
    } formats[] = {
        {"YUYV", SimFormat::yuyv({{320, 240}}), true},
        {"MJPEG", SimFormat::mjpeg({{320, 240}}), true},
        {"NV12", SimFormat::nv12({{320, 240}}), false},
    };
    // What is asked, and whether frames are then expected to carry the preview alone.
    const struct {
        const char* name;
        bool fullWanted;
        int previewWidth, previewHeight;
        bool previewOnly;  // for a format with a small path
    } phases[] = {
        {"idle preview", false, 160, 120, true},
        {"a job wants frames", true, 160, 120, false},
        {"idle again", false, 160, 120, true},
        {"no smaller preview", false, 320, 240, false},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        auto& camera = kernel.addCamera(smallCamera({f.format}));
        auto previewSize = std::make_shared<platform::PreviewSize>();
        std::atomic<bool> fullWanted{false};
        std::mutex mutex;
        bool expectPreviewOnly = false;
        int expected = 0, other = 0, unreadable = 0;
        RecordingDelegate delegate;
        delegate.onFrame = [&](const platform::Frame& frame) {
            std::lock_guard lock(mutex);
            if (frame.previewOnly != expectPreviewOnly) {
                ++other;  // converted before the wish changed
                return;
            }
            ++expected;
            EXPECT_EQ(frame.width, 320);
            EXPECT_EQ(frame.height, 240);
            EXPECT_EQ(frame.previewOnly, frame.data() == nullptr);
            int number = -1;
            if (frame.previewOnly) {
                ASSERT_TRUE(frame.previewData());
                std::vector<std::uint8_t> back(320 * 240 * 4);
                libyuv::ARGBScale(frame.previewData(), frame.previewStride, frame.previewWidth, frame.previewHeight,
                                  back.data(), 320 * 4, 320, 240, libyuv::kFilterBilinear);
                number = platform::sim::readFrameNumber(back.data(), 320, 240, 320 * 4);
            } else {
                number = platform::sim::readFrameNumber(frame.data(), frame.width, frame.height, frame.stride);
            }
            if (std::uint64_t(number) != frame.sequence) ++unreadable;
        };
        auto session = makeSession(camera, 0, delegate);
        ASSERT_TRUE(session);
        session->setPreviewSize(previewSize);
        session->setFullFramesWanted([&] { return fullWanted.load(); });
        for (const auto& phase : phases) {
            SCOPED_TRACE(phase.name);
            {
                std::lock_guard lock(mutex);
                previewSize->set(phase.previewWidth, phase.previewHeight);
                fullWanted = phase.fullWanted;
                expectPreviewOnly = phase.previewOnly && f.smallPath;
                expected = other = unreadable = 0;
            }
            ASSERT_TRUE(delegate.waitForFrames(delegate.frameCount() + 8));
            {
                std::lock_guard lock(mutex);
                EXPECT_GE(expected, 4);
                EXPECT_LE(other, 3);  // only frames already converted when the wish changed
                EXPECT_EQ(unreadable, 0);
            }
            // Frames of the preview alone need no full-size picture: once the whole frames
            // made before are let go, the pool holds none, so the end of a job gives back what
            // it took.
            ASSERT_TRUE(delegate.waitForFrames(delegate.frameCount() + 8));
            if (phase.previewOnly && f.smallPath) {
                EXPECT_EQ(session->statistics().fullPictureBytes, 0u);
            } else {
                EXPECT_GT(session->statistics().fullPictureBytes, 0u);
            }
        }
        session->stopRunning();
        if (!f.smallPath) {
            EXPECT_EQ(session->statistics().framesPreviewOnly, 0u);
        } else {
            EXPECT_GT(session->statistics().framesPreviewOnly, 0u);
        }
        camera.unplug();
    }
}

// A job armed while a frame is being made for the preview alone gets that very frame whole:
// the session asks again once the small picture is made, and makes the frame whole from the
// driver's buffer, which it still holds.
TEST_F(SessionTest, FrameWantedWholeDuringItsSmallConversionIsDeliveredWhole) {
    for (const auto& format : {SimFormat::yuyv({{320, 240}}), SimFormat::mjpeg({{320, 240}})}) {
        auto& camera = kernel.addCamera(smallCamera({format}));
        auto previewSize = std::make_shared<platform::PreviewSize>();
        previewSize->set(160, 120);
        // Every first ask of a frame says no, every second one yes: a job armed in between.
        std::atomic<int> asks{0};
        std::mutex mutex;
        int whole = 0, small = 0, unreadable = 0;
        RecordingDelegate delegate;
        delegate.onFrame = [&](const platform::Frame& frame) {
            std::lock_guard lock(mutex);
            if (frame.previewOnly || !frame.data()) {
                ++small;
                return;
            }
            ++whole;
            EXPECT_EQ(frame.width, 320);
            EXPECT_EQ(frame.height, 240);
            EXPECT_EQ(frame.previewWidth, 160);  // the preview's picture comes along
            if (std::uint64_t(platform::sim::readFrameNumber(frame.data(), frame.width, frame.height, frame.stride)) !=
                frame.sequence)
                ++unreadable;
        };
        // Set before the first frame: a frame made earlier would be whole with no preview.
        auto session = makeSession(camera, 0, delegate, [&](platform::CaptureSession& s) {
            s.setPreviewSize(previewSize);
            s.setFullFramesWanted([&] { return asks.fetch_add(1) % 2 == 1; });
        });
        ASSERT_TRUE(session);
        ASSERT_TRUE(delegate.waitForFrames(6));
        session->stopRunning();
        std::lock_guard lock(mutex);
        EXPECT_GE(whole, 6);
        EXPECT_EQ(small, 0);
        EXPECT_EQ(unreadable, 0);
        camera.unplug();
    }
}

// A preview-only JPEG frame keeps the camera's picture, so a job armed after it was made can
// still have it whole: the same frame at full size, while the stream has moved on, until the
// session is gone. Packed frames keep nothing (their data is the size of a whole frame).
TEST_F(SessionTest, PreviewOnlyJpegFrameCanBeMadeWholeLater) {
    for (const bool mjpeg : {true, false}) {
        SCOPED_TRACE(mjpeg ? "MJPEG" : "YUYV");
        auto& camera =
            kernel.addCamera(smallCamera({mjpeg ? SimFormat::mjpeg({{320, 240}}) : SimFormat::yuyv({{320, 240}})}));
        auto previewSize = std::make_shared<platform::PreviewSize>();
        previewSize->set(160, 120);
        RecordingDelegate delegate(true);  // holds every frame
        auto session = makeSession(camera, 0, delegate);
        ASSERT_TRUE(session);
        session->setPreviewSize(previewSize);
        session->setFullFramesWanted([] { return false; });
        ASSERT_TRUE(delegate.waitForFrames(delegate.frameCount() + 6));
        std::vector<platform::FrameRef> held;  // the first two made for the preview alone
        {
            std::lock_guard lock(delegate.mutex_);
            for (const auto& delivered : delegate.frames)
                if (delivered.frame->previewOnly && held.size() < 2) held.push_back(delivered.frame);
            delegate.frames.clear();
        }
        ASSERT_EQ(held.size(), 2u);
        for (const platform::FrameRef& small : held) {
            const platform::FrameRef whole = platform::makeWholeFrame(small);
            if (!mjpeg) {
                EXPECT_FALSE(whole);
                continue;
            }
            ASSERT_TRUE(whole);
            EXPECT_FALSE(whole->previewOnly);
            ASSERT_TRUE(whole->data());
            EXPECT_EQ(whole->width, 320);
            EXPECT_EQ(whole->height, 240);
            EXPECT_EQ(whole->sequence, small->sequence);
            EXPECT_EQ(whole->timestampMicroseconds, small->timestampMicroseconds);
            EXPECT_EQ(std::uint64_t(platform::sim::readFrameNumber(whole->data(), 320, 240, whole->stride)),
                      small->sequence);
            EXPECT_EQ(whole->previewWidth, 160);
            EXPECT_TRUE(whole->previewData());
        }
        EXPECT_FALSE(platform::makeWholeFrame(nullptr));
        session->stopRunning();
        session.reset();
        queue->drain();  // deliveries still queued on a slow machine hold the session's state
        // The session that made it is gone: nothing is made, nothing crashes.
        EXPECT_FALSE(platform::makeWholeFrame(held[0]));
        held.clear();
        camera.unplug();
    }
}

// A frame the driver flags as damaged, whole or short of bytes, and a JPEG cut short that the
// driver cannot tell from a whole one, are each counted once and never delivered; the stream
// goes on.
TEST_F(SessionTest, DamagedFramesAreCountedAndNeverDelivered) {
    constexpr std::uint32_t kCutShort = ~std::uint32_t(0);  // not flagged: the JPEG is cut short
    const struct {
        const char* name;
        SimFormat format;
        std::uint32_t missingBytes;
    } cases[] = {
        {"MJPEG cut short, not flagged", SimFormat::mjpeg({{160, 120}}), kCutShort},
        {"YUYV flagged, every byte there", SimFormat::yuyv({{160, 120}}), 0},
        {"MJPEG flagged, every byte there", SimFormat::mjpeg({{160, 120}}), 0},
        {"YUYV flagged, bytes lost", SimFormat::yuyv({{160, 120}}), 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& camera = kernel.addCamera(smallCamera({c.format}));
        RecordingDelegate delegate;
        auto session = makeSession(camera, 0, delegate);
        ASSERT_TRUE(session);
        ASSERT_TRUE(delegate.waitForFrames(3));
        if (c.missingBytes == kCutShort)
            camera.injectCorruptFrame();
        else
            camera.injectErrorFrame(c.missingBytes);
        ASSERT_TRUE(delegate.waitForDropOf(platform::DropReason::Discontinuity));
        const std::size_t before = delegate.frameCount();
        ASSERT_TRUE(delegate.waitForFrames(before + 3));  // the stream goes on
        session->stopRunning();

        EXPECT_EQ(session->statistics().framesDroppedCorrupt, 1u);
        std::lock_guard lock(delegate.mutex_);
        // A slow machine may also drop frames as late; the damaged one is dropped exactly once.
        std::vector<std::uint64_t> damaged;
        for (const auto& [reason, sequence] : delegate.drops)
            if (reason == platform::DropReason::Discontinuity) damaged.push_back(sequence);
        ASSERT_EQ(damaged.size(), 1u);
        for (std::size_t i = 0; i < delegate.frames.size(); ++i) {
            EXPECT_NE(delegate.sequences[i], damaged[0]);
            EXPECT_EQ(std::uint64_t(delegate.frames[i].numberInPixels), delegate.sequences[i]);
        }
        camera.unplug();
    }
}

// A delegate that falls behind finds at most two frames waiting for it, then the newest ones:
// what the camera sent meanwhile is dropped as late, and no frame is lost for want of a buffer.
TEST_F(SessionTest, ADelegateThatFallsBehindGetsTheNewestFramesNotABacklog) {
    auto& camera = kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}));
    // The delegate is held inside one frame until the gate opens; the gate opens at the latest
    // when the test ends, before the session is stopped.
    class Gate {
    public:
        ~Gate() { open(); }
        void open() {
            std::lock_guard lock(mutex_);
            open_ = true;
            changed_.notify_all();
        }
        void pass() {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return open_; });
        }

    private:
        std::mutex mutex_;
        std::condition_variable changed_;
        bool open_ = false;
    };
    RecordingDelegate delegate;
    std::unique_ptr<platform::CaptureSession> session;
    Gate gate;
    std::atomic<bool> holdNext{false};
    std::promise<std::uint64_t> held;
    delegate.onFrame = [&](const platform::Frame& frame) {
        if (!holdNext.exchange(false)) return;
        held.set_value(frame.sequence);
        gate.pass();
    };
    session = makeSession(camera, 0, delegate);
    ASSERT_TRUE(session);
    ASSERT_TRUE(delegate.waitForFrames(3));
    auto heldSequence = held.get_future();
    holdNext = true;
    ASSERT_EQ(heldSequence.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::uint64_t heldAt = heldSequence.get();

    // The camera goes on sending while the delegate is held.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    platform::CaptureStatistics whileHeld;
    while ((whileHeld = session->statistics()).framesDroppedLate + whileHeld.framesDroppedNoBuffer < 8 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(whileHeld.framesDroppedLate, 8u);
    EXPECT_EQ(whileHeld.framesDroppedNoBuffer, 0u);
    const std::size_t before = delegate.frameCount();
    gate.open();
    ASSERT_TRUE(delegate.waitForFrames(before + 6));
    session->stopRunning();

    std::lock_guard lock(delegate.mutex_);
    std::uint64_t firstLate = ~std::uint64_t(0);
    for (const auto& [reason, sequence] : delegate.drops) {
        if (reason != platform::DropReason::FrameWasLate) continue;
        if (sequence > heldAt) firstLate = std::min(firstLate, sequence);
        EXPECT_EQ(std::count(delegate.sequences.begin(), delegate.sequences.end(), sequence), 0)
            << "frame " << sequence << " was dropped as late and delivered";
    }
    ASSERT_NE(firstLate, ~std::uint64_t(0));
    const auto waited = std::count_if(delegate.sequences.begin(), delegate.sequences.end(),
                                      [&](std::uint64_t sequence) { return sequence > heldAt && sequence < firstLate; });
    EXPECT_LE(waited, 2) << "frames that waited behind the held one";
    EXPECT_TRUE(std::is_sorted(delegate.sequences.begin(), delegate.sequences.end()));
}

TEST_F(SessionTest, BusyCameraDoesNotStartAndLeavesNothingOpen) {
    auto& camera = kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}));
    auto device = deviceOf(camera);
    ASSERT_TRUE(device);
    camera.setBusy(true);
    platform::CaptureSession session;
    RecordingDelegate delegate;
    ASSERT_TRUE(session.addInput(device));
    session.setSampleBufferDelegate(&delegate, queue);
    EXPECT_FALSE(session.startRunning());
    EXPECT_FALSE(session.isRunning());
    EXPECT_TRUE(logged("in use by another application"));
    expectNothingLeft(camera);

    camera.setBusy(false);
    EXPECT_TRUE(session.startRunning());  // the same session starts once the camera is free
    EXPECT_TRUE(delegate.waitForFrames(1));
    session.stopRunning();
    expectNothingLeft(camera);
}

// The driver gives the stream to the file that set the format: the session must stream on the
// configuration lock's own file, and keep the stream from everyone else while it runs.
TEST_F(SessionTest, StreamsOnTheFileOfTheConfigurationLockAndHoldsTheStream) {
    auto& camera = kernel.addCamera(smallCamera({SimFormat::yuyv({{320, 240}, {160, 120}})}));
    auto device = deviceOf(camera);
    ASSERT_TRUE(device && device->lockForConfiguration());
    ASSERT_TRUE(device->setActiveFormat(1));
    platform::CaptureSession session;
    RecordingDelegate delegate(true);
    ASSERT_TRUE(session.addInput(device));
    session.setSampleBufferDelegate(&delegate, queue);
    ASSERT_TRUE(session.startRunning()) << "the lock's check took the stream away from the session";
    EXPECT_EQ(camera.openFileCount(), 1) << "the lock and the session share one open file";
    device->unlockForConfiguration();
    ASSERT_TRUE(delegate.waitForFrames(2));
    {
        std::lock_guard lock(delegate.mutex_);
        EXPECT_EQ(delegate.frames[0].frame->width, 160);
    }

    // Another program: control and enumeration requests work, the stream is not to be had.
    auto seam = kernel.seam();
    const int other = seam->open(camera.devicePath().c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(other, 0);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(seam->ioctl(other, VIDIOC_G_FMT, &format), 0);
    EXPECT_EQ(seam->ioctl(other, VIDIOC_S_FMT, &format), -1);
    EXPECT_EQ(errno, EBUSY);
    v4l2_fmtdesc description{};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(seam->ioctl(other, VIDIOC_ENUM_FMT, &description), 0);

    // Locking again while our own session streams takes the session's file and checks
    // nothing: the stream stays with the session.
    ASSERT_TRUE(device->lockForConfiguration());
    EXPECT_EQ(camera.openFileCount(), 2);
    const std::size_t before = delegate.frameCount();
    EXPECT_TRUE(delegate.waitForFrames(before + 2));
    device->unlockForConfiguration();

    session.stopRunning();
    EXPECT_EQ(camera.openFileCount(), 1) << "the session's file is closed with it";
    EXPECT_EQ(seam->ioctl(other, VIDIOC_S_FMT, &format), 0) << "once stopped, the stream is free";
    seam->close(other);
    expectNothingLeft(camera);
}

// A program that already owns the stream keeps it: neither the lock nor a session takes it, and
// both work again once that program lets go.
TEST_F(SessionTest, AnotherProgramsStreamIsLeftAlone) {
    auto& camera = kernel.addCamera(smallCamera({SimFormat::mjpeg({{160, 120}})}));
    auto device = deviceOf(camera);
    ASSERT_TRUE(device);
    auto seam = kernel.seam();
    const int other = seam->open(camera.devicePath().c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(other, 0);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(seam->ioctl(other, VIDIOC_G_FMT, &format), 0);
    ASSERT_EQ(seam->ioctl(other, VIDIOC_S_FMT, &format), 0);

    EXPECT_FALSE(device->lockForConfiguration());
    EXPECT_TRUE(logged("in use by another application"));
    platform::CaptureSession session;
    RecordingDelegate delegate;
    ASSERT_TRUE(session.addInput(device));
    session.setSampleBufferDelegate(&delegate, queue);
    EXPECT_FALSE(session.startRunning());
    EXPECT_EQ(camera.openFileCount(), 1);

    seam->close(other);
    ASSERT_TRUE(session.startRunning());
    EXPECT_TRUE(delegate.waitForFrames(1));
    session.stopRunning();
    expectNothingLeft(camera);
}

TEST_F(SessionTest, SessionWithoutInputOrWithVanishedCameraDoesNotStart) {
    platform::CaptureSession empty;
    EXPECT_FALSE(empty.startRunning());
    EXPECT_FALSE(empty.addInput(nullptr));

    auto& camera = kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}));
    auto device = deviceOf(camera);
    camera.unplug();
    platform::CaptureSession session;
    ASSERT_TRUE(session.addInput(device));
    EXPECT_FALSE(session.startRunning());
    EXPECT_EQ(kernel.openFileCount(), 0);
}

TEST_F(SessionTest, UnplugMidStreamEndsTheSessionCleanly) {
    auto& camera = kernel.addCamera(smallCamera({SimFormat::mjpeg({{160, 120}})}));
    RecordingDelegate delegate;
    auto device = deviceOf(camera);
    ASSERT_TRUE(device && device->lockForConfiguration());
    ASSERT_TRUE(device->setActiveFormat(0));
    platform::CaptureSession session;
    session.addInput(device);
    session.setSampleBufferDelegate(&delegate, queue);
    std::mutex mutex;
    std::condition_variable ended;
    bool errorReported = false;
    std::thread::id errorThread;
    session.setRuntimeErrorHandler([&] {
        std::lock_guard lock(mutex);
        errorReported = true;
        errorThread = std::this_thread::get_id();
        ended.notify_all();
    });
    ASSERT_TRUE(session.startRunning());
    device->unlockForConfiguration();
    ASSERT_TRUE(delegate.waitForFrames(3));

    camera.unplug();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(10), [&] { return errorReported; }));
    }
    EXPECT_FALSE(session.isRunning());
    EXPECT_TRUE(queue->isCurrent() == false);
    queue->sync([&] { EXPECT_EQ(errorThread, std::this_thread::get_id()); });
    expectNothingLeft(camera);
    EXPECT_TRUE(logged("went away while streaming"));
    const std::size_t delivered = delegate.frameCount();
    session.stopRunning();  // harmless afterwards
    queue->drain();
    EXPECT_EQ(delegate.frameCount(), delivered);
}

TEST_F(SessionTest, NoFrameArrivesAfterStopReturns) {
    auto& camera = kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}, "1-2", 1000));
    RecordingDelegate delegate;
    std::atomic<bool> stopped{false};
    std::atomic<int> lateFrames{0};
    delegate.onFrame = [&](const platform::Frame&) {
        if (stopped.load()) lateFrames.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));  // a delegate at work while stop comes
    };
    for (int round = 0; round < 15; ++round) {
        auto session = makeSession(camera, 0, delegate);
        ASSERT_TRUE(session);
        delegate.waitForFrames(delegate.frameCount() + 2);
        session->stopRunning();
        stopped.store(true);
        queue->drain();  // anything still queued runs now, and must not reach the delegate
        stopped.store(false);
        expectNothingLeft(camera);
    }
    EXPECT_EQ(lateFrames.load(), 0);
}

TEST_F(SessionTest, DelegateMayStopTheSessionItself) {
    auto& camera = kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}, "1-2", 500));
    RecordingDelegate delegate;
    std::atomic<platform::CaptureSession*> current{nullptr};
    std::atomic<int> afterStop{0};
    std::atomic<bool> stopped{false};
    delegate.onFrame = [&](const platform::Frame&) {
        if (stopped.load()) afterStop.fetch_add(1);
        if (auto* session = current.load()) {
            stopped.store(true);
            session->stopRunning();
        }
    };
    auto session = makeSession(camera, 0, delegate);
    ASSERT_TRUE(session);
    current.store(session.get());
    for (int i = 0; i < 1000 && !stopped.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(stopped.load());
    queue->drain();
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(afterStop.load(), 0);
    session.reset();
    expectNothingLeft(camera);
}

TEST_F(SessionTest, CameraThatStopsSendingDoesNotHangAndResumes) {
    const auto seam = testsupport::SilenceCountingSeam::install();
    auto& camera = kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}));
    RecordingDelegate delegate;
    auto session = makeSession(camera, 0, delegate);
    ASSERT_TRUE(session);
    ASSERT_TRUE(delegate.waitForFrames(2));
    camera.setPaused(true);
    // The stream thread waits through several silent polls and keeps the stream.
    if (!seam->waitForSilentPolls(3)) {
        camera.setPaused(false);  // lets a stream thread that waits for a frame come out of it
        FAIL() << "no poll timed out within 10 s of the pause";
    }
    EXPECT_TRUE(session->isRunning());
    queue->drain();  // every frame from before the pause has reached the delegate
    std::uint64_t lastBefore = 0;
    std::size_t during = 0;
    {
        std::lock_guard lock(delegate.mutex_);
        during = delegate.frames.size();
        lastBefore = delegate.sequences.back();
    }
    // The frames resume, their numbers going on from before the pause.
    camera.setPaused(false);
    ASSERT_TRUE(delegate.waitForFrames(during + 2)) << "no frame within 10 s of the camera sending again";
    {
        std::lock_guard lock(delegate.mutex_);
        EXPECT_GT(delegate.sequences.back(), lastBefore);
        EXPECT_EQ(std::uint64_t(delegate.frames.back().numberInPixels), delegate.sequences.back());
    }
    // Stopping returns although nothing arrives; a stop that waited for a frame would return
    // only once the camera sends again.
    camera.setPaused(true);
    auto stopped = std::async(std::launch::async, [&] { session->stopRunning(); });
    const bool stoppedInTime = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!stoppedInTime) camera.setPaused(false);
    stopped.wait();
    EXPECT_TRUE(stoppedInTime) << "stopRunning still waited 10 s after the camera fell silent";
    expectNothingLeft(camera);
}

// A camera that streams and sends nothing: the silence handler runs on the queue once per
// silence, the session keeps streaming, and a silence after frames came again is told again.
TEST_F(SessionTest, SilentCameraIsToldOncePerSilence) {
    struct ShortSilence {
        ShortSilence() { platform::setSilentStreamTimeout(std::chrono::milliseconds(200)); }
        ~ShortSilence() { platform::setSilentStreamTimeout(std::chrono::milliseconds(5000)); }
    } shortSilence;
    auto& camera = kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}));
    RecordingDelegate delegate;
    std::atomic<int> silences{0};
    std::atomic<bool> onQueue{true};
    auto device = deviceOf(camera);
    ASSERT_TRUE(device && device->lockForConfiguration());
    ASSERT_TRUE(device->setActiveFormat(0));
    platform::CaptureSession session;
    session.addInput(device);
    session.setSampleBufferDelegate(&delegate, queue);
    session.setSilenceHandler([&] {
        if (!queue->isCurrent()) onQueue.store(false);
        silences.fetch_add(1);
    });
    ASSERT_TRUE(session.startRunning());
    device->unlockForConfiguration();
    ASSERT_TRUE(delegate.waitForFrames(3));
    EXPECT_EQ(silences.load(), 0);

    camera.setPaused(true);
    const auto waitFor = [](const std::function<bool()>& condition) {
        for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    };
    ASSERT_TRUE(waitFor([&] { return silences.load() == 1; }));
    EXPECT_TRUE(logged("has sent no frame for 200 ms"));
    // Still silent for several times the silence time: told once only.
    const std::size_t before = delegate.frameCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(silences.load(), 1);
    EXPECT_TRUE(session.isRunning());
    EXPECT_EQ(delegate.frameCount(), before);

    camera.setPaused(false);
    ASSERT_TRUE(delegate.waitForFrames(before + 2));
    camera.setPaused(true);
    ASSERT_TRUE(waitFor([&] { return silences.load() == 2; }));
    EXPECT_TRUE(onQueue.load());
    session.stopRunning();
    expectNothingLeft(camera);
}

// Holders that kept many frames at once (a recording's) filled the pool; once they let go and
// frames are again let go as they come, the slots nobody takes any more give their buffers back
// to the system, also while every frame is made whole.
TEST_F(SessionTest, PoolGivesBackTheBuffersHeldFramesNoLongerNeed) {
    // Keeps the frames it is handed while told to, as a recording's queue does.
    struct HoldingDelegate : platform::SampleBufferDelegate {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = true;
        bool outOfBuffers = false;
        std::size_t delivered = 0;
        std::vector<platform::FrameRef> held;
        void captureOutputDidOutputSampleBuffer(const platform::FrameRef& frame) override {
            std::lock_guard lock(mutex);
            if (holding) held.push_back(frame);
            ++delivered;
            changed.notify_all();
        }
        void captureOutputDidDropSampleBuffer(platform::DropReason reason, std::uint64_t) override {
            std::lock_guard lock(mutex);
            if (reason == platform::DropReason::OutOfBuffers) outOfBuffers = true;
            changed.notify_all();
        }
        bool waitFor(const std::function<bool()>& done) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(10), done);
        }
    } delegate;
    auto& camera = kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}, "1-2", 300));
    auto session = makeSession(camera, 0, delegate);
    ASSERT_TRUE(session);
    const std::size_t frameBytes = 160 * 4 * 120;

    ASSERT_TRUE(delegate.waitFor([&] { return delegate.outOfBuffers; }));
    EXPECT_GE(session->statistics().fullPictureBytes, 8 * frameBytes) << "every slot had its picture";
    std::size_t target = 0;
    {
        std::lock_guard lock(delegate.mutex);
        delegate.holding = false;
        delegate.held.clear();
        target = delegate.delivered + 90;  // three times the idle span of a slot
    }
    ASSERT_TRUE(delegate.waitFor([&] { return delegate.delivered >= target; }));
    const std::size_t kept = session->statistics().fullPictureBytes;
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 4 * frameBytes) << "only the slots frames still pass through keep a picture";
    session->stopRunning();
}

TEST_F(SessionTest, HeldFramesComeFromABoundedPoolAndReturnToIt) {
    auto& camera = kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}, "1-2", 300));
    RecordingDelegate delegate(true);  // keeps every frame
    auto session = makeSession(camera, 0, delegate);
    ASSERT_TRUE(session);
    ASSERT_TRUE(delegate.waitForDropOf(platform::DropReason::OutOfBuffers));
    {
        std::lock_guard lock(delegate.mutex_);
        EXPECT_LE(delegate.frames.size(), 8u) << "at most the pool's buffers are held";
        // Every held frame still shows its own picture: no buffer was reused under a holder.
        for (auto& held : delegate.frames)
            EXPECT_EQ(std::uint64_t(platform::sim::readFrameNumber(held.frame->data(), held.frame->width,
                                                                    held.frame->height, held.frame->stride)),
                      held.frame->sequence);
        for (auto& held : delegate.frames) held.frame.reset();  // let go
    }
    const std::size_t before = delegate.frameCount();
    ASSERT_TRUE(delegate.waitForFrames(before + 3));
    session->stopRunning();
    EXPECT_GT(session->statistics().framesDroppedNoBuffer, 0u);
}

}  // namespace
