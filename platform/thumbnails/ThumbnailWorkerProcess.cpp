#include "platform/thumbnails/ThumbnailWorkerProcess.h"

#include "platform/foundation/Files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

std::mutex gExecutableMutex;
std::string gExecutable;

std::string besideRunningExecutable() {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return kThumbnailWorkerName;
    std::string path(exe, static_cast<std::size_t>(n));
    return path.substr(0, path.find_last_of('/') + 1) + kThumbnailWorkerName;
}

// The peak resident set of a running process, from its status; 0 when it cannot be read.
std::size_t peakResidentOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return static_cast<std::size_t>(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024u;
    }
    return 0;
}

std::string describeSignal(int signal) {
    const char* name = ::sigabbrev_np(signal);
    return "it was killed by signal " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : "");
}

// How long the end of a worker waits for it to be gone after it was killed.
constexpr int kReapMilliseconds = 200;

// A descriptor at 10 or above, so that the child's dup2 onto the low numbers never meets it.
int high(int fd) {
    if (fd < 0 || fd >= 10) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

}  // namespace

ThumbnailLimits defaultThumbnailLimits() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers map terabytes of shadow memory and run several times slower.
    return ThumbnailLimits{0, std::chrono::seconds(30), std::chrono::seconds(90)};
#else
    return ThumbnailLimits{384u * 1024u * 1024u, std::chrono::seconds(5), std::chrono::seconds(15)};
#endif
}

unsigned defaultThumbnailWorkerCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 5u); }

std::string thumbnailWorkerExecutable() {
    {
        std::lock_guard lock(gExecutableMutex);
        if (!gExecutable.empty()) return gExecutable;
    }
    static const std::string beside = besideRunningExecutable();
    return beside;
}

void setThumbnailWorkerExecutable(const std::string& path) {
    std::lock_guard lock(gExecutableMutex);
    gExecutable = path;
}

ThumbnailWorkerProcess::ThumbnailWorkerProcess(std::string executable, ThumbnailLimits limits)
    : executable_(std::move(executable)), limits_(limits), wake_(high(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))) {}

ThumbnailWorkerProcess::~ThumbnailWorkerProcess() {
    end(true);
    if (wake_ >= 0) ::close(wake_);
}

pid_t ThumbnailWorkerProcess::workerPid() const {
    std::lock_guard lock(mutex_);
    return pid_;
}

std::size_t ThumbnailWorkerProcess::peakResidentBytes() const {
    std::lock_guard lock(mutex_);
    return std::max(peak_, pid_ > 0 ? peakResidentOf(pid_) : 0);
}

void ThumbnailWorkerProcess::cancel() {
    cancelled_.store(true);
    const std::uint64_t one = 1;
    if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) {
        // A counter that cannot grow already wakes the waiter.
    }
}

void ThumbnailWorkerProcess::clearCancel() {
    cancelled_.store(false);
    std::uint64_t count = 0;
    if (wake_ >= 0 && ::read(wake_, &count, sizeof count) < 0) {
        // Nothing was written: nothing to take.
    }
}

bool ThumbnailWorkerProcess::start(std::string& why) {
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        why = std::string("no socket for it: ") + std::strerror(errno);
        return false;
    }
    UniqueFd ours(high(pair[0]));
    UniqueFd theirs(high(pair[1]));
    if (!ours || !theirs) {
        why = "no descriptor for it";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ::posix_spawn_file_actions_adddup2(&actions, theirs.get(), thumbnails::kWorkerChannelFd);
    // A group of its own, so that a terminal's Ctrl+C reaches the application, which ends its
    // workers itself; no signal blocked or caught as the application's threads have them.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // The worker's large blocks (a decoder's whole picture) are backed by huge pages where the
    // system offers them: a fault of a small page each would cost the decode more than it.
    std::vector<std::string> environment;
    std::string tunables = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string variable(*entry);
        if (variable.rfind("GLIBC_TUNABLES=", 0) == 0) {
            tunables = variable + ":glibc.malloc.hugetlb=1";
        } else {
            environment.push_back(variable);
        }
    }
    environment.push_back(tunables);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string parent = std::to_string(::getpid());
    const std::string memory = std::to_string(limits_.memoryBytes);
    std::vector<char*> argv{const_cast<char*>(executable_.c_str()), const_cast<char*>(parent.c_str()),
                            const_cast<char*>(memory.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, executable_.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        why = "cannot start " + executable_ + ": " + std::strerror(rc);
        return false;
    }
    channel_ = ours.release();
    // Readable once the worker has ended, so that its end can be awaited with the rest.
    exited_ = high(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    std::lock_guard lock(mutex_);
    pid_ = pid;
    return true;
}

void ThumbnailWorkerProcess::end(bool kill) {
    if (channel_ >= 0) ::close(channel_);
    channel_ = -1;
    pid_t pid = 0;
    {
        std::lock_guard lock(mutex_);
        pid = pid_;
        if (pid > 0) peak_ = std::max(peak_, peakResidentOf(pid));
        pid_ = 0;
    }
    if (pid > 0) {
        if (kill) ::kill(pid, SIGKILL);
        // A killed process is gone within moments; one stuck in the kernel (a disk that does
        // not answer) only once it comes out, and is then reaped by a thread that nobody waits
        // for.
        pollfd exited{exited_, POLLIN, 0};
        if (exited_ >= 0) ::poll(&exited, 1, kReapMilliseconds);
        int status = 0;
        rusage usage {};
        const pid_t reaped = ::wait4(pid, &status, WNOHANG, &usage);
        if (reaped == pid) {
            std::lock_guard lock(mutex_);
            peak_ = std::max(peak_, static_cast<std::size_t>(usage.ru_maxrss) * 1024u);
        } else if (reaped == 0) {
            std::thread([pid] {
                int ignored = 0;
                while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
    }
    if (exited_ >= 0) ::close(exited_);
    exited_ = -1;
}

std::uint64_t ThumbnailWorkerProcess::processorNanoseconds() const {
    clockid_t clock;
    timespec now {};
    if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &now) != 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

ThumbnailWorkerProcess::Wait ThumbnailWorkerProcess::waitFor(int fd, std::chrono::steady_clock::time_point started,
                                                             std::uint64_t processorAtStart) {
    using namespace std::chrono;
    for (;;) {
        if (cancelled_.load()) return Wait::Cancelled;
        const auto wallLeft = duration_cast<milliseconds>(limits_.wallTime - (steady_clock::now() - started));
        const std::uint64_t now = processorNanoseconds();
        const std::uint64_t used = now > processorAtStart ? now - processorAtStart : 0;
        const auto processorLeft = limits_.processorTime - duration_cast<milliseconds>(nanoseconds(used));
        if (wallLeft.count() <= 0 || processorLeft.count() <= 0) return Wait::OutOfTime;
        // A worker decodes on one thread (Qt's scaler adds one more): its processor time cannot
        // be up before half of what is left has passed on the clock.
        const auto timeout = std::min(wallLeft, std::max(processorLeft / 2, milliseconds(1)));
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(timeout.count(), INT_MAX)));
        if (ready < 0 && errno != EINTR) return Wait::Ready;  // what follows tells what is wrong
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return Wait::Ready;
    }
}

bool ThumbnailWorkerProcess::receive(void* data, std::size_t size, std::chrono::steady_clock::time_point started,
                                     std::uint64_t processorAtStart, Wait& why) {
    auto* to = static_cast<char*>(data);
    while (size > 0) {
        why = waitFor(channel_, started, processorAtStart);
        if (why != Wait::Ready) return false;
        const ssize_t n = ::recv(channel_, to, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        to += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

ThumbnailWorkerProcess::Result ThumbnailWorkerProcess::fail(Outcome outcome, std::string detail,
                                                            std::chrono::steady_clock::time_point started,
                                                            std::uint64_t processorAtStart) {
    if (outcome == Outcome::WorkerDied && detail.empty() && exited_ >= 0) {
        // The worker closed its end: it has ended, or is ending, and its status tells how. One
        // that closed it and goes on is held to the same limits, then killed.
        const Wait wait = waitFor(exited_, started, processorAtStart);
        if (wait == Wait::Cancelled) outcome = Outcome::Cancelled;
        siginfo_t info {};
        if (wait == Wait::Ready && ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(exited_), &info,
                                            WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
            detail = info.si_code == CLD_EXITED ? "it ended with status " + std::to_string(info.si_status)
                                                : describeSignal(info.si_status);
        } else {
            detail = "it closed its channel";
        }
    }
    if (outcome == Outcome::Cancelled) clearCancel();
    // The worker is killed in every case: after a failure it is started afresh for the next file.
    end(true);
    Result result;
    result.outcome = outcome;
    result.detail = std::move(detail);
    return result;
}

ThumbnailWorkerProcess::Result ThumbnailWorkerProcess::make(const std::string& path, thumbnails::FileKind kind,
                                                            int maxWidth, int maxHeight) {
    if (cancelled_.load()) {
        clearCancel();
        end(true);
        return Result{Outcome::Cancelled, {}, false, ""};
    }
    if (path.empty() || path.size() > thumbnails::kMaxPathBytes || maxWidth <= 0 || maxHeight <= 0 ||
        maxWidth > thumbnails::kMaxBoxSide || maxHeight > thumbnails::kMaxBoxSide) {
        return Result{Outcome::NoThumbnail, {}, false, "no such thumbnail can be asked for"};
    }
    if (channel_ < 0) {
        std::string why;
        if (!start(why)) return Result{Outcome::NoWorker, {}, false, why};
        // Its start (loading its libraries, entering its sandbox) is not the file's time.
        const auto starting = std::chrono::steady_clock::now();
        std::uint32_t ready = 0;
        Wait waited = Wait::Ready;
        if (!receive(&ready, sizeof ready, starting, processorNanoseconds(), waited) || ready != thumbnails::kReadyMagic) {
            if (waited == Wait::Cancelled) return fail(Outcome::Cancelled, "", starting, 0);
            Result failed = fail(Outcome::WorkerDied, waited == Wait::OutOfTime ? "it did not start in time" : "", starting, 0);
            failed.outcome = Outcome::NoWorker;
            return failed;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t processorAtStart = processorNanoseconds();
    thumbnails::Request request;
    request.kind = kind;
    request.maxWidth = maxWidth;
    request.maxHeight = maxHeight;
    request.pathBytes = static_cast<std::uint32_t>(path.size());
    std::string message(reinterpret_cast<const char*>(&request), sizeof request);
    message += path;
    for (std::size_t sent = 0; sent < message.size();) {
        const ssize_t n = ::send(channel_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(Outcome::WorkerDied, "", started, processorAtStart);
        sent += static_cast<std::size_t>(n);
    }

    thumbnails::Reply reply;
    Wait why = Wait::Ready;
    if (!receive(&reply, sizeof reply, started, processorAtStart, why)) {
        if (why == Wait::Cancelled) return fail(Outcome::Cancelled, "", started, processorAtStart);
        if (why == Wait::OutOfTime) {
            return fail(Outcome::OutOfTime,
                        "it took more than " + std::to_string(limits_.processorTime.count()) + " ms of processor time or " +
                            std::to_string(limits_.wallTime.count()) + " ms in all",
                        started, processorAtStart);
        }
        return fail(Outcome::WorkerDied, "", started, processorAtStart);
    }
    if (reply.magic != thumbnails::kReplyMagic) return fail(Outcome::WorkerDied, "it answered nonsense", started, processorAtStart);
    if (reply.status == thumbnails::ReplyStatus::NoThumbnail) return Result{Outcome::NoThumbnail, {}, false, ""};
    if (reply.status == thumbnails::ReplyStatus::OutOfMemory) {
        // What the worker kept of the refused decode goes with it.
        return fail(Outcome::OutOfMemory,
                    "its decode needed more than " + std::to_string(limits_.memoryBytes / (1024 * 1024)) + " MB",
                    started, processorAtStart);
    }
    if (reply.status != thumbnails::ReplyStatus::Made || reply.width <= 0 || reply.height <= 0 ||
        reply.width > maxWidth || reply.height > maxHeight) {
        return fail(Outcome::WorkerDied, "it answered nonsense", started, processorAtStart);
    }
    Result result;
    result.image = BgraImage::allocate(reply.width, reply.height);
    result.hasAlpha = reply.hasAlpha != 0;
    if (!receive(result.image.bytes.data(), result.image.bytes.size(), started, processorAtStart, why)) {
        if (why == Wait::Cancelled) return fail(Outcome::Cancelled, "", started, processorAtStart);
        if (why == Wait::OutOfTime) return fail(Outcome::OutOfTime, "it did not hand over the pixels in time", started, processorAtStart);
        return fail(Outcome::WorkerDied, "", started, processorAtStart);
    }
    result.outcome = Outcome::Made;
    return result;
}

}  // namespace platform
