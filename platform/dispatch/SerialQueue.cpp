/*
 * Runs tasks in order on a thread owned by each SerialQueue. The queue object and its thread share
 * one State, the mutex-guarded deque and flags, so the thread can outlive the object. async pushes
 * a task and wakes the thread; sync pushes one that signals a local condition and then waits;
 * drain is sync with an empty task. The file also keeps the process-wide main-thread poster under
 * its own mutex, and ManualMainLoop, which queues posted tasks until runPending runs them on the
 * caller.
 */
#include "platform/dispatch/SerialQueue.h"

#include <chrono>
#include <utility>

#include "platform/foundation/System.h"

namespace platform {

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>(std::move(label))) {
    // The thread gets its own copy of the shared state, never this, so run keeps working after the
    // object is gone.
    thread_ = std::thread([state = state_] {
        setCurrentThreadName(state->label);
        run(state);
    });
    threadId_ = thread_.get_id();
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->ending = true;
    }
    state_->wake.notify_all();
    // A thread cannot join itself, so a destructor run by one of the queue's own tasks detaches
    // instead. The loop then finishes the remaining tasks, kept alive by its copy of the state.
    if (threadId_ == std::this_thread::get_id()) {
        thread_.detach();
    } else if (thread_.joinable()) {
        thread_.join();
    }
}

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& task) {
    if (isCurrent()) {
        if (task) task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    // The locals captured by reference stay alive because this call does not return until done is
    // set.
    async([&] {
        if (task) task();
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    // The predicate covers a notify that comes before the wait begins, and spurious wakeups.
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void SerialQueue::drain() { sync({}); }

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == threadId_; }

std::size_t SerialQueue::pendingCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->tasks.size();
}

void SerialQueue::run(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(state->mutex);
            // When ending is set with tasks still queued, the loop keeps running them and returns
            // only once the deque is empty.
            state->wake.wait(lock, [&] { return state->ending || !state->tasks.empty(); });
            if (state->tasks.empty()) return;  // ending and nothing left
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        if (task) task();
        // The task's captures are let go here, on this thread; the last of them may end the
        // queue object itself, which is why the loop holds the state and not the object.
        task = nullptr;
    }
}

namespace {
std::mutex gPosterMutex;
MainThreadPoster gPoster;
}  // namespace

MainThreadPoster setMainThreadPoster(MainThreadPoster poster) {
    std::lock_guard lock(gPosterMutex);
    std::swap(gPoster, poster);
    return poster;
}

void postToMainThread(std::function<void()> task) {
    MainThreadPoster poster;
    {
        std::lock_guard lock(gPosterMutex);
        // The poster is copied under the lock and called outside it, so a poster that posts or
        // installs again does not deadlock on gPosterMutex.
        poster = gPoster;
    }
    if (!poster) {
        systemWarning("no main-thread poster installed; a main-thread task was dropped");
        return;
    }
    poster(std::move(task));
}

MainThreadPoster ManualMainLoop::poster() {
    // Captures this, so the loop must outlive every poster it hands out.
    return [this](std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_all();
    };
}

std::size_t ManualMainLoop::runPending() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            // The lock is released before each task runs, so tasks posted while running are picked
            // up in the same call.
            if (tasks_.empty()) return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        if (task) task();
        ++ran;
    }
}

std::size_t ManualMainLoop::runPendingFor(int timeoutMs) {
    {
        std::unique_lock lock(mutex_);
        // Returns at once if tasks are already queued. After a timeout, runPending may run none
        // and return 0.
        wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !tasks_.empty(); });
    }
    return runPending();
}

}  // namespace platform
