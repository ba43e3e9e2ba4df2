// Watches folders for changes (inotify) on a thread of its own and reports each change, with the
// watched path, through a poster that runs the report on the receiver's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

enum class FolderEventKind {
    Renamed,            // the watched folder itself was moved or given a new name
    Written,            // an entry was added, removed or given a new name inside the folder, or a
                        // file in it was closed after being written
    Deleted,            // the watched folder itself was removed
    AttributesChanged,  // the folder's own attributes (permissions, owner, times) changed
};

const char* folderEventKindName(FolderEventKind kind);

class FolderWatcher {
public:
    // Runs a task on the receiver's thread. The Qt side passes one that queues the task on its
    // event loop; the watcher's thread then waits until the task has run.
    using Poster = std::function<void(std::function<void()>)>;
    using Receiver = std::function<void(FolderWatcher& watcher, FolderEventKind kind, const std::string& path)>;

    static constexpr std::chrono::milliseconds kDefaultWait{5000};

    // Makes the event queue and starts the thread, which waits for events at most `wait` at a
    // time. Absent when the queue or the thread cannot be made.
    static std::unique_ptr<FolderWatcher> create(Poster poster, std::chrono::milliseconds wait = kDefaultWait);

    // Stops receiving events, interrupts the thread's wait, joins it and closes every watch. A
    // report that the receiver is handling on another thread is waited for; the receiver itself
    // may end the watcher.
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // From now on every event goes to the receiver, one at a time, in the order read. Several
    // kinds found in one read of the queue are reported once each, in the order of the enum.
    // No lock of the watcher is held while the receiver runs, so it may call every operation.
    void setReceiver(Receiver receiver);

    // Watches the path. One that cannot be watched (missing, unreadable) is left out silently;
    // false then.
    bool addPath(const std::string& path);
    // Stops watching the path; a path not watched is ignored. Once it returns nothing more is
    // reported for the path, not even a change read before the call (also when the path is
    // added again). A report of the path that the receiver is handling on another thread at the
    // time is waited for; called by the receiver itself, it does not wait for the report in hand.
    void removePath(const std::string& path);
    // True from a successful addPath until removePath, or until the folder's own end (deleted,
    // its file system unmounted) has been read.
    bool isWatching(const std::string& path) const;

private:
    struct Shared;
    FolderWatcher(int inotifyFd, int wakeFd, Poster poster, std::chrono::milliseconds wait);
    void run();
    void readEvents();
    void deliver(FolderEventKind kind, const std::string& path, std::uint64_t watchSerial);

    const int inotifyFd_;
    const int wakeFd_;
    const Poster poster_;
    const std::chrono::milliseconds wait_;
    // Holds the watched paths too: a posted report checks that its path is still watched.
    std::shared_ptr<Shared> shared_;

    std::thread thread_;
};

}  // namespace platform
