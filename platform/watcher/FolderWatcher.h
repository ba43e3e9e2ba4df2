// Watches folders for changes (inotify) on a thread of its own and reports each change, with the
// watched path, through a poster that runs the report on the receiver's thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

    // Stops receiving events, interrupts the thread's wait, joins it and closes every watch.
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // From now on every event goes to the receiver, one at a time, in the order read. Several
    // kinds found in one read of the queue are reported once each, in the order of the enum.
    void setReceiver(Receiver receiver);

    // Watches the path. One that cannot be watched (missing, unreadable) is left out silently;
    // false then.
    bool addPath(const std::string& path);
    // Stops watching the path; a path not watched is ignored.
    void removePath(const std::string& path);
    bool isWatching(const std::string& path) const;

private:
    struct Shared;
    FolderWatcher(int inotifyFd, int wakeFd, Poster poster, std::chrono::milliseconds wait);
    void run();
    void readEvents();
    void deliver(FolderEventKind kind, const std::string& path);

    const int inotifyFd_;
    const int wakeFd_;
    const Poster poster_;
    const std::chrono::milliseconds wait_;
    std::shared_ptr<Shared> shared_;

    mutable std::mutex pathsMutex_;
    std::map<std::string, int> watchOfPath_;
    std::map<int, std::vector<std::string>> pathsOfWatch_;

    std::thread thread_;
};

}  // namespace platform
