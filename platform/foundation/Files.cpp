#include "platform/foundation/Files.h"

#include "platform/foundation/System.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

bool UniqueFd::reset() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void syncFolderOf(const std::string& path) {
    UniqueFd dir(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::optional<std::string> readWholeFile(const std::string& path, std::size_t maxBytes) {
    // Without waiting: opening a named pipe for reading would otherwise wait for a writer.
    UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!f) return std::nullopt;
    struct stat st {};
    if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) return std::nullopt;
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > maxBytes) return std::nullopt;
    }
    return out;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes) {
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    UniqueFd f(::mkostemp(name.data(), O_CLOEXEC));
    if (!f) return false;
    const std::string tmp(name.data());
    bool ok = writeAll(f.get(), bytes.data(), bytes.size()) && ::fsync(f.get()) == 0;
    if (::close(f.release()) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    syncFolderOf(path);
    return true;
}

int renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    // The file system cannot rename without replacing: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

unsigned ordinaryFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return 0666u & ~static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 0644u;
}

namespace {

// Hidden, so that file managers do not show a file that is not finished. Older versions made
// the same names without the dot; their leftovers are recognised and cleaned too.
constexpr char kPublishingPrefix[] = ".saving-";
constexpr char kOlderPublishingPrefix[] = "saving-";
constexpr std::size_t kPublishingRandomLetters = 10;
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool hasPublishingShape(const std::string& name, const char* prefixText) {
    const std::size_t prefix = std::char_traits<char>::length(prefixText);
    if (name.size() != prefix + kPublishingRandomLetters || name.compare(0, prefix, prefixText) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(), isLetterOrDigit);
}

}  // namespace

bool isPublishingFileName(const std::string& name) { return hasPublishingShape(name, kPublishingPrefix); }

bool isLeftoverPublishingFileName(const std::string& name) {
    return hasPublishingShape(name, kPublishingPrefix) || hasPublishingShape(name, kOlderPublishingPrefix);
}

std::optional<PublishingFile> createPublishingFile(const std::string& folder) {
    removeStalePublishingFiles(folder);
    thread_local std::mt19937_64 generator{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = folder + "/" + kPublishingPrefix;
        for (std::size_t i = 0; i < kPublishingRandomLetters; ++i) path += kLetters[generator() % (sizeof kLetters - 1)];
        // Private until it is complete: the final mode is given just before the final name.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return PublishingFile{UniqueFd(fd), std::move(path)};
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

void removeStalePublishingFiles(const std::string& folder) {
    const int savedErrno = errno;
    UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = dirFd ? ::fdopendir(::dup(dirFd.get())) : nullptr;
    if (dir == nullptr) {
        errno = savedErrno;
        return;
    }
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isLeftoverPublishingFileName(name)) continue;
        struct stat st {};
        if (::fstatat(dirFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (now - st.st_mtime <= kStalePublishingFileSeconds) continue;
        if (::unlinkat(dirFd.get(), name.c_str(), 0) == 0)
            systemLog("removed %s/%s, left half-written by an earlier run", folder.c_str(), name.c_str());
    }
    ::closedir(dir);
    errno = savedErrno;
}

bool sealPublishingFile(PublishingFile& file) {
    if (::fsync(file.fd.get()) != 0 || ::fchmod(file.fd.get(), static_cast<mode_t>(ordinaryFileMode())) != 0) {
        const int err = errno;
        file.fd.reset();
        errno = err;
        return false;
    }
    return file.fd.reset();  // close sets errno when it reports a late write failure
}

bool publishFileAtomically(const std::string& path, const void* bytes, std::size_t size) {
    const std::string folder = folderOf(path);
    std::optional<PublishingFile> file = createPublishingFile(folder);
    if (!file) return false;
    bool ok = writeAll(file->fd.get(), bytes, size) && sealPublishingFile(*file);
    int err = errno;
    if (ok) {
        err = renameWithoutReplacing(file->path, path);
        ok = err == 0;
    }
    if (!ok) {
        ::unlink(file->path.c_str());
        errno = err;
        return false;
    }
    syncFolderOf(path);
    return true;
}

bool makeFolders(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = folderOf(path);
    if (parent != path && parent != "." && parent != "/" && !makeFolders(parent)) return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
