// The kernel seam in use, wrapped so that a test can tell when the stream thread has waited
// through a silence: every poll that ended with nothing ready is counted. A poll that times
// out on a paused camera means every frame the camera made before the pause has been taken
// from the kernel and handed on (or dropped).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "platform/capture/KernelSeam.h"

namespace testsupport {

class SilenceCountingSeam : public platform::KernelSeam {
public:
    explicit SilenceCountingSeam(std::shared_ptr<platform::KernelSeam> inner) : inner_(std::move(inner)) {}

    // Wraps the seam installed now and installs the wrapper in its place; devices opened from
    // then on poll through it. The simulated kernel's uninstall puts back the seam it replaced.
    static std::shared_ptr<SilenceCountingSeam> install() {
        auto seam = std::make_shared<SilenceCountingSeam>(platform::kernelSeam());
        platform::setKernelSeam(seam);
        return seam;
    }

    int open(const char* path, int flags) override { return inner_->open(path, flags); }
    int close(int fd) override { return inner_->close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override { return inner_->ioctl(fd, request, arg); }
    void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) override {
        return inner_->mmap(address, length, protection, flags, fd, offset);
    }
    int munmap(void* address, std::size_t length) override { return inner_->munmap(address, length); }
    int poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) override {
        const int ready = inner_->poll(fds, count, timeoutMilliseconds);
        if (ready == 0) silentPolls_.fetch_add(1);
        return ready;
    }

    int silentPolls() const { return silentPolls_.load(); }
    // Waits (10 s at most) until count more polls than now have come back empty; false when
    // they did not.
    bool waitForSilentPolls(int count) const {
        const int target = silentPolls() + count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (silentPolls() < target) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    std::shared_ptr<platform::KernelSeam> inner_;
    std::atomic<int> silentPolls_{0};
};

}  // namespace testsupport
