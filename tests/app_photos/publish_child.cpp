// A process that dies while it publishes a file, started by publish_file_tests.
// Usage:
//   publish_child <path> [<bytes file>]
//       lowers its own file-size limit so that the write is cut short by SIGXFSZ, as a kill
//       would cut it (the bytes: those of the file, else 100,000 of its own)
//   publish_child kill-at-rename photo <path> <bytes file>
//       publishes the bytes whole and is killed (SIGKILL) the moment it gives them their name
//   publish_child kill-at-rename settings <defaults.plist> <moviesizemax>
//       stores a value in the settings file and is killed the moment the new file takes the
//       settings file's name
#include "platform/foundation/Files.h"
#include "platform/foundation/UserDefaults.h"

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void killSelf(int) { ::syscall(SYS_kill, ::getpid(), SIGKILL); }

// From now on every system call that renames a file kills the process (SIGKILL) before it
// does anything.
bool killAtRename() {
#if defined(__x86_64__)
    constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    struct sigaction action {};
    action.sa_handler = killSelf;
    if (::sigaction(SIGSYS, &action, nullptr) != 0) return false;
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    const std::vector<long> renames = {
#ifdef __NR_rename
        __NR_rename,
#endif
        __NR_renameat, __NR_renameat2};
    for (long nr : renames) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::umask(022);
    if (argc == 5 && std::string(argv[1]) == "kill-at-rename") {
        const std::string what = argv[2];
        const std::string path = argv[3];
        if (what == "photo") {
            const auto bytes = platform::readWholeFile(argv[4], 64 << 20);
            if (!bytes || !killAtRename()) return 3;
            platform::publishFileAtomically(path, bytes->data(), bytes->size());
            return 0;
        }
        if (what == "settings") {
            platform::FileUserDefaults store(path);
            store.setInteger("moviesizemax", std::atoi(argv[4]));
            if (!killAtRename()) return 3;
            store.synchronize();
            return 0;
        }
        return 2;
    }
    if (argc != 2 && argc != 3) return 2;
    std::string bytes(100000, 'k');
    if (argc == 3) {
        const auto read = platform::readWholeFile(argv[2], 64 << 20);
        if (!read) return 3;
        bytes = *read;
    }
    rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    std::signal(SIGXFSZ, SIG_DFL);
    platform::publishFileAtomically(argv[1], bytes.data(), bytes.size());
    return 0;
}
