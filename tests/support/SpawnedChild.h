// A child program started by exec (posix_spawn), its standard output read line by line as it
// comes. Tests use it instead of QProcess: Qt starts a child with clone(CLONE_VM), which the
// thread sanitizer takes for a fork of the whole threaded test, after which the test may start
// no thread of its own; posix_spawn is invisible to it and execs at once.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Whether the process of that ID ends within the time (or has ended already), waited for on a
// descriptor of the process, whosever child it is.
inline bool processEnds(pid_t pid, int milliseconds) {
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) return errno == ESRCH;
    pollfd exited{process, POLLIN, 0};
    const bool ended = ::poll(&exited, 1, milliseconds) == 1;
    ::close(process);
    return ended;
}

class SpawnedChild {
public:
    // args[0] is the program's path; environment entries "NAME=value" replace or add to this
    // process's environment.
    explicit SpawnedChild(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
        int fds[2];
        if (args.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> entries;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            bool replaced = false;
            for (const std::string& mine : environment)
                replaced = replaced || text.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
            if (!replaced) entries.push_back(text);
        }
        entries.insert(entries.end(), environment.begin(), environment.end());
        std::vector<char*> envp;
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~SpawnedChild() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits for a line that starts with the prefix; answers its rest without surrounding blanks.
    // Nothing when the output ends or no such line comes in time.
    std::optional<std::string> waitForLine(const std::string& prefix, int milliseconds = 20000) {
        for (;;) {
            const std::size_t newline = all_.find('\n', read_);
            if (newline != std::string::npos) {
                const std::string line = all_.substr(read_, newline - read_);
                read_ = newline + 1;
                if (line.compare(0, prefix.size(), prefix) != 0) continue;
                const std::size_t first = line.find_first_not_of(" \t\r", prefix.size());
                if (first == std::string::npos) return std::string();
                return line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
            }
            pollfd ready{out_, POLLIN, 0};
            if (::poll(&ready, 1, milliseconds) <= 0 || readSome() <= 0) return std::nullopt;
        }
    }

    // Waits until the child has ended; false when it still runs after the given time.
    bool waitForFinished(int milliseconds) {
        if (ended_) return true;
        const int pidfd = int(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd < 0) return false;
        pollfd ended{pidfd, POLLIN, 0};
        const bool done = ::poll(&ended, 1, milliseconds) == 1;
        ::close(pidfd);
        if (done) ended_ = ::waitpid(pid_, &status_, 0) == pid_;
        return ended_;
    }
    bool exitedNormally() const { return ended_ && WIFEXITED(status_); }
    int exitCode() const { return exitedNormally() ? WEXITSTATUS(status_) : -1; }
    bool killedBySignal() const { return ended_ && WIFSIGNALED(status_); }

    // Everything the child wrote, once it has ended.
    std::string everything() {
        while (readSome() > 0) {
        }
        return all_;
    }

private:
    ssize_t readSome() {
        char buffer[4096];
        ssize_t got;
        do got = ::read(out_, buffer, sizeof buffer);
        while (got < 0 && errno == EINTR);
        if (got > 0) all_.append(buffer, std::size_t(got));
        return got;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string all_;
    std::size_t read_ = 0;
};

}  // namespace testsupport
