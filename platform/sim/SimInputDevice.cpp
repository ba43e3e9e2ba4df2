// The simulated input side: the snapshot button's evdev node (KEY_CAMERA presses and releases)
// and the eventfd counters that wake its readers.
#include <fcntl.h>
#include <sys/eventfd.h>

#include <cstdlib>

#include "platform/sim/SimKernelInternal.h"

namespace platform::sim {

// The input-device side of the simulated kernel: the button's evdev nodes and eventfd counters.
class SimulatedInputSeam final : public InputEventSeam {
public:
    // Holds the kernel weakly: a seam that outlives its kernel answers EBADF.
    explicit SimulatedInputSeam(std::weak_ptr<SimulatedKernel::Impl> kernel) : kernel_(std::move(kernel)) {}

    // Accepts only "/dev/input/eventN" with N a plain decimal number, and looks N up in the
    // kernel's node map, so the button of the camera whose video node is 3 is "/dev/input/event3".
    // A metadata node, an unknown number, an unplugged camera or one without an input device gives
    // ENOENT.
    int open(const char* path, int flags) override {
        const auto kernel = kernel_.lock();
        if (!kernel) return fail(EBADF);
        const std::string text = path ? path : "";
        constexpr const char* prefix = "/dev/input/event";
        if (text.rfind(prefix, 0) != 0) return fail(ENOENT);
        char* end = nullptr;
        const long number = std::strtol(text.c_str() + std::strlen(prefix), &end, 10);
        // Rejects a name with no digits after the prefix ("/dev/input/event") or with anything
        // after them ("/dev/input/event3x").
        if (*end != '\0' || end == text.c_str() + std::strlen(prefix)) return fail(ENOENT);
        std::lock_guard lock(kernel->mutex);
        auto node = kernel->nodes.find(int(number));
        if (node != kernel->nodes.end() && node->second.camera && !node->second.metadata) {
            auto& camera = *node->second.camera;
            if (!camera.plugged || !camera.inputDevice) return fail(ENOENT);
            if (camera.inputAccessDenied) return fail(EACCES);
            SimulatedKernel::Impl::InputFile file;
            file.camera = node->second.camera;
            // Recording the camera's generation here lets isDead mark this file dead once the
            // camera's generation changes.
            file.generation = camera.generation;
            file.nonBlocking = (flags & O_NONBLOCK) != 0;
            // Drawn from the same nextFd as eventfd below, so an fd number is never in both
            // inputFiles and counters.
            const int fd = kernel->nextFd++;
            kernel->inputFiles.emplace(fd, std::move(file));
            return fd;
        }
        return fail(ENOENT);
    }

    int close(int fd) override {
        const auto kernel = kernel_.lock();
        if (!kernel) return fail(EBADF);
        std::lock_guard lock(kernel->mutex);
        // An fd sits in at most one of the two maps, and counters is only tried when no input file
        // was erased. Waking every waiter lets a blocked read or poll on this fd look again and
        // find it gone.
        if (kernel->inputFiles.erase(fd) == 0 && kernel->counters.erase(fd) == 0) return fail(EBADF);
        kernel->changed.notify_all();
        return 0;
    }

    ssize_t read(int fd, void* buffer, std::size_t size) override {
        const auto kernel = kernel_.lock();
        if (!kernel) return fail(EBADF);
        std::unique_lock lock(kernel->mutex);
        // Counter path: at least 8 bytes are needed, and the read blocks while the value is 0
        // (EAGAIN if non-blocking). It then returns the whole value and resets it to 0.
        if (auto counter = kernel->counters.find(fd); counter != kernel->counters.end()) {
            if (size < sizeof(std::uint64_t)) return fail(EINVAL);
            while (counter->second.value == 0) {
                if (counter->second.nonBlocking) return fail(EAGAIN);
                kernel->changed.wait(lock);
                // The wait drops the lock, so the iterator is looked up again; a close in between
                // turns the read into EBADF.
                counter = kernel->counters.find(fd);
                if (counter == kernel->counters.end()) return fail(EBADF);
            }
            std::memcpy(buffer, &counter->second.value, sizeof(std::uint64_t));
            counter->second.value = 0;
            return ssize_t(sizeof(std::uint64_t));
        }
        for (;;) {
            auto found = kernel->inputFiles.find(fd);
            if (found == kernel->inputFiles.end()) return fail(EBADF);
            auto& file = found->second;
            // A dead file answers ENODEV before the size check, even with a short buffer.
            if (isDead(file)) return fail(ENODEV);
            if (size < sizeof(input_event)) return fail(EINVAL);
            if (!file.events.empty()) {
                // Copies as many whole events as both fit and are queued: a 64-event buffer with
                // one press queued (key plus sync) takes 2 events. A partial event is never
                // copied.
                const std::size_t count = std::min(size / sizeof(input_event), file.events.size());
                auto* target = static_cast<input_event*>(buffer);
                for (std::size_t i = 0; i < count; ++i) {
                    target[i] = file.events.front();
                    file.events.pop_front();
                }
                kernel->changed.notify_all();
                return ssize_t(count * sizeof(input_event));
            }
            if (file.nonBlocking) return fail(EAGAIN);
            kernel->changed.wait(lock);
        }
    }

    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        const auto kernel = kernel_.lock();
        if (!kernel) return fail(EBADF);
        std::lock_guard lock(kernel->mutex);
        auto counter = kernel->counters.find(fd);
        // Only counters take writes: an input fd gives EINVAL and an unknown one EBADF.
        if (counter == kernel->counters.end()) return fail(kernel->inputFiles.count(fd) ? EINVAL : EBADF);
        if (size < sizeof(std::uint64_t)) return fail(EINVAL);
        std::uint64_t add = 0;
        // Only the first 8 bytes count, and the return is 8 even when more were passed.
        std::memcpy(&add, buffer, sizeof add);
        counter->second.value += add;
        kernel->changed.notify_all();
        return ssize_t(sizeof(std::uint64_t));
    }

    int poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) override {
        const auto kernel = kernel_.lock();
        if (!kernel) return fail(EBADF);
        std::unique_lock lock(kernel->mutex);
        const bool forever = timeoutMilliseconds < 0;
        // The deadline is fixed once. A timeout of 0 makes the first scan final, returning 0 when
        // nothing is ready.
        const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMilliseconds);
        for (;;) {
            int ready = 0;
            // Every entry is rescanned on each wake. A dead input file reports POLLERR|POLLHUP
            // whatever was asked. An fd in neither map, the kernel's video files included, gets
            // POLLNVAL and counts as ready.
            for (nfds_t i = 0; i < count; ++i) {
                pollfd& watch = fds[i];
                watch.revents = 0;
                if (watch.fd < 0) continue;
                if (auto counter = kernel->counters.find(watch.fd); counter != kernel->counters.end()) {
                    if (counter->second.value > 0) watch.revents = short(watch.events & POLLIN);
                } else if (auto file = kernel->inputFiles.find(watch.fd); file != kernel->inputFiles.end()) {
                    if (isDead(file->second))
                        watch.revents = POLLERR | POLLHUP;
                    else if (!file->second.events.empty())
                        watch.revents = short(watch.events & (POLLIN | POLLRDNORM));
                } else {
                    watch.revents = POLLNVAL;
                }
                if (watch.revents) ++ready;
            }
            if (ready > 0 || (!forever && Clock::now() >= deadline)) return ready;
            if (forever)
                kernel->changed.wait(lock);
            else
                kernel->changed.wait_until(lock, deadline);
        }
    }

    int eventfd(unsigned initialValue, int flags) override {
        const auto kernel = kernel_.lock();
        if (!kernel) return fail(EBADF);
        std::lock_guard lock(kernel->mutex);
        const int fd = kernel->nextFd++;
        // Of the flags only EFD_NONBLOCK is read.
        kernel->counters[fd] = SimulatedKernel::Impl::Counter{initialValue, (flags & EFD_NONBLOCK) != 0};
        return fd;
    }

private:
    static int fail(int error) {
        errno = error;
        return -1;
    }
    static bool isDead(const SimulatedKernel::Impl::InputFile& file) {
        // Dead once unplugged, or once the camera's generation differs from the one recorded at
        // open.
        return !file.camera->plugged || file.camera->generation != file.generation;
    }
    std::weak_ptr<SimulatedKernel::Impl> kernel_;
};

// Appends a key event carrying value and a SYN_REPORT with the same timestamp to each input file
// opened on this camera in its current generation, then wakes blocked reads and polls. It takes no
// lock, unlike the seam methods that touch inputFiles, so the caller must hold mutex.
void SimulatedKernel::Impl::queueButton(SimulatedCamera::Impl& camera, int value) {
    timeval now{};
    gettimeofday(&now, nullptr);
    input_event key{};
    key.input_event_sec = now.tv_sec;
    key.input_event_usec = now.tv_usec;
    key.type = EV_KEY;
    key.code = KEY_CAMERA;
    key.value = value;
    input_event sync = key;
    sync.type = EV_SYN;
    sync.code = SYN_REPORT;
    sync.value = 0;
    for (auto& [fd, file] : inputFiles) {
        if (file.camera.get() != &camera || !camera.plugged || file.generation != camera.generation) continue;
        file.events.push_back(key);
        file.events.push_back(sync);
    }
    changed.notify_all();
}

std::shared_ptr<InputEventSeam> makeSimulatedInputSeam(std::weak_ptr<SimulatedKernel::Impl> kernel) {
    return std::make_shared<SimulatedInputSeam>(std::move(kernel));
}

}  // namespace platform::sim
