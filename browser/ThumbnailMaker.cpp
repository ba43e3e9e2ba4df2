/*
 * Runs thumbnail jobs on a few threads, each driving a worker process of its own. request queues a
 * job under mutex_ and starts one more slot and thread while fewer than workerCount_ exist; each
 * thread loops in work, taking jobs from the front and making them outside the lock.
 * dropRoundsBefore and the destructor share mutex_ with work, so a cancel only reaches a slot
 * marked busy, and after stopping_ nothing is delivered.
 */
#include "browser/ThumbnailMaker.h"

#include "platform/foundation/System.h"

#include <algorithm>
#include <system_error>

// A worker count of 0 becomes 1, so at least one thread can start.
ThumbnailMaker::ThumbnailMaker(Deliver deliver, unsigned workers, platform::ThumbnailLimits limits,
                               std::string executable)
    : deliver_(std::move(deliver)), workerCount_(std::max(1u, workers)), limits_(limits),
      executable_(std::move(executable)) {}

ThumbnailMaker::~ThumbnailMaker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
        // A worker in the middle of a file is killed: its thread returns at once.
        for (Slot& slot : slots_) slot.worker->cancel();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ThumbnailMaker::request(Job job) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
    // Threads start only here, one per request: with 3 workers, the first three requests each
    // start one.
    if (threads_.size() < workerCount_) {
        slots_.push_back(Slot{std::make_unique<platform::ThumbnailWorkerProcess>(executable_, limits_)});
        Slot& slot = slots_.back();
        try {
            // The captured slot stays valid because slots_ is a deque, which keeps its elements in
            // place as it grows.
            threads_.emplace_back([this, &slot] {
                platform::setCurrentThreadName("thumbnails");
                work(slot);
            });
        } catch (const std::system_error& error) {
            // The job stays queued for threads already running; if none run, it waits for a later
            // request to start one.
            slots_.pop_back();
            platform::systemWarning("thumbnails: cannot start a thread: %s", error.what());
        }
    }
    wake_.notify_one();
}

void ThumbnailMaker::dropRoundsBefore(std::uint64_t round) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [&](const Job& job) { return job.round < round; }),
                 queue_.end());
    for (Slot& slot : slots_) {
        // Idle slots are skipped: their worker has nothing to cancel.
        if (slot.busy && slot.round < round) slot.worker->cancel();
    }
}

std::size_t ThumbnailMaker::workersPeakResidentBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t sum = 0;
    for (const Slot& slot : slots_) sum += slot.worker->peakResidentBytes();
    return sum;
}

std::vector<pid_t> ThumbnailMaker::workerPids() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<pid_t> pids;
    for (const Slot& slot : slots_) {
        if (const pid_t pid = slot.worker->workerPid(); pid > 0) pids.push_back(pid);
    }
    return pids;
}

void ThumbnailMaker::work(Slot& slot) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Checked before the queue, so a stopping thread takes no more jobs.
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            slot.busy = true;
            slot.round = job.round;
        }
        Result result = slot.worker->make(job.folder + "/" + job.name,
                                          job.movie ? platform::thumbnails::FileKind::Movie
                                                    : platform::thumbnails::FileKind::Picture,
                                          job.box.width(), job.box.height());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot.busy = false;
            // A cancel meant for the job just done is not kept for the next one.
            slot.worker->clearCancel();
            if (stopping_) return;
        }
        // Called without the lock, so the callback may call request or dropRoundsBefore without
        // deadlocking.
        deliver_(std::move(job), std::move(result));
    }
}
