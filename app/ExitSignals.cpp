#include "app/ExitSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

static_assert(ExitSignals::kSignals[0] == SIGTERM && ExitSignals::kSignals[1] == SIGINT &&
              ExitSignals::kSignals[2] == SIGHUP);

namespace {

// Read by the handler: only lock-free atomics and a descriptor.
std::atomic<int> gWriteFd{-1};
std::atomic<int> gSignalsSeen{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction gPrevious[3];

extern "C" void onExitSignal(int signal) {
    const int savedErrno = errno;
    if (gSignalsSeen.fetch_add(1) > 0) {
        // The first request is still being served (or not yet seen): end now.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        errno = savedErrno;
        return;
    }
    const unsigned char number = static_cast<unsigned char>(signal);
    const int fd = gWriteFd.load();
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = savedErrno;
}

}  // namespace

ExitSignals::ExitSignals(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readFd_ = fds[0];
    writeFd_ = fds[1];
    gSignalsSeen = 0;
    gWriteFd = writeFd_;
    notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readSignal(); });
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction action {};
        action.sa_handler = onExitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(kSignals[i], &action, &gPrevious[i]);
    }
    installed_ = true;
}

ExitSignals::~ExitSignals() {
    if (installed_)
        for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
    gWriteFd = -1;
    notifier_.reset();
    if (readFd_ >= 0) ::close(readFd_);
    if (writeFd_ >= 0) ::close(writeFd_);
}

void ExitSignals::readSignal() {
    unsigned char number = 0;
    const ssize_t n = ::read(readFd_, &number, 1);
    if (n != 1 || handled_) return;
    handled_ = true;
    // The handler may run for long (a recording is finished and published); the event loop
    // that called this does not need to see the pipe again.
    notifier_->setEnabled(false);
    if (handler_) handler_(number);
}
