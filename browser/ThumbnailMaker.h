// Makes the thumbnail column's pictures on threads of their own, so that no file the column
// reads (a slow disk, a huge picture, a damaged movie) holds up the window.
#pragma once

#include <QImage>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ThumbnailMaker {
public:
    // One request: the file's name in the folder, the round of the view it belongs to, the box
    // of device pixels its thumbnail is fitted in, and the device pixel ratio it is made for.
    struct Job {
        std::uint64_t round = 0;
        std::string name;
        std::string folder;
        QSize box;
        double pixelRatio = 1.0;
    };
    // Makes the picture of a job (a null image when there is none); runs on a worker thread.
    using Make = std::function<QImage(const Job& job)>;
    // Takes a finished job and its picture; runs on the worker thread that made it.
    using Deliver = std::function<void(Job job, QImage image)>;

    ThumbnailMaker(Make make, Deliver deliver, unsigned threads);
    // Drops the queued jobs and waits for those in progress; nothing is delivered afterwards.
    ~ThumbnailMaker();
    ThumbnailMaker(const ThumbnailMaker&) = delete;
    ThumbnailMaker& operator=(const ThumbnailMaker&) = delete;

    // Queues a job. The threads start at the first one.
    void request(Job job);
    // Drops queued jobs of rounds before this one.
    void dropRoundsBefore(std::uint64_t round);

private:
    // Takes jobs until the maker stops or, with untilEmpty, until the queue is empty.
    void work(bool untilEmpty);

    const Make make_;
    const Deliver deliver_;
    const unsigned threadCount_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
