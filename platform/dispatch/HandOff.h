// The hand-off of a task to the main thread through Qt's posted-event queue, made visible to
// the thread sanitizer.
#pragma once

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
// the task was stored in Qt's event happens before the task runs (or is let go) on the other
// side. The key is the wrapper's own address, so nothing is read before the acquire, and one
// hand-off never orders another. Each construction is a release at the new address: the last
// one, into Qt's slot object, is the queuing thread's last write, and the address is the one
// that the receiving side then calls and destroys.
template <class F>
class HandedOffTask {
public:
    explicit HandedOffTask(F task) : task_(std::move(task)) { sent(); }
    HandedOffTask(HandedOffTask&& other) noexcept(std::is_nothrow_move_constructible_v<F>)
        : task_(std::move(other.task_)) {
        sent();
    }
    HandedOffTask(const HandedOffTask& other) : task_(other.task_) { sent(); }
    HandedOffTask& operator=(const HandedOffTask&) = delete;
    HandedOffTask& operator=(HandedOffTask&&) = delete;
    // Qt lets the task go on whichever thread drops the last reference to its slot object: the
    // receiving side, or the queuing thread when the task ran before invokeMethod returned. The
    // run ends with a release, so that either side's destruction comes after it.
    ~HandedOffTask() { received(); }

    decltype(auto) operator()() {
        received();
        struct Ran {
            HandedOffTask* task;
            ~Ran() { task->sent(); }
        } ran{this};
        return task_();
    }

private:
    void sent() { __tsan_release(this); }
    void received() { __tsan_acquire(this); }

    F task_;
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
