#include "browser/ThumbnailMaker.h"

#include "platform/foundation/System.h"

#include <algorithm>
#include <system_error>

ThumbnailMaker::ThumbnailMaker(Make make, Deliver deliver, unsigned threads)
    : make_(std::move(make)), deliver_(std::move(deliver)), threadCount_(std::max(1u, threads)) {}

ThumbnailMaker::~ThumbnailMaker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ThumbnailMaker::request(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
    }
    while (threads_.size() < threadCount_) {
        try {
            threads_.emplace_back([this] {
                platform::setCurrentThreadName("thumbnails");
                work(false);
            });
        } catch (const std::system_error& error) {
            platform::systemWarning("thumbnails: cannot start a thread: %s", error.what());
            break;
        }
    }
    if (threads_.empty()) {
        // No thread to be had: the queue is worked off here rather than left waiting for good.
        work(true);
        return;
    }
    wake_.notify_one();
}

void ThumbnailMaker::dropRoundsBefore(std::uint64_t round) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [&](const Job& job) { return job.round < round; }),
                 queue_.end());
}

void ThumbnailMaker::work(bool untilEmpty) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (untilEmpty) {
                if (queue_.empty()) return;
            } else {
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        QImage image = make_(job);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
        }
        deliver_(std::move(job), std::move(image));
    }
}
