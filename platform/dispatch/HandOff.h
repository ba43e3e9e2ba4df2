// The hand-off of a task to the main thread through Qt's posted-event queue, made visible to
// the thread sanitizer.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define LUMETRA_ANNOTATE_HANDOFF 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMETRA_ANNOTATE_HANDOFF 1
#endif
#endif

#ifdef LUMETRA_ANNOTATE_HANDOFF
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace platform {

#ifdef LUMETRA_ANNOTATE_HANDOFF

// Qt is not built with the thread sanitizer, so the lock of its posted-event queue is invisible
// to it: a task queued with QMetaObject::invokeMethod(..., Qt::QueuedConnection) and run later on
// the main thread reads, to the sanitizer, what the queuing thread wrote with no order between
// them. This wrapper names the order the queue gives: everything the queuing thread did before
// the task was stored in Qt's event happens before the task runs (or is dropped) on the other
// side. Each task has its own key, so one hand-off never orders another.
template <class F>
class HandedOffTask {
public:
    explicit HandedOffTask(F task) : task_(std::move(task)), key_(std::make_unique<char>()) { sent(); }
    // Moves are the queuing thread's last writes (into Qt's slot object), so each one sends again.
    HandedOffTask(HandedOffTask&& other) noexcept(std::is_nothrow_move_constructible_v<F>)
        : task_(std::move(other.task_)), key_(std::move(other.key_)) {
        sent();
    }
    HandedOffTask(const HandedOffTask& other) : task_(other.task_), key_(std::make_unique<char>()) { sent(); }
    HandedOffTask& operator=(const HandedOffTask&) = delete;
    HandedOffTask& operator=(HandedOffTask&&) = delete;
    // The task's captures are let go on the receiving side, also when it never ran.
    ~HandedOffTask() { received(); }

    decltype(auto) operator()() {
        received();
        return task_();
    }

private:
    void sent() {
        if (key_) __tsan_release(key_.get());
    }
    void received() {
        if (key_) __tsan_acquire(key_.get());
    }

    F task_;
    std::unique_ptr<char> key_;  // null once moved from
};

// Wraps a task about to be queued for another thread's event loop (QMetaObject::invokeMethod
// with Qt::QueuedConnection) so that the thread sanitizer sees the hand-off.
template <class F>
HandedOffTask<std::decay_t<F>> handedOff(F&& task) {
    return HandedOffTask<std::decay_t<F>>(std::forward<F>(task));
}

#else

// Without the thread sanitizer the task is queued as it is.
template <class F>
std::decay_t<F> handedOff(F&& task) {
    return std::forward<F>(task);
}

#endif

}  // namespace platform
