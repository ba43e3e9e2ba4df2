// The system calls that the capture layer makes, behind one seam, and the sysfs root it reads.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

// open, close, ioctl, mmap, munmap and poll as the kernel answers them: -1 (MAP_FAILED for
// mmap) with errno set on failure. The real seam calls the system; the simulated kernel
// answers from memory. Every method may be called from any thread.
class KernelSeam {
public:
    virtual ~KernelSeam() = default;
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) = 0;
    virtual int munmap(void* address, std::size_t length) = 0;
    virtual int poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) = 0;
};

// The seam in use (the real one unless another was installed).
std::shared_ptr<KernelSeam> kernelSeam();
// Installs a seam; null goes back to the real kernel. Returns the previous one. Install before
// opening devices: an open node keeps the seam it was opened through.
std::shared_ptr<KernelSeam> setKernelSeam(std::shared_ptr<KernelSeam> seam);
// The seam that calls the real kernel.
std::shared_ptr<KernelSeam> realKernelSeam();

// The root of the sysfs tree ("/sys" unless another was set). The device list reads
// <root>/class/video4linux/videoN.
std::string sysfsRoot();
// Sets the root; an empty text goes back to "/sys". Returns the previous one.
std::string setSysfsRoot(const std::string& root);

// ioctl that retries on EINTR.
int retryingIoctl(KernelSeam& seam, int fd, unsigned long request, void* arg);

}  // namespace platform
