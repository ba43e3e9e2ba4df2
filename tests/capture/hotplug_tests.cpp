// Camera connect and disconnect notifications reaching the main thread.
#include "CaptureTestSupport.h"

namespace {

using namespace capture_test;
using Kind = platform::CaptureDeviceNotification::Kind;

class HotPlugTest : public SimulatedKernelTest {
protected:
    // Runs the test's main loop until count notifications arrived (10 s at most).
    void runUntil(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (received.size() < count && std::chrono::steady_clock::now() < deadline) mainLoop.runPendingFor(50);
    }

    platform::ManualMainLoop mainLoop;
    std::thread::id mainThread = std::this_thread::get_id();
    std::vector<platform::CaptureDeviceNotification> received;
};

TEST_F(HotPlugTest, ConnectAndDisconnectReachTheMainThreadWithTheDevice) {
    auto& present = kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}, "1-1"));
    platform::CaptureDeviceNotifications notifications(
        [this](const platform::CaptureDeviceNotification& n) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            received.push_back(n);
        },
        mainLoop.poster());

    auto& added = kernel.addCamera(smallCamera({SimFormat::mjpeg({{160, 120}})}, "1-4"));
    runUntil(1);
    ASSERT_EQ(received.size(), 1u);  // the metadata node raised none
    EXPECT_EQ(received[0].kind, Kind::DeviceWasConnected);
    EXPECT_EQ(received[0].devicePath, added.devicePath());
    ASSERT_TRUE(received[0].device);
    EXPECT_EQ(received[0].device->uniqueID(), "0x0140000046d0825");
    EXPECT_EQ(received[0].device->formats().size(), 1u);
    // The list present is handed over with the notice: the new camera is the object probed
    // on the watch's thread, after the one present before, by node number.
    ASSERT_EQ(received[0].devices.size(), 2u);
    EXPECT_EQ(received[0].devices[0]->devicePath(), present.devicePath());
    EXPECT_EQ(received[0].devices[1], received[0].device);

    present.unplug();  // known from before the watch started
    added.unplug();
    runUntil(3);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1].kind, Kind::DeviceWasDisconnected);
    EXPECT_EQ(received[1].device->uniqueID(), "0x0110000046d0825");
    EXPECT_EQ(received[2].kind, Kind::DeviceWasDisconnected);
    EXPECT_EQ(received[2].devicePath, added.devicePath());
    EXPECT_TRUE(received[2].devices.empty());
    EXPECT_TRUE(notifications.presentDevices().empty());

    present.replug();
    runUntil(4);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[3].kind, Kind::DeviceWasConnected);
    EXPECT_EQ(platform::devices().size(), 1u);
    EXPECT_EQ(kernel.openFileCount(), 0);
}

TEST_F(HotPlugTest, NothingIsHandedOnAfterTheWatchEnds) {
    // The poster counts what the watch posts, so the test knows a notification waits on the
    // main loop before the watch ends.
    std::mutex mutex;
    std::condition_variable postedChanged;
    std::size_t posted = 0;
    const platform::MainThreadPoster toMainLoop = mainLoop.poster();
    const platform::MainThreadPoster counting = [&](std::function<void()> task) {
        toMainLoop(std::move(task));
        std::lock_guard lock(mutex);
        ++posted;
        postedChanged.notify_all();
    };
    const auto waitForPosted = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return postedChanged.wait_for(lock, std::chrono::seconds(10), [&] { return posted >= count; });
    };
    {
        platform::CaptureDeviceNotifications notifications(
            [this](const platform::CaptureDeviceNotification& n) { received.push_back(n); }, counting);
        kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}));
        ASSERT_TRUE(waitForPosted(1));  // posted, not yet run
    }
    // The notification posted while the watch lived runs now, and must not reach the handler.
    EXPECT_EQ(mainLoop.runPending(), 1u);
    EXPECT_TRUE(received.empty());

    // A camera plugged in after the end reaches a watch that lives, and nothing of the ended one.
    platform::CaptureDeviceNotifications later(
        [this](const platform::CaptureDeviceNotification& n) { received.push_back(n); }, mainLoop.poster());
    kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}, "1-3"));
    runUntil(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].device->uniqueID(), "0x0130000046d0825");
    std::lock_guard lock(mutex);
    EXPECT_EQ(posted, 1u);
}

}  // namespace
