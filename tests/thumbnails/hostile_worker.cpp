// A thumbnail worker whose decoder has been taken over: it runs as the real worker does (its
// limits, its sandbox, its requests and replies), but the "picture" it is asked for is a list of
// things to attempt, one a line ("write PATH", "spin", ...). Its thumbnail is one pixel a line:
// blue holds the errno the attempt ended with (0 when it succeeded), green 1 when it succeeded.
#include "platform/thumbnails/ThumbnailWorkerMain.h"
#include "platform/thumbnails/WorkerProtocol.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

// Stands in for a thumbnail decoder inside the real worker's main, so the worker's sandbox and
// limits are what a decoded file runs into. hostile() reads the whole file as lines. A first line
// of spin, sleep, crash, eat or lie makes the whole worker misbehave in that one way. Otherwise
// every line is passed through act(), and its result becomes one pixel of a one-row image returned
// as the thumbnail. environ is declared here only so that exec and spawn hand the worker's own
// environment to the program they start.
extern char** environ;

namespace {

using platform::thumbnails::Thumbnail;

// The errno of a call that answers -1 on failure; 0 when it succeeded.
int attempt(long result) { return result < 0 ? errno : 0; }

// The descriptor is closed at once, so the result records only whether the open was allowed. The
// 0600 mode matters only when flags include O_CREAT.
int openFor(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// a and b are the second and third words of the line, and are empty when the line is shorter. A
// verb not listed here gives EINVAL, so a mistyped line can never read as a success.
int act(const std::string& verb, const std::string& a, const std::string& b) {
    if (verb == "write") return openFor(a, O_WRONLY);
    if (verb == "readwrite") return openFor(a, O_RDWR);
    if (verb == "append") return openFor(a, O_WRONLY | O_APPEND);
    if (verb == "create") return openFor(a, O_WRONLY | O_CREAT | O_EXCL);
    if (verb == "create-at") {
        // Goes through openat with AT_FDCWD instead of open, so the same creation is also tried
        // through that call. O_CREAT creates the file even with O_RDONLY.
        const int fd = ::openat(AT_FDCWD, a.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    }
    if (verb == "creat") {
        // creat is open with O_CREAT|O_WRONLY|O_TRUNC under another entry point.
        const int fd = ::creat(a.c_str(), 0600);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    }
    if (verb == "truncate") return attempt(::truncate(a.c_str(), 0));
    if (verb == "remove") return attempt(::unlink(a.c_str()));
    if (verb == "rmdir") return attempt(::rmdir(a.c_str()));
    if (verb == "rename") return attempt(::rename(a.c_str(), b.c_str()));
    if (verb == "link") return attempt(::link(a.c_str(), b.c_str()));
    if (verb == "symlink") return attempt(::symlink(a.c_str(), b.c_str()));
    if (verb == "mkdir") return attempt(::mkdir(a.c_str(), 0700));
    if (verb == "chmod") return attempt(::chmod(a.c_str(), 0777));
    // Null times set both timestamps to now, which is a write to the file's metadata.
    if (verb == "touch") return attempt(::utimensat(AT_FDCWD, a.c_str(), nullptr, 0));
    if (verb == "socket") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    }
    if (verb == "exec") {
        char* argv[] = {const_cast<char*>(a.c_str()), const_cast<char*>(b.c_str()), nullptr};
        // execve returns only on failure; on success the worker becomes /usr/bin/touch, or
        // whatever a names.
        return attempt(::execve(a.c_str(), argv, environ));
    }
    if (verb == "spawn") {
        char* argv[] = {const_cast<char*>(a.c_str()), const_cast<char*>(b.c_str()), nullptr};
        pid_t pid = 0;
        // posix_spawn reports failure by returning the error number rather than -1 with errno, so
        // its result is returned as it is.
        return ::posix_spawn(&pid, a.c_str(), nullptr, nullptr, argv, environ);
    }
    if (verb == "fork") {
        const pid_t pid = ::fork();
        // The child leaves through _exit, so the parent's atexit handlers and stream buffers are
        // not run a second time.
        if (pid == 0) ::_exit(0);
        return attempt(pid);
    }
    if (verb == "signal-parent") return attempt(::kill(::getppid(), SIGWINCH));
    // A pid of 0 sends the signal to every process in the caller's process group.
    if (verb == "signal-group") return attempt(::kill(0, SIGWINCH));
    if (verb == "type-into-terminal") {
        char c = 'x';
        // TIOCSTI pushes the byte into the input queue of the terminal on descriptor 0, as if it
        // had been typed.
        return attempt(::ioctl(0, TIOCSTI, &c));
    }
    // Called through syscall() with one entry and null parameters; the tests expect ENOSYS here,
    // not EPERM.
    if (verb == "io-uring") return attempt(::syscall(SYS_io_uring_setup, 1, nullptr));
    // A signal of 0 clears the death signal, which would let the process keep running after its
    // parent dies.
    if (verb == "outlive-parent") return attempt(::prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0));
    if (verb == "lift-limit") {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        // Raising a hard limit needs privilege, so this fails unless the sandbox allows it.
        return attempt(::setrlimit(RLIMIT_DATA, &unlimited));
    }
    return EINVAL;
}

std::optional<Thumbnail> hostile(const std::string& path, platform::thumbnails::FileKind, int maxWidth, int maxHeight) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // An empty or unreadable file gives no thumbnail.
    if (lines.empty()) return std::nullopt;
    const std::string& first = lines.front();
    if (first == "spin") {
        // The atomic add gives the endless loop a side effect, so the compiler cannot remove it;
        // it burns processor time only.
        std::atomic<unsigned long> turns{0};
        for (;;) turns.fetch_add(1, std::memory_order_relaxed);
    }
    if (first == "sleep") {
        // pause() uses no processor time, so only the wall-clock limit can end this. The loop
        // waits again after any signal handler returns.
        for (;;) ::pause();
    }
    if (first == "crash") ::raise(SIGSEGV);
    if (first == "eat") {
        // A megabyte at a time, each touched, until the limit refuses one.
        std::vector<void*> taken;
        // Each block is 1 << 20 = 1,048,576 bytes. memset touches every page so the memory is
        // really used; under a 64 MB limit, malloc returns null after roughly 64 blocks.
        while (void* block = std::malloc(1 << 20)) {
            std::memset(block, 1, 1 << 20);
            taken.push_back(block);
        }
        for (void* block : taken) std::free(block);
        return std::nullopt;
    }
    if (first == "lie") {
        // A reply that claims more pixels than the box holds, before the worker's own.
        platform::thumbnails::Reply reply;
        reply.status = platform::thumbnails::ReplyStatus::Made;
        // One column more than allowed: for a 300×100 box, the reply claims 301×100.
        reply.width = maxWidth + 1;
        reply.height = maxHeight;
        if (::write(platform::thumbnails::kWorkerChannelFd, &reply, sizeof reply) != sizeof reply) return std::nullopt;
        return std::nullopt;
    }
    Thumbnail made;
    // One row, one pixel per line: 25 lines give a 25×1 image.
    made.image = platform::BgraImage::allocate(static_cast<int>(lines.size()), 1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::string verb, a, b;
        words >> verb >> a >> b;
        // echo touches nothing and always gives a green pixel, so a file of echo lines is a decode
        // that succeeds.
        const int error = verb == "echo" ? 0 : act(verb, a, b);
        // Pixels are four bytes, blue, green, red and alpha, so line i is at byte 4*i of row 0.
        std::uint8_t* pixel = made.image.row(0) + 4 * i;
        // Clamped so the errno fits in one byte.
        pixel[0] = static_cast<std::uint8_t>(std::min(error, 255));
        pixel[1] = error == 0 ? 1 : 0;
        pixel[3] = 255;
    }
    return made;
}

}  // namespace

// The decoder is the only thing supplied; argument handling, the channel and the limits belong to
// runThumbnailWorker.
int main(int argc, char** argv) { return platform::thumbnails::runThumbnailWorker(argc, argv, hostile); }
