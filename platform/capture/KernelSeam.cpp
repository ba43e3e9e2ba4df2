/*
 * Supplies the seam that forwards each call to the matching system call, and keeps the
 * process-wide installed seam and sysfs root behind one mutex; kernelSeam and sysfsRoot fall back
 * to the real seam and "/sys" while nothing is set.
 */
#include "platform/capture/KernelSeam.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {
namespace {

class RealKernelSeam final : public KernelSeam {
public:
    // Adds O_CLOEXEC to every open, so descriptors are not inherited across exec.
    int open(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) override {
        return ::mmap(address, length, protection, flags, fd, offset);
    }
    int munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
    int poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) override {
        return ::poll(fds, count, timeoutMilliseconds);
    }
};

std::mutex gMutex;
std::shared_ptr<KernelSeam> gSeam;
std::string gSysfsRoot;

}  // namespace

std::shared_ptr<KernelSeam> realKernelSeam() {
    // Made once, thread-safely, as a function-local static; every call returns the same object.
    static const std::shared_ptr<KernelSeam> real = std::make_shared<RealKernelSeam>();
    return real;
}

std::shared_ptr<KernelSeam> kernelSeam() {
    std::lock_guard lock(gMutex);
    // Returns a copy of the pointer, so a caller keeps its seam alive even if another is installed
    // meanwhile.
    return gSeam ? gSeam : realKernelSeam();
}

std::shared_ptr<KernelSeam> setKernelSeam(std::shared_ptr<KernelSeam> seam) {
    std::lock_guard lock(gMutex);
    std::swap(gSeam, seam);
    // Returns null when no seam had been installed, since gSeam stays null while the real seam is
    // in use.
    return seam;
}

std::string sysfsRoot() {
    std::lock_guard lock(gMutex);
    return gSysfsRoot.empty() ? std::string("/sys") : gSysfsRoot;
}

std::string setSysfsRoot(const std::string& root) {
    std::lock_guard lock(gMutex);
    std::string previous = gSysfsRoot.empty() ? std::string("/sys") : gSysfsRoot;
    gSysfsRoot = root;
    return previous;
}

int retryingIoctl(KernelSeam& seam, int fd, unsigned long request, void* arg) {
    int result;
    do {
        result = seam.ioctl(fd, request, arg);
    } while (result == -1 && errno == EINTR);
    return result;
}

}  // namespace platform
