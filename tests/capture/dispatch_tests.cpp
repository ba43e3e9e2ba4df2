// The serial queue and the main-thread hand-off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/SerialQueue.h"

namespace {

TEST(SerialQueue, ATaskMayLetGoOfTheLastReferenceToItsQueue) {
    // A session's task holds the queue it runs on; when that task is the last owner, the
    // queue ends on its own thread and must still run what is left, then stop by itself.
    std::atomic<bool> laterTaskRan{false};
    std::atomic<bool> done{false};
    {
        auto queue = std::make_shared<platform::SerialQueue>("myQueue");
        std::weak_ptr<platform::SerialQueue> weak = queue;
        std::promise<void> released;
        std::shared_future<void> whenReleased = released.get_future().share();
        queue->async([held = queue, whenReleased] { whenReleased.wait(); });
        queue->async([&laterTaskRan] { laterTaskRan = true; });
        queue->async([&done] { done = true; });
        queue.reset();  // the first task now holds the last reference
        released.set_value();
        for (int i = 0; i < 5000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(weak.expired());
    }
    EXPECT_TRUE(laterTaskRan.load());
    EXPECT_TRUE(done.load());
}

TEST(SerialQueue, RunsTasksOneAtATimeInOrderOnItsOwnThread) {
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::thread::id worker;
    {
        platform::SerialQueue queue("myQueue");
        EXPECT_EQ(queue.label(), "myQueue");
        for (int i = 0; i < 200; ++i) {
            queue.async([&, i] {
                if (running.fetch_add(1) != 0) overlapped = true;
                order.push_back(i);
                worker = std::this_thread::get_id();
                running.fetch_sub(1);
            });
        }
        // sync from inside a task runs at once instead of waiting for itself
        bool nested = false;
        queue.sync([&] { queue.sync([&] { nested = queue.isCurrent(); }); });
        EXPECT_TRUE(nested);
        EXPECT_FALSE(queue.isCurrent());
        queue.async([&] { order.push_back(1000); });
    }  // the destructor runs what is still queued
    ASSERT_EQ(order.size(), 201u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[std::size_t(i)], i);
    EXPECT_EQ(order.back(), 1000);
    EXPECT_FALSE(overlapped.load());
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(MainThreadPoster, PostsThroughTheInstalledPosterOnly) {
    platform::ManualMainLoop loop;
    auto previous = platform::setMainThreadPoster(loop.poster());
    int ran = 0;
    std::thread([&] { platform::postToMainThread([&] { ++ran; }); }).join();
    EXPECT_EQ(ran, 0);  // not run on the posting thread
    EXPECT_EQ(loop.runPending(), 1u);
    EXPECT_EQ(ran, 1);

    platform::setMainThreadPoster({});
    platform::postToMainThread([&] { ++ran; });  // dropped, logged
    EXPECT_EQ(loop.runPending(), 0u);
    EXPECT_EQ(ran, 1);
    platform::setMainThreadPoster(previous);
}

}  // namespace
