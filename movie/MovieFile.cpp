#include "movie/MovieFile.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/System.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace movie_file {

std::string temporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && dir[0] != '\0') return dir;
    return "/tmp";
}

std::optional<TemporaryFile> createTemporaryFile(const std::string& folder, const std::string& prefix) {
    std::string name = folder;
    if (name.empty() || name.back() != '/') name += '/';
    name += prefix;
    name += "XXXXXX";
    // mkostemp creates the file with mode 0600 and fails rather than take an existing name.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return TemporaryFile{UniqueFd(fd), name};
}

namespace {

bool copyContent(int from, int to) {
    std::vector<char> buffer(1 << 20);
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!platform::writeAll(to, buffer.data(), static_cast<std::size_t>(n))) return false;
        offset += n;
    }
}

PublishResult copyAcross(int fd, const std::string& fromPath, const std::string& toPath) {
    auto copy = createTemporaryFile(platform::folderOf(toPath), "tempfile");
    if (!copy) {
        platform::systemLog("Movie: cannot create a file beside %s: %s", toPath.c_str(), std::strerror(errno));
        return PublishResult::Failed;
    }
    ::fchmod(copy->fd.get(), static_cast<mode_t>(platform::ordinaryFileMode()));
    bool written = copyContent(fd, copy->fd.get()) && ::fsync(copy->fd.get()) == 0;
    int err = errno;
    written = copy->fd.reset() && written;
    if (!written) {
        platform::systemLog("Movie: cannot copy %s to %s: %s", fromPath.c_str(), copy->path.c_str(),
                            std::strerror(err));
        ::unlink(copy->path.c_str());
        return PublishResult::Failed;
    }
    err = platform::renameWithoutReplacing(copy->path, toPath);
    if (err != 0) {
        ::unlink(copy->path.c_str());
        if (err == EEXIST) return PublishResult::TargetExists;
        platform::systemLog("Movie: cannot move %s to %s: %s", copy->path.c_str(), toPath.c_str(), std::strerror(err));
        return PublishResult::Failed;
    }
    platform::syncFolderOf(toPath);
    ::unlink(fromPath.c_str());
    return PublishResult::Published;
}

}  // namespace

PublishResult publishWithoutReplacing(int fd, const std::string& fromPath, const std::string& toPath) {
    // The file is opened up only when it is about to be renamed into the movie's folder; across
    // file systems it stays private and a copy with the ordinary mode is published instead.
    struct stat file {}, folder {};
    const bool sameFileSystem = ::fstat(fd, &file) == 0 && ::stat(platform::folderOf(toPath).c_str(), &folder) == 0 &&
                                file.st_dev == folder.st_dev;
    if (sameFileSystem) ::fchmod(fd, static_cast<mode_t>(platform::ordinaryFileMode()));
    int err = platform::renameWithoutReplacing(fromPath, toPath);
    if (err != 0 && sameFileSystem) ::fchmod(fd, 0600);
    if (err == 0) {
        platform::syncFolderOf(toPath);
        return PublishResult::Published;
    }
    if (err == EEXIST) {
        platform::systemLog("Movie: %s exists already; the movie stays at %s", toPath.c_str(), fromPath.c_str());
        return PublishResult::TargetExists;
    }
    if (err == EXDEV) {
        PublishResult r = copyAcross(fd, fromPath, toPath);
        if (r == PublishResult::TargetExists)
            platform::systemLog("Movie: %s exists already; the movie stays at %s", toPath.c_str(), fromPath.c_str());
        return r;
    }
    platform::systemLog("Movie: cannot move %s to %s: %s", fromPath.c_str(), toPath.c_str(), std::strerror(err));
    return PublishResult::Failed;
}

}  // namespace movie_file
