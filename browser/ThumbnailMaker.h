// Makes the thumbnail column's pictures in worker processes, so that no file the column reads
// (a huge picture, a damaged movie, a file made to take over a decoder) can exhaust the
// application's memory, hold up the window or keep the application from ending.
#pragma once

#include "platform/thumbnails/ThumbnailWorkerProcess.h"

#include <QSize>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ThumbnailMaker {
public:
    // One request: the file's name in the folder, the round of the view it belongs to, the box
    // of device pixels its thumbnail is fitted in, the device pixel ratio it is made for, and
    // whether it is a movie.
    struct Job {
        std::uint64_t round = 0;
        std::string name;
        std::string folder;
        QSize box;
        double pixelRatio = 1.0;
        bool movie = false;
    };
    using Result = platform::ThumbnailWorkerProcess::Result;
    // Takes a finished job and what came of it; runs on the thread that waited for its worker.
    using Deliver = std::function<void(Job job, Result result)>;

    // workers: how many files are made at once, each by a worker process of its own.
    ThumbnailMaker(Deliver deliver, unsigned workers, platform::ThumbnailLimits limits, std::string executable);
    // Drops the queued jobs and kills the workers; never waits for a decode. Nothing is
    // delivered afterwards.
    ~ThumbnailMaker();
    ThumbnailMaker(const ThumbnailMaker&) = delete;
    ThumbnailMaker& operator=(const ThumbnailMaker&) = delete;

    // Queues a job. The threads that drive the workers start at the first one; each worker
    // starts at its first file.
    void request(Job job);
    // Drops queued jobs of rounds before this one, and kills the workers busy with one.
    void dropRoundsBefore(std::uint64_t round);

    // The sum over the workers of the most memory each held at once (a worker killed and started
    // again counts once, at its highest).
    std::size_t workersPeakResidentBytes() const;
    // The process IDs of the workers running now.
    std::vector<pid_t> workerPids() const;

private:
    struct Slot {
        std::unique_ptr<platform::ThumbnailWorkerProcess> worker;
        bool busy = false;
        std::uint64_t round = 0;  // of the job it works on
    };
    void work(Slot& slot);

    const Deliver deliver_;
    const unsigned workerCount_;
    const platform::ThumbnailLimits limits_;
    const std::string executable_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::deque<Slot> slots_;  // stays where it is as it grows
    std::vector<std::thread> threads_;
};
