// A serial task queue on a thread of its own, and the hand-off to the main thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// Runs tasks one at a time, in the order they were queued, on one thread that it owns. The
// thread sleeps on a condition variable while the queue is empty; nothing spins.
//
// Thread safety: async, sync, drain and pendingCount may be called from any thread.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    // Runs every task still queued, then ends the thread. Called on the queue's own thread
    // (a task let go of the last reference to its queue) it does not wait: the thread runs
    // what is left and ends by itself, keeping the queue's state alive until then.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return state_->label; }

    // Queues the task and returns at once.
    void async(std::function<void()> task);
    // Queues the task and waits until it has run. Called on the queue's own thread it runs the
    // task at once (no self-deadlock).
    void sync(const std::function<void()>& task);
    // Waits until every task queued before this call has run (sync with an empty task).
    void drain();
    // True when the calling thread is this queue's thread.
    bool isCurrent() const;
    // Tasks queued and not yet started.
    std::size_t pendingCount() const;

private:
    // Shared by the queue object and its thread, so the thread may outlive the object.
    struct State {
        explicit State(std::string l) : label(std::move(l)) {}
        const std::string label;
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool ending = false;
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
    std::thread::id threadId_;
};

// Hands a task to the main thread without waiting for it. The application installs one that
// queues onto its event loop (QMetaObject::invokeMethod with Qt::QueuedConnection); tests
// install one that queues onto a loop of their own.
using MainThreadPoster = std::function<void(std::function<void()>)>;

// Installs the process-wide poster and returns the one it replaces.
MainThreadPoster setMainThreadPoster(MainThreadPoster poster);
// Posts through the installed poster. Without one the task is dropped and a line is logged,
// because running it on the calling thread could break the callers' lock rules.
void postToMainThread(std::function<void()> task);

// A small main-thread stand-in for tests and tools without an event loop: poster() queues,
// runPending() runs what was posted, on the calling thread, in order.
class ManualMainLoop {
public:
    MainThreadPoster poster();
    // Runs every queued task (also those queued while running); returns how many ran.
    std::size_t runPending();
    // Waits up to timeoutMs for at least one task, then runs everything queued. Returns how
    // many ran.
    std::size_t runPendingFor(int timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace platform
