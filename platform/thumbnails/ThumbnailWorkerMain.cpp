#include "platform/thumbnails/ThumbnailWorkerMain.h"

#include "platform/foundation/Files.h"
#include "platform/thumbnails/RefusedAllocations.h"
#include "platform/thumbnails/Sandbox.h"

#include <QImageReader>
#include <QThreadPool>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

namespace platform::thumbnails {

namespace {

// Reads exactly size bytes; false at the end of the channel or on an error.
bool readExactly(int fd, void* data, std::size_t size) {
    auto* to = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, to, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        to += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendAll(int fd, const void* data, std::size_t size) {
    const auto* from = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, from, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        from += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

[[noreturn]] void refuseToStart(const char* what, const std::string& why) {
    ::syslog(LOG_USER | LOG_WARNING, "Thumbnail worker: %s%s%s", what, why.empty() ? "" : ": ", why.c_str());
    ::_exit(2);
}

// Everything that happens before the first file is read.
void prepare(int argc, char** argv) {
    if (argc < 3) refuseToStart("started without its parent and memory limit", "");
    const long parent = std::strtol(argv[1], nullptr, 10);
    const unsigned long long memory = std::strtoull(argv[2], nullptr, 10);
    // Dies with the application, even when the application is killed; an application that is
    // already gone has no use for it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::getppid() != static_cast<pid_t>(parent)) ::_exit(2);
    ::close_range(kWorkerChannelFd + 1, ~0u, 0);
    // The syslog socket is connected now: the sandbox allows no new one.
    ::openlog("NorviqueLumetra", LOG_NDELAY, LOG_USER);
    std::string error;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' allocators map terabytes of shadow memory: no data limit leaves them room.
    static_cast<void>(memory);
    const unsigned long long dataLimit = 0;
#else
    const unsigned long long dataLimit = memory;
#endif
    if (!limitWorkerResources(static_cast<std::size_t>(dataLimit), error)) refuseToStart("", error);
    // Blocks of an ordinary photo's size (its file, the decoder's rows) are kept in the heap from
    // one file to the next; larger ones (a large picture's whole) are mapped apart and given back
    // when freed, so that what a large decode took never counts against the next one's limit.
    // Fixed thresholds: the allocator would otherwise raise them as large blocks are freed.
    ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    ::mallopt(M_ARENA_MAX, 1);
    // The memory limit decides what a picture may take; Qt's own cap on a picture would refuse
    // large ordinary ones. Qt's scaler works on one extra thread at most.
    QImageReader::setAllocationLimit(0);
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    if (!enterReadOnlySandbox(error)) refuseToStart("", error);
}

}  // namespace

int runThumbnailWorker(int argc, char** argv, const Decoder& decode) {
    prepare(argc, argv);
    const int channel = kWorkerChannelFd;
    if (!sendAll(channel, &kReadyMagic, sizeof kReadyMagic)) return 0;
    for (;;) {
        Request request;
        if (!readExactly(channel, &request, sizeof request)) return 0;
        if (request.magic != kRequestMagic || request.pathBytes == 0 || request.pathBytes > kMaxPathBytes ||
            request.maxWidth <= 0 || request.maxHeight <= 0 || request.maxWidth > kMaxBoxSide ||
            request.maxHeight > kMaxBoxSide ||
            (request.kind != FileKind::Picture && request.kind != FileKind::Movie)) {
            return 3;
        }
        std::string path(request.pathBytes, '\0');
        if (!readExactly(channel, path.data(), path.size())) return 3;

        takeRefusedAllocation();
        Reply reply;
        std::optional<Thumbnail> made;
        try {
            made = decode(path, request.kind, request.maxWidth, request.maxHeight);
        } catch (const std::bad_alloc&) {
            made.reset();
        }
        const bool refused = takeRefusedAllocation();
        if (made && !made->image.empty() && made->image.width <= request.maxWidth &&
            made->image.height <= request.maxHeight && made->image.stride == made->image.width * 4) {
            reply.status = ReplyStatus::Made;
            reply.width = made->image.width;
            reply.height = made->image.height;
            reply.hasAlpha = made->hasAlpha ? 1u : 0u;
        } else {
            reply.status = refused ? ReplyStatus::OutOfMemory : ReplyStatus::NoThumbnail;
        }
        if (!sendAll(channel, &reply, sizeof reply)) return 0;
        if (reply.status == ReplyStatus::Made &&
            !sendAll(channel, made->image.bytes.data(), static_cast<std::size_t>(reply.width) * reply.height * 4)) {
            return 0;
        }
    }
}

}  // namespace platform::thumbnails
