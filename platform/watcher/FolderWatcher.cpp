#include "platform/watcher/FolderWatcher.h"

#include "platform/foundation/System.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// What is asked of the kernel for a watched folder: changes of its entries, the end of a write
// into one of them (a file copied in slowly is whole only then), and changes of the folder
// itself. A watched file also reports its content being written.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                      IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB;
constexpr std::uint32_t kFileMask = kFolderMask | IN_MODIFY;

constexpr std::array<FolderEventKind, 4> kReportOrder{FolderEventKind::Renamed, FolderEventKind::Written,
                                                      FolderEventKind::Deleted,
                                                      FolderEventKind::AttributesChanged};

unsigned bitOf(FolderEventKind kind) { return 1u << static_cast<unsigned>(kind); }

// The kinds that one kernel event stands for. Events about an entry inside the folder carry the
// entry's name; events about the watched object itself carry none.
unsigned kindsOf(const inotify_event& event) {
    const bool aboutItself = event.len == 0;
    unsigned kinds = 0;
    if (event.mask & IN_MOVE_SELF) kinds |= bitOf(FolderEventKind::Renamed);
    if (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE))
        kinds |= bitOf(FolderEventKind::Written);
    if ((event.mask & IN_MODIFY) && aboutItself) kinds |= bitOf(FolderEventKind::Written);
    if (event.mask & IN_DELETE_SELF) kinds |= bitOf(FolderEventKind::Deleted);
    if ((event.mask & IN_ATTRIB) && aboutItself) kinds |= bitOf(FolderEventKind::AttributesChanged);
    return kinds;
}

}  // namespace

const char* folderEventKindName(FolderEventKind kind) {
    switch (kind) {
        case FolderEventKind::Renamed: return "renamed";
        case FolderEventKind::Written: return "written";
        case FolderEventKind::Deleted: return "deleted";
        case FolderEventKind::AttributesChanged: return "attributes changed";
    }
    return "unknown";
}

// What the watcher's thread shares with the tasks it posts, which may outlive the watcher.
struct FolderWatcher::Shared {
    // Guards the receiver, the watched paths and the report in hand. Never held while the
    // receiver runs: it may call back into the watcher, or end it.
    std::mutex mutex;
    bool stopped = false;
    Receiver receiver;

    // A path's watch. Each addPath gives a new serial, so a report read for an earlier watch of
    // the path is told apart from one of the current watch. A watch that the kernel ended stays
    // until its last reports have been handed over, no longer counted as watched.
    struct Watch {
        int wd;
        std::uint64_t serial;
        bool ended;
    };
    std::map<std::string, Watch> watchOfPath;
    std::map<int, std::vector<std::string>> pathsOfWatch;
    std::uint64_t lastSerial = 0;

    // The thread handing a report to the receiver and the path reported, while it does.
    std::thread::id deliveringThread;
    std::string deliveringPath;
    std::condition_variable deliveryEnded;

    bool reportStillWanted(const std::string& path, std::uint64_t serial) const {
        auto found = watchOfPath.find(path);
        return found != watchOfPath.end() && found->second.serial == serial;
    }
    // Waits while another thread hands the receiver a report of the path (of any path when
    // the path is absent); the receiver's own thread never waits for the report it handles.
    void waitForReportElsewhere(std::unique_lock<std::mutex>& lock, const std::string* path) {
        deliveryEnded.wait(lock, [&] {
            return deliveringThread == std::thread::id() || deliveringThread == std::this_thread::get_id() ||
                   (path && *path != deliveringPath);
        });
    }

    std::mutex waitMutex;
    std::condition_variable changed;
    bool stopping = false;
    std::uint64_t handledTicket = 0;
};

namespace {

// Marks one posted report as handled when the task goes, whether it ran or was dropped unrun.
// The task holds the watcher's shared state alive, so the pointers stay valid.
struct Completion {
    Completion(std::shared_ptr<void> keepAlive, std::mutex& mutex, std::condition_variable& changed,
               std::uint64_t& handledTicket, std::uint64_t ticket)
        : keepAlive_(std::move(keepAlive)), mutex(&mutex), changed(&changed), handledTicket(&handledTicket),
          ticket(ticket) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    std::shared_ptr<void> keepAlive_;
    std::mutex* mutex;
    std::condition_variable* changed;
    std::uint64_t* handledTicket;
    std::uint64_t ticket;
    ~Completion() {
        {
            std::lock_guard<std::mutex> lock(*mutex);
            *handledTicket = std::max(*handledTicket, ticket);
        }
        changed->notify_all();
    }
};

}  // namespace

std::unique_ptr<FolderWatcher> FolderWatcher::create(Poster poster, std::chrono::milliseconds wait) {
    int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        systemWarning("folder watcher: cannot make the event queue: %s", std::strerror(errno));
        return nullptr;
    }
    int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        systemWarning("folder watcher: cannot make the wake-up event: %s", std::strerror(errno));
        ::close(inotifyFd);
        return nullptr;
    }
    if (!poster) poster = [](std::function<void()> task) { task(); };
    std::unique_ptr<FolderWatcher> watcher(new FolderWatcher(inotifyFd, wakeFd, std::move(poster), wait));
    try {
        watcher->thread_ = std::thread([w = watcher.get()] {
            setCurrentThreadName("folder-watcher");
            w->run();
        });
    } catch (const std::system_error& error) {
        systemWarning("folder watcher: cannot start its thread: %s", error.what());
        return nullptr;
    }
    return watcher;
}

FolderWatcher::FolderWatcher(int inotifyFd, int wakeFd, Poster poster, std::chrono::milliseconds wait)
    : inotifyFd_(inotifyFd), wakeFd_(wakeFd), poster_(std::move(poster)), wait_(wait),
      shared_(std::make_shared<Shared>()) {}

FolderWatcher::~FolderWatcher() {
    {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        shared_->stopped = true;
        shared_->receiver = nullptr;
        shared_->waitForReportElsewhere(lock, nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(shared_->waitMutex);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    const std::uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
        // The eventfd cannot be full after one write; the stop flag ends the loop at the latest
        // at the end of the current wait.
    }
    if (thread_.joinable()) thread_.join();
    ::close(inotifyFd_);  // closes every watch still open
    ::close(wakeFd_);
}

void FolderWatcher::setReceiver(Receiver receiver) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->stopped) shared_->receiver = std::move(receiver);
}

bool FolderWatcher::addPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto found = shared_->watchOfPath.find(path);
    if (found != shared_->watchOfPath.end() && !found->second.ended) return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const std::uint32_t mask = S_ISDIR(st.st_mode) ? kFolderMask : kFileMask;
    int wd = ::inotify_add_watch(inotifyFd_, path.c_str(), mask);
    if (wd < 0) {
        systemWarning("folder watcher: cannot watch %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    shared_->watchOfPath[path] = {wd, ++shared_->lastSerial, false};
    shared_->pathsOfWatch[wd].push_back(path);
    return true;
}

void FolderWatcher::removePath(const std::string& path) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    auto found = shared_->watchOfPath.find(path);
    if (found != shared_->watchOfPath.end()) {
        const Shared::Watch watch = found->second;
        shared_->watchOfPath.erase(found);
        // An ended watch is gone from the kernel and from the table of watches already.
        auto paths = shared_->pathsOfWatch.find(watch.wd);
        if (!watch.ended && paths != shared_->pathsOfWatch.end()) {
            paths->second.erase(std::remove(paths->second.begin(), paths->second.end(), path), paths->second.end());
            // Two paths of one folder (a link and its target) share the kernel's watch.
            if (paths->second.empty()) {
                shared_->pathsOfWatch.erase(paths);
                ::inotify_rm_watch(inotifyFd_, watch.wd);
            }
        }
    }
    shared_->waitForReportElsewhere(lock, &path);
}

bool FolderWatcher::isWatching(const std::string& path) const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto found = shared_->watchOfPath.find(path);
    return found != shared_->watchOfPath.end() && !found->second.ended;
}

void FolderWatcher::run() {
    pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(shared_->waitMutex);
            if (shared_->stopping) return;
        }
        int rc = ::poll(fds, 2, static_cast<int>(wait_.count()));
        if (rc < 0) {
            if (errno == EINTR) continue;
            systemWarning("folder watcher: waiting for events failed: %s", std::strerror(errno));
            return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) readEvents();
    }
}

void FolderWatcher::readEvents() {
    // The kinds found in this read, per watch of a path, in the order in which they first appear.
    struct Found {
        std::string path;
        std::uint64_t serial;
        unsigned kinds;
    };
    std::vector<Found> batch;
    auto note = [&batch](const std::string& path, std::uint64_t serial, unsigned kinds) {
        if (!kinds) return;
        auto it = std::find_if(batch.begin(), batch.end(),
                               [&](const Found& entry) { return entry.path == path && entry.serial == serial; });
        if (it == batch.end()) {
            batch.push_back({path, serial, kinds});
        } else {
            it->kinds |= kinds;
        }
    };

    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(shared_->mutex);
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: every watched folder may have changed.
                systemWarning("folder watcher: the event queue overflowed");
                for (const auto& [path, watch] : shared_->watchOfPath) {
                    if (!watch.ended) note(path, watch.serial, bitOf(FolderEventKind::Written));
                }
                continue;
            }
            auto watched = shared_->pathsOfWatch.find(event->wd);
            if (watched == shared_->pathsOfWatch.end()) continue;  // a watch removed since
            for (const std::string& path : watched->second) {
                Shared::Watch& watch = shared_->watchOfPath.at(path);
                note(path, watch.serial, kindsOf(*event));
                // The kernel ended the watch (the folder was deleted or its file system
                // unmounted): the path is no longer watched once its last reports are out.
                if (event->mask & IN_IGNORED) watch.ended = true;
            }
            if (event->mask & IN_IGNORED) shared_->pathsOfWatch.erase(watched);
        }
    }

    for (const Found& found : batch) {
        for (FolderEventKind kind : kReportOrder) {
            if (found.kinds & bitOf(kind)) deliver(kind, found.path, found.serial);
        }
    }

    std::lock_guard<std::mutex> lock(shared_->mutex);
    std::erase_if(shared_->watchOfPath, [](const auto& entry) { return entry.second.ended; });
}

void FolderWatcher::deliver(FolderEventKind kind, const std::string& path, std::uint64_t watchSerial) {
    std::uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(shared_->waitMutex);
        if (shared_->stopping) return;
        ticket = shared_->handledTicket + 1;
    }
    std::shared_ptr<Shared> shared = shared_;
    auto completion =
        std::make_shared<Completion>(shared, shared->waitMutex, shared->changed, shared->handledTicket, ticket);
    FolderWatcher* self = this;
    poster_([shared, completion, self, kind, path, watchSerial] {
        Receiver receiver;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // The watcher is alive while it is not stopped: its end waits for this report.
            if (shared->stopped || !shared->receiver || !shared->reportStillWanted(path, watchSerial)) return;
            receiver = shared->receiver;
            shared->deliveringThread = std::this_thread::get_id();
            shared->deliveringPath = path;
        }
        struct EndOfReport {
            Shared& shared;
            ~EndOfReport() {
                {
                    std::lock_guard<std::mutex> lock(shared.mutex);
                    shared.deliveringThread = std::thread::id();
                    shared.deliveringPath.clear();
                }
                shared.deliveryEnded.notify_all();
            }
        } endOfReport{*shared};
        receiver(*self, kind, path);
    });
    completion.reset();
    std::unique_lock<std::mutex> lock(shared_->waitMutex);
    shared_->changed.wait(lock, [&] { return shared_->stopping || shared_->handledTicket >= ticket; });
}

}  // namespace platform
