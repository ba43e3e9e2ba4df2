#include "platform/thumbnails/Sandbox.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <linux/sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform::thumbnails {

namespace {

struct Filter {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    int failure = 0;  // the first rule that could not be added
    ~Filter() {
        if (ctx) seccomp_release(ctx);
    }

    // Refuses the call outright, or when its argument compares as given.
    void refuse(int call, int errnoValue = EPERM) { add(call, errnoValue, 0, nullptr); }
    void refuseWhen(int call, scmp_arg_cmp compare, int errnoValue = EPERM) { add(call, errnoValue, 1, &compare); }

    void add(int call, int errnoValue, unsigned count, const scmp_arg_cmp* compare) {
        if (!ctx || failure) return;
        // A call this system does not know (a negative number) needs no rule.
        if (call < 0) return;
        const int rc = seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(static_cast<unsigned>(errnoValue)), call, count, compare);
        if (rc != 0) failure = rc;
    }
};

}  // namespace

bool limitWorkerResources(std::size_t dataBytes, std::string& error) {
    const rlimit data{static_cast<rlim_t>(dataBytes), static_cast<rlim_t>(dataBytes)};
    if (dataBytes > 0 && ::setrlimit(RLIMIT_DATA, &data) != 0) {
        error = std::string("cannot limit its memory: ") + std::strerror(errno);
        return false;
    }
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0 || ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        error = std::string("cannot forbid core dumps: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool enterReadOnlySandbox(std::string& error) {
    // Without this no unprivileged process may install a filter; it also keeps a program it
    // could start from gaining rights (set-user-ID programs).
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = std::string("cannot drop new privileges: ") + std::strerror(errno);
        return false;
    }
    Filter filter;
    if (!filter.ctx) {
        error = "cannot make a system call filter";
        return false;
    }
    const pid_t self = ::getpid();

    // Opening for writing, creating or truncating, by every form of open.
    for (int flag : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND}) {
        const auto bits = static_cast<scmp_datum_t>(flag);
        filter.refuseWhen(SCMP_SYS(open), SCMP_A1(SCMP_CMP_MASKED_EQ, bits, bits));
        filter.refuseWhen(SCMP_SYS(openat), SCMP_A2(SCMP_CMP_MASKED_EQ, bits, bits));
    }
    // openat2 takes its flags in a structure the filter cannot read.
    filter.refuse(SCMP_SYS(openat2), ENOSYS);
    // Making, removing, renaming and linking names; changing what a file holds or its
    // attributes.
    for (int call : {SCMP_SYS(creat), SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rmdir), SCMP_SYS(rename),
                     SCMP_SYS(renameat), SCMP_SYS(renameat2), SCMP_SYS(link), SCMP_SYS(linkat), SCMP_SYS(symlink),
                     SCMP_SYS(symlinkat), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(mknod), SCMP_SYS(mknodat),
                     SCMP_SYS(chmod), SCMP_SYS(fchmod), SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(fchown),
                     SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(truncate), SCMP_SYS(ftruncate),
                     SCMP_SYS(fallocate), SCMP_SYS(utime), SCMP_SYS(utimes), SCMP_SYS(futimesat),
                     SCMP_SYS(utimensat), SCMP_SYS(setxattr), SCMP_SYS(lsetxattr), SCMP_SYS(fsetxattr),
                     SCMP_SYS(removexattr), SCMP_SYS(lremovexattr), SCMP_SYS(fremovexattr),
                     SCMP_SYS(memfd_create), SCMP_SYS(name_to_handle_at), SCMP_SYS(open_by_handle_at)}) {
        filter.refuse(call);
    }
    // Sockets and connections: the worker speaks only over the socket it was given.
    for (int call : {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen),
                     SCMP_SYS(accept), SCMP_SYS(accept4)}) {
        filter.refuse(call);
    }
    // Starting programs or other processes; threads (which share this filter) are allowed.
    for (int call : {SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork)}) filter.refuse(call);
    filter.refuseWhen(SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    filter.refuse(SCMP_SYS(clone3), ENOSYS);
    // Other processes: no signals but to itself, no tracing, no reading or writing their memory.
    filter.refuseWhen(SCMP_SYS(kill), SCMP_A0(SCMP_CMP_NE, static_cast<scmp_datum_t>(self)));
    filter.refuseWhen(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_NE, static_cast<scmp_datum_t>(self)));
    filter.refuseWhen(SCMP_SYS(rt_sigqueueinfo), SCMP_A0(SCMP_CMP_NE, static_cast<scmp_datum_t>(self)));
    filter.refuseWhen(SCMP_SYS(rt_tgsigqueueinfo), SCMP_A0(SCMP_CMP_NE, static_cast<scmp_datum_t>(self)));
    for (int call : {SCMP_SYS(tkill), SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_send_signal), SCMP_SYS(pidfd_getfd),
                     SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev)}) {
        filter.refuse(call);
    }
    // Its limits stay (reading them is fine), and it dies with its parent.
    filter.refuse(SCMP_SYS(setrlimit));
    filter.refuseWhen(SCMP_SYS(prlimit64), SCMP_A2(SCMP_CMP_NE, 0));
    filter.refuseWhen(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_SET_PDEATHSIG));
    filter.refuseWhen(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_SET_DUMPABLE));
    // Typing into the terminal that started the application runs programs as surely as exec.
    filter.refuseWhen(SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, TIOCSTI));
    filter.refuseWhen(SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, TIOCLINUX));
    // io_uring's requests are carried out without passing through this filter.
    for (int call : {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)}) {
        filter.refuse(call, ENOSYS);
    }

    if (filter.failure) {
        error = std::string("cannot add a rule to the system call filter: ") + std::strerror(-filter.failure);
        return false;
    }
    const int rc = seccomp_load(filter.ctx);
    if (rc != 0) {
        error = std::string("cannot load the system call filter: ") + std::strerror(-rc);
        return false;
    }
    return true;
}

}  // namespace platform::thumbnails
