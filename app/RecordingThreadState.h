// The recording thread's state, shared by the recording (start, thread, ends) and the size test
// on the capture queue; not part of any interface.
#pragma once

#include "app/AppController.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// The recording thread and what wakes it early: a cleared recording flag.
struct AppController::RecordingThreadState {
    explicit RecordingThreadState(AppController* controller) : owner(controller) {}

    AppController* owner;
    std::thread thread;
    std::mutex wakeMutex;
    std::condition_variable wake;
    // Counts recordings, so that an end handed to the main thread acts on its own recording only.
    std::atomic<std::uint64_t> generation{0};

    // After the recording flag was cleared: a thread waiting for its next frame time wakes.
    void wakeUp() {
        { std::lock_guard<std::mutex> lock(wakeMutex); }
        wake.notify_all();
    }
    // Sleeps for up to the given time; returns early once the recording flag is clear.
    void sleepFor(double milliseconds) {
        std::unique_lock<std::mutex> lock(wakeMutex);
        wake.wait_for(lock, std::chrono::duration<double, std::milli>(milliseconds),
                      [this] { return !owner->bVideoRecording.load(); });
    }
    void join() {
        if (thread.joinable()) thread.join();
    }
};
