// One thumbnail worker process, as the application drives it: started at the first file, asked
// for one thumbnail at a time, and killed and started again when a file takes it past its
// limits or it dies. Every decoder of a file the user keeps runs in such a process, never in
// the application.
#pragma once

#include "platform/imaging/BgraImage.h"
#include "platform/thumbnails/WorkerProtocol.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <sys/types.h>

namespace platform {

// What one file's thumbnail may take.
struct ThumbnailLimits {
    // The worker's data memory (RLIMIT_DATA): its heap and private mappings, not the code of the
    // libraries it runs. 0: unlimited.
    std::size_t memoryBytes = 0;
    // The processor time a file may take, and the time in all for one that waits rather than
    // works (a file on a disk that does not answer).
    std::chrono::milliseconds processorTime{0};
    std::chrono::milliseconds wallTime{0};
};

// The limits the thumbnail column uses, and how many workers it runs at once. Together they
// bound what thumbnails can take: the worker count times the memory limit.
ThumbnailLimits defaultThumbnailLimits();
unsigned defaultThumbnailWorkerCount();

// The worker executable: by default the one beside the running executable (in the bundle's
// Contents/MacOS); tests point elsewhere. An empty path goes back to the default.
inline constexpr char kThumbnailWorkerName[] = "NorviqueLumetraThumbnailer";
std::string thumbnailWorkerExecutable();
void setThumbnailWorkerExecutable(const std::string& path);

class ThumbnailWorkerProcess {
public:
    enum class Outcome {
        Made,         // image holds the thumbnail
        NoThumbnail,  // the file is no picture or movie that can be read
        OutOfMemory,  // its decode needed more memory than the limit
        OutOfTime,    // it took longer than the limit: the worker was killed
        WorkerDied,   // the worker ended while making it (a crash, say)
        NoWorker,     // no worker could be started
        Cancelled,    // cancel() was called: the worker was killed
    };
    struct Result {
        Outcome outcome = Outcome::NoThumbnail;
        BgraImage image;  // packed B, G, R, A rows; premultiplied when hasAlpha
        bool hasAlpha = false;
        std::string detail;  // why, for the log: "killed by signal 11", ...
    };

    ThumbnailWorkerProcess(std::string executable, ThumbnailLimits limits);
    // Kills the worker; never waits for a decode.
    ~ThumbnailWorkerProcess();
    ThumbnailWorkerProcess(const ThumbnailWorkerProcess&) = delete;
    ThumbnailWorkerProcess& operator=(const ThumbnailWorkerProcess&) = delete;

    // The thumbnail of the file at path fitted in maxWidth x maxHeight pixels. Waits for the
    // worker, at most the limits' time; starts one first when none runs. One caller at a time.
    Result make(const std::string& path, thumbnails::FileKind kind, int maxWidth, int maxHeight);

    // From any thread: the make under way (or the next one, until clearCancel) ends at once as
    // Cancelled, its worker killed.
    void cancel();
    // Forgets a cancel that no make has seen.
    void clearCancel();

    // The most memory a worker of this object held at once (its peak resident set), over every
    // worker it has started, the running one included.
    std::size_t peakResidentBytes() const;
    // The running worker's process ID, or 0.
    pid_t workerPid() const;

private:
    bool start(std::string& why);
    // Kills the worker (when it runs) and lets its process go without waiting for it.
    void end(bool kill);
    // Ends a make that failed: the worker is killed (its status read first when it died).
    Result fail(Outcome outcome, std::string detail, std::chrono::steady_clock::time_point started,
                std::uint64_t processorAtStart);
    // Waits until fd is readable, the worker's time for the file is up or make is cancelled.
    enum class Wait { Ready, OutOfTime, Cancelled };
    Wait waitFor(int fd, std::chrono::steady_clock::time_point started, std::uint64_t processorAtStart);
    bool receive(void* data, std::size_t size, std::chrono::steady_clock::time_point started,
                 std::uint64_t processorAtStart, Wait& why);
    std::uint64_t processorNanoseconds() const;

    const std::string executable_;
    const ThumbnailLimits limits_;
    int channel_ = -1;  // our end of the worker's socket
    int exited_ = -1;   // the worker's process descriptor: readable once it has ended
    int wake_ = -1;     // an eventfd that cancel() writes
    mutable std::mutex mutex_;  // guards pid_ and peak_ against other threads' reads
    pid_t pid_ = 0;
    std::size_t peak_ = 0;
    std::atomic<bool> cancelled_{false};
};

}  // namespace platform
