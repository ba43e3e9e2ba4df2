#include "platform/watcher/FolderWatcher.h"

#include "platform/foundation/System.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <system_error>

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
    // Held while a report is handed to the receiver, and by the watcher's end, so that no report
    // reaches the receiver once the end has begun. Recursive: a receiver may end the watcher.
    std::recursive_mutex deliveryMutex;
    bool stopped = false;
    Receiver receiver;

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
        std::lock_guard<std::recursive_mutex> lock(shared_->deliveryMutex);
        shared_->stopped = true;
        shared_->receiver = nullptr;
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
    std::lock_guard<std::recursive_mutex> lock(shared_->deliveryMutex);
    if (!shared_->stopped) shared_->receiver = std::move(receiver);
}

bool FolderWatcher::addPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(pathsMutex_);
    if (watchOfPath_.count(path)) return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const std::uint32_t mask = S_ISDIR(st.st_mode) ? kFolderMask : kFileMask;
    int wd = ::inotify_add_watch(inotifyFd_, path.c_str(), mask);
    if (wd < 0) {
        systemWarning("folder watcher: cannot watch %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    watchOfPath_[path] = wd;
    pathsOfWatch_[wd].push_back(path);
    return true;
}

void FolderWatcher::removePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(pathsMutex_);
    auto found = watchOfPath_.find(path);
    if (found == watchOfPath_.end()) return;
    const int wd = found->second;
    watchOfPath_.erase(found);
    auto& paths = pathsOfWatch_[wd];
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    // Two paths of one folder (a link and its target) share the kernel's watch.
    if (paths.empty()) {
        pathsOfWatch_.erase(wd);
        ::inotify_rm_watch(inotifyFd_, wd);
    }
}

bool FolderWatcher::isWatching(const std::string& path) const {
    std::lock_guard<std::mutex> lock(pathsMutex_);
    return watchOfPath_.count(path) != 0;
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
    // The kinds found in this read, per path, in the order in which the paths first appear.
    std::vector<std::pair<std::string, unsigned>> batch;
    auto note = [&batch](const std::string& path, unsigned kinds) {
        if (!kinds) return;
        auto it = std::find_if(batch.begin(), batch.end(), [&](const auto& entry) { return entry.first == path; });
        if (it == batch.end()) {
            batch.emplace_back(path, kinds);
        } else {
            it->second |= kinds;
        }
    };

    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(pathsMutex_);
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: every watched folder may have changed.
                systemWarning("folder watcher: the event queue overflowed");
                for (const auto& [path, wd] : watchOfPath_) note(path, bitOf(FolderEventKind::Written));
                continue;
            }
            auto watched = pathsOfWatch_.find(event->wd);
            if (watched == pathsOfWatch_.end()) continue;  // a watch removed since
            for (const std::string& path : watched->second) note(path, kindsOf(*event));
            if (event->mask & IN_IGNORED) {
                // The kernel ended the watch (the folder was deleted or its file system
                // unmounted): the path is no longer watched.
                for (const std::string& path : watched->second) watchOfPath_.erase(path);
                pathsOfWatch_.erase(watched);
            }
        }
    }

    for (const auto& [path, kinds] : batch) {
        for (FolderEventKind kind : kReportOrder) {
            if (kinds & bitOf(kind)) deliver(kind, path);
        }
    }
}

void FolderWatcher::deliver(FolderEventKind kind, const std::string& path) {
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
    poster_([shared, completion, self, kind, path] {
        std::lock_guard<std::recursive_mutex> lock(shared->deliveryMutex);
        if (shared->stopped || !shared->receiver) return;
        Receiver receiver = shared->receiver;
        receiver(*self, kind, path);
    });
    completion.reset();
    std::unique_lock<std::mutex> lock(shared_->waitMutex);
    shared_->changed.wait(lock, [&] { return shared_->stopping || shared_->handledTicket >= ticket; });
}

}  // namespace platform
