// Shared pieces of the capture tests: a simulated kernel installed for one test, and a
// delegate that records what reaches it.
#pragma once

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/capture/Capture.h"
#include "platform/foundation/System.h"
#include "platform/sim/SimulatedKernel.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimulatedDevices.h"

namespace capture_test {

using platform::sim::CameraSpec;
using platform::sim::SimFormat;

// Small frames and a high frame rate keep the suite quick.
inline CameraSpec smallCamera(std::vector<SimFormat> formats, const char* devpath = "1-2", double fps = 120) {
    // Only the name, devpath, formats and fps are set and every other CameraSpec field keeps its
    // default, so callers change fields such as name or withMetadataNode on the returned copy
    // before passing it to addCamera.
    CameraSpec spec;
    spec.name = "Test Camera";
    spec.devpath = devpath;
    spec.formats = std::move(formats);
    spec.fps = fps;
    return spec;
}

// Fixture that gives each test its own simulated kernel and a fresh log capture, torn down in the
// reverse order they were set up.
class SimulatedKernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The kernel is installed before the log capture starts and uninstalled only after the
        // capture ends, so the whole test body runs against the simulated kernel.
        kernel.install();
        logCapture.emplace();
    }
    void TearDown() override {
        logCapture.reset();
        kernel.uninstall();
    }
    // Substring match over everything captured since SetUp, or since the last logCapture->clear().
    bool logged(const std::string& part) { return logCapture->contains(part); }
    // The one device of the list whose node is the camera's.
    std::shared_ptr<platform::CaptureDevice> deviceOf(const platform::sim::SimulatedCamera& camera) {
        return testsupport::deviceOf(camera);
    }

    platform::sim::SimulatedKernel kernel;
    // Held in an optional so it can be created in SetUp and destroyed in TearDown, before the
    // kernel goes away.
    std::optional<testsupport::LogCapture> logCapture;
};

// One delivery as the delegate saw it: frame is null unless the delegate was made with keepFrames,
// numberInPixels is the frame number read from the pixels, and thread is the delivering thread.
struct DeliveredFrame {
    platform::FrameRef frame;
    int numberInPixels;
    std::thread::id thread;
};

class RecordingDelegate : public platform::SampleBufferDelegate {
public:
    explicit RecordingDelegate(bool keepFrames = false) : keepFrames_(keepFrames) {}

    // Reads the number and runs onFrame before taking mutex_, so an onFrame callback may call
    // frameCount without deadlocking on the non-recursive mutex.
    void captureOutputDidOutputSampleBuffer(const platform::FrameRef& frame) override {
        const int number = platform::sim::readFrameNumber(frame->data(), frame->width, frame->height, frame->stride);
        if (onFrame) onFrame(*frame);
        std::lock_guard lock(mutex_);
        // Without keepFrames a null FrameRef is stored, so the delegate does not keep delivered
        // frames alive. frames and sequences grow together, so index i of one matches index i of
        // the other.
        frames.push_back({keepFrames_ ? frame : nullptr, number, std::this_thread::get_id()});
        sequences.push_back(frame->sequence);
        // Wakes every waiter, whichever of the three wait methods it is in, to re-check its own
        // condition.
        changed_.notify_all();
    }
    void captureOutputDidDropSampleBuffer(platform::DropReason reason, std::uint64_t sequence) override {
        std::lock_guard lock(mutex_);
        drops.emplace_back(reason, sequence);
        changed_.notify_all();
    }
    // Waits until at least count frames arrived (or 10 s passed, so a broken build fails
    // instead of hanging); true when they did.
    bool waitForFrames(std::size_t count) {
        std::unique_lock lock(mutex_);
        // wait_for with a predicate returns the predicate's last value, so this is false only when
        // the timeout passed with fewer frames.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return frames.size() >= count; });
    }
    bool waitForDrops(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return drops.size() >= count; });
    }
    bool waitForDropOf(platform::DropReason reason) {
        // Counts any matching drop recorded so far, including drops that came before this call.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto& drop : drops)
                if (drop.first == reason) return true;
            return false;
        });
    }
    std::size_t frameCount() {
        std::lock_guard lock(mutex_);
        return frames.size();
    }

    // The recorded vectors are public, and readers take mutex_ themselves, as the device tests do,
    // because deliveries may still be arriving on the queue's thread.
    std::function<void(const platform::Frame&)> onFrame;
    std::vector<DeliveredFrame> frames;
    std::vector<std::uint64_t> sequences;
    std::vector<std::pair<platform::DropReason, std::uint64_t>> drops;
    std::mutex mutex_;

private:
    bool keepFrames_;
    std::condition_variable changed_;
};

}  // namespace capture_test
