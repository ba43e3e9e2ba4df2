/*
 * Watches video4linux hot-plug events on one background thread per CaptureDeviceNotifications,
 * taking them from a udev monitor and from events that injectHotPlugEvent queues on every
 * registered watch, and turns each add or remove of a video node into a notification. The watch
 * thread keeps the known cameras in a KnownCameras shared with every task it posts. Each
 * notification reaches the handler through poster, carrying the camera list as it is when handed
 * on. A pending count is raised before an event can be taken and lowered after it is handled, and
 * notifications are held back while it is above zero.
 */
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/capture/Capture.h"
#include "platform/capture/CaptureInternal.h"
#include "platform/foundation/System.h"

namespace platform {
namespace {

// One deleter for the three udev handle types, each overload dropping one reference, so UdevPtr
// works with any of them.
struct UdevDeleter {
    void operator()(udev* handle) const { udev_unref(handle); }
    void operator()(udev_monitor* handle) const { udev_monitor_unref(handle); }
    void operator()(udev_device* handle) const { udev_device_unref(handle); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// Owns one descriptor and closes it on destruction only when it is not negative, so a failed
// eventfd (-1) is never closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Read only by startUdev at construction; when false, a watch has no monitor and sees only
// injected events.
std::atomic<bool> gUdevEnabled{true};

// The cameras the watch knows, by kernel name, so that a removal can say which camera left
// and the main thread can have the list without probing. Shared with posted notifications.
struct KnownCameras {
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<CaptureDevice>> byName;
    // Events received and not yet handled by the watch. While there are any, notifications
    // wait here instead of reaching the handler, so that none hands on a list that events
    // already received would change (a camera gone and back at once is not told as gone).
    int pending = 0;
    std::vector<CaptureDeviceNotification> held;

    // Copies the shared pointers under the lock and sorts outside it, by node number rather than
    // by the map's name order, which would put video10 before video2.
    CaptureDeviceList list() const {
        CaptureDeviceList devices;
        {
            std::lock_guard lock(mutex);
            for (const auto& [name, device] : byName) devices.push_back(device);
        }
        std::sort(devices.begin(), devices.end(),
                  [](const auto& a, const auto& b) { return a->nodeNumber() < b->nodeNumber(); });
        return devices;
    }
};

}  // namespace

struct CaptureDeviceNotifications::Impl {
    Handler handler;
    MainThreadPoster poster;
    // Shared with every posted task, which checks it first, so tasks still queued after the
    // destructor sets it false do nothing.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    // Written by signal to wake the watch's poll; non-blocking, so the drain in run never stalls,
    // and several signals add up into one read.
    FileDescriptor wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    UdevPtr<udev> udevContext;
    UdevPtr<udev_monitor> monitor;

    std::mutex mutex;
    std::deque<std::pair<std::string, std::string>> injected;  // action, kernel name
    // Set under mutex by the destructor; run returns when it sees it after a wake.
    bool ending = false;

    std::shared_ptr<KnownCameras> known = std::make_shared<KnownCameras>();
    std::thread thread;

    void startUdev();
    void run();
    void handle(const std::string& action, const std::string& kernelName);
    void eventHandled();
    static void handOn(const std::shared_ptr<std::atomic<bool>>& alive, const Handler& handler,
                       const std::shared_ptr<KnownCameras>& known,
                       std::optional<CaptureDeviceNotification> notification);
    void signal() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake.get(), &one, sizeof one);
    }
};

namespace {
// Every live watch, so that injectHotPlugEvent can reach each one; the destructor removes its
// entry before ending the thread.
std::mutex gRegistryMutex;
std::set<CaptureDeviceNotifications::Impl*> gRegistry;
}  // namespace

void CaptureDeviceNotifications::Impl::startUdev() {
    if (!gUdevEnabled.load()) return;
    udevContext.reset(udev_new());
    if (!udevContext) {
        systemWarning("capture: udev is not available; cameras plugged in later are not seen");
        return;
    }
    monitor.reset(udev_monitor_new_from_netlink(udevContext.get(), "udev"));
    // Only the video4linux subsystem is matched; if any step fails the monitor is dropped, and run
    // then polls the eventfd alone.
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "video4linux", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0) {
        systemWarning("capture: cannot watch video4linux hot-plug events");
        monitor.reset();
    }
}

void CaptureDeviceNotifications::Impl::handle(const std::string& action, const std::string& kernelName) {
    // Names for which videoNodeNumber gives no node are ignored, as are actions other than add and
    // remove.
    const auto node = videoNodeNumber(kernelName);
    if (!node) return;
    CaptureDeviceNotification notification;
    notification.devicePath = "/dev/" + kernelName;
    if (action == "add") {
        // Probed on the watch thread, so the handler never waits on a probe; the map entry
        // replaces any earlier one for the same name.
        auto device = CaptureDevice::probe(*node);
        if (!device) return;  // a metadata node, or gone again already
        {
            std::lock_guard lock(known->mutex);
            known->byName[kernelName] = device;
        }
        notification.kind = CaptureDeviceNotification::Kind::DeviceWasConnected;
        notification.device = std::move(device);
    } else if (action == "remove") {
        std::lock_guard lock(known->mutex);
        auto found = known->byName.find(kernelName);
        // A remove for a name that was never recorded, such as a node whose probe failed, yields
        // no notification.
        if (found == known->byName.end()) return;
        notification.kind = CaptureDeviceNotification::Kind::DeviceWasDisconnected;
        notification.device = std::move(found->second);
        known->byName.erase(found);
    } else {
        return;
    }
    // The task captures copies of alive, handler and known rather than this, so it can still run
    // safely once the Impl is gone.
    poster([alive = alive, handler = handler, known = known, notification = std::move(notification)]() mutable {
        handOn(alive, handler, known, std::move(notification));
    });
}

// On the handler's thread: hands on the notifications held so far and the given one, in order,
// each with the list as it is now; holds them all while the watch has events to handle.
void CaptureDeviceNotifications::Impl::handOn(const std::shared_ptr<std::atomic<bool>>& alive, const Handler& handler,
                                              const std::shared_ptr<KnownCameras>& known,
                                              std::optional<CaptureDeviceNotification> notification) {
    if (!alive->load()) return;
    std::vector<CaptureDeviceNotification> ready;
    {
        std::lock_guard lock(known->mutex);
        if (notification) known->held.push_back(std::move(*notification));
        // While events are pending, the notification waits in held; the eventHandled that brings
        // the count to zero posts the task that releases it.
        if (known->pending > 0) return;
        ready.swap(known->held);
    }
    // Handed on outside the lock, because list() takes the same non-recursive mutex.
    for (auto& each : ready) {
        // Checked before each notification, so once alive turns false the rest are dropped.
        if (!alive->load()) return;
        each.devices = known->list();
        handler(each);
    }
}

// On the watch's thread, after one event was handled.
void CaptureDeviceNotifications::Impl::eventHandled() {
    std::lock_guard lock(known->mutex);
    // Only the event that brings the count to zero while notifications are held posts a flush. Two
    // injected events start pending at 2; if task A runs at 1 it is held, the second eventHandled
    // reaches 0 and posts a flush, and task B, queued before the flush, hands on A then B.
    if (--known->pending > 0 || known->held.empty()) return;
    poster([alive = alive, handler = handler, known = known] { handOn(alive, handler, known, std::nullopt); });
}

void CaptureDeviceNotifications::Impl::run() {
    for (;;) {
        // With no monitor, its slot is -1 and left out of the count; the timeout of -1 blocks
        // until a descriptor is readable.
        pollfd watch[2] = {{wake.get(), POLLIN, 0}, {monitor ? udev_monitor_get_fd(monitor.get()) : -1, POLLIN, 0}};
        const int ready = ::poll(watch, monitor ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            systemWarning("capture: the hot-plug watch failed: %s", std::strerror(errno));
            return;
        }
        if (watch[0].revents & POLLIN) {
            std::uint64_t count;
            // Drains the eventfd counter so that the next poll blocks again.
            [[maybe_unused]] auto got = ::read(wake.get(), &count, sizeof count);
        }
        std::deque<std::pair<std::string, std::string>> events;
        {
            std::lock_guard lock(mutex);
            // Checked after every wake, so the destructor's signal ends the loop even when no
            // event came.
            if (ending) return;
            events.swap(injected);
        }
        // Each injected event was already counted by injectHotPlugEvent and is matched here by one
        // eventHandled.
        for (auto& [action, name] : events) {
            handle(action, name);
            eventHandled();
        }
        if (monitor && (watch[1].revents & POLLIN)) {
            // Takes one device per wake; poll reports the monitor readable again while more events
            // are queued.
            UdevPtr<udev_device> device(udev_monitor_receive_device(monitor.get()));
            if (device) {
                {
                    std::lock_guard lock(known->mutex);
                    // Counted before handle posts its notification, so that notification is held
                    // until eventHandled; eventHandled also runs when action or name is missing,
                    // which keeps the count balanced.
                    ++known->pending;
                }
                const char* action = udev_device_get_action(device.get());
                const char* name = udev_device_get_sysname(device.get());
                if (action && name) handle(action, name);
                eventHandled();
            }
        }
    }
}

CaptureDeviceNotifications::CaptureDeviceNotifications(Handler handler, MainThreadPoster poster,
                                                       std::optional<CaptureDeviceList> present)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->poster = poster ? std::move(poster) : MainThreadPoster(postToMainThread);
    if (!present) present = devices();
    // Seeded with the cameras already present, under the kernel name that events carry, so that
    // their removal is recognised.
    for (auto& device : *present) impl_->known->byName["video" + std::to_string(device->nodeNumber())] = device;
    impl_->startUdev();
    {
        std::lock_guard lock(gRegistryMutex);
        gRegistry.insert(impl_.get());
    }
    // The thread holds a raw Impl pointer, which stays valid because the destructor joins before
    // impl_ is released.
    impl_->thread = std::thread([impl = impl_.get()] {
        setCurrentThreadName("udev-monitor");
        impl->run();
    });
}

CaptureDeviceNotifications::~CaptureDeviceNotifications() {
    {
        std::lock_guard lock(gRegistryMutex);
        // Unregistered first; injectHotPlugEvent holds gRegistryMutex across its whole loop, so no
        // injection still touches this Impl afterwards.
        gRegistry.erase(impl_.get());
    }
    // Set before the join, so tasks already posted do nothing from here on.
    impl_->alive->store(false);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->ending = true;
    }
    impl_->signal();
    impl_->thread.join();
}

CaptureDeviceList CaptureDeviceNotifications::presentDevices() const { return impl_->known->list(); }

void injectHotPlugEvent(const std::string& action, const std::string& kernelName) {
    std::lock_guard lock(gRegistryMutex);
    // The registry lock is held for the whole loop, so no watch can be destroyed midway; it is
    // always taken before a watch's own mutexes.
    for (auto* impl : gRegistry) {
        {
            // Counted before the watch can take it, so that nothing is handed on meanwhile.
            std::lock_guard knownLock(impl->known->mutex);
            ++impl->known->pending;
        }
        {
            std::lock_guard eventLock(impl->mutex);
            impl->injected.emplace_back(action, kernelName);
        }
        impl->signal();
    }
}

// Takes effect for watches constructed later; running watches keep the monitor they have.
void setUdevMonitorEnabled(bool enabled) { gUdevEnabled.store(enabled); }

}  // namespace platform
