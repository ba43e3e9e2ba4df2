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
#include <sys/file.h>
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
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::optional<OwnFile> file = createOwnFile(folderOf(path), name);
    if (!file) return false;
    bool ok = writeAll(file->fd.get(), bytes.data(), bytes.size()) && ::fsync(file->fd.get()) == 0;
    if (!file->fd.reset()) ok = false;
    if (ok && ::rename(file->path.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(file->path.c_str());
        return false;
    }
    syncFolderOf(path);
    return true;
}

bool lockFile(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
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

// Hidden, so that file managers do not show a file that is not finished, and marked with the
// program's name, so that no file of the user's or of another program is ever taken for one.
constexpr char kOwnFileMark[] = ".NorviqueLumetra-";
constexpr std::size_t kOwnFileRandomLetters = 10;
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr char kPublishingPurpose[] = "saving";
// The hidden name that earlier versions gave their publishing files.
constexpr char kEarlierPublishingPrefix[] = ".saving-";

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The prefix followed by exactly `letters` letters or digits.
bool hasShape(const std::string& name, const std::string& prefix, std::size_t letters) {
    if (name.size() != prefix.size() + letters || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), isLetterOrDigit);
}

std::string ownFilePrefix(const std::string& purpose) { return kOwnFileMark + purpose + "-"; }

}  // namespace

bool isOwnFileName(const std::string& purpose, const std::string& name) {
    return !purpose.empty() && hasShape(name, ownFilePrefix(purpose), kOwnFileRandomLetters);
}

std::optional<OwnFile> createOwnFile(const std::string& folder, const std::string& purpose) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    const std::string prefix = folder + (folder.empty() || folder.back() != '/' ? "/" : "") + ownFilePrefix(purpose);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix;
        for (std::size_t i = 0; i < kOwnFileRandomLetters; ++i) path += kLetters[generator() % (sizeof kLetters - 1)];
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // Held until it is finished: a sweep of leftovers passes it by however long it
            // takes to write.
            lockFile(fd);
            return OwnFile{UniqueFd(fd), std::move(path)};
        }
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

bool isPublishingFileName(const std::string& name) { return isOwnFileName(kPublishingPurpose, name); }

bool isLeftoverPublishingFileName(const std::string& name) {
    return isPublishingFileName(name) || hasShape(name, kEarlierPublishingPrefix, kOwnFileRandomLetters);
}

bool isTemporaryFileNameOf(const std::string& targetName, const std::string& name) {
    return isOwnFileName(targetName, name);
}

std::optional<PublishingFile> createPublishingFile(const std::string& folder) {
    return createOwnFile(folder, kPublishingPurpose);
}

void sweepLeftoverFiles(const std::string& folder, const std::function<bool(const std::string& name)>& isLeftoverName,
                        const LeftoverRescue& rescue) {
    const int savedErrno = errno;
    UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) {
        errno = savedErrno;
        return;
    }
    std::vector<std::string> names;
    UniqueFd listing(::dup(dirFd.get()));
    if (DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr) {
        listing.release();  // the listing owns it now
        while (const dirent* entry = ::readdir(dir))
            if (isLeftoverName(entry->d_name)) names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    const std::time_t now = std::time(nullptr);
    for (const std::string& name : names) {
        // Links are not followed and a named pipe is not waited for. Opened for writing too: a
        // rescue may cut off what a kill left half-written.
        UniqueFd fd(::openat(dirFd.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (now - st.st_mtime <= kStalePublishingFileSeconds) continue;
        // A writer of this version holds its file until it is finished; one that holds it still
        // is alive, however long it has been quiet. Where the system has no such locks, the age
        // alone decides.
        if (!lockFile(fd.get()) && errno == EWOULDBLOCK) continue;
        const std::string path = folder + "/" + name;
        // With a second name the file is kept there: only this name goes.
        if (st.st_nlink == 1 && rescue && rescue(LeftoverFile{fd.get(), path})) continue;
        struct stat atName {};
        if (::fstatat(dirFd.get(), name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) != 0 ||
            atName.st_dev != st.st_dev || atName.st_ino != st.st_ino)
            continue;
        if (::unlinkat(dirFd.get(), name.c_str(), 0) == 0)
            systemLog("removed %s, left unfinished by an earlier run", path.c_str());
    }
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
