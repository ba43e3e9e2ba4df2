/*
 * Finds the temporary folder and creates the recording's own file there, reads the top-level
 * layout of an AVI, MP4 or QuickTime file to learn how much of it plays, and publishes a movie at
 * a path without replacing what lies there. Publishing tries a rename first, copies when the
 * target is on another file system, and moves on to further free paths while names are taken; a
 * fragmented movie may first be rewritten as an ordinary one beside its target.
 * recoverLeftoverMovies joins readBoxLayout and publishMovie to save or remove files a killed
 * recording left behind. Failure text goes back to the caller, while recovery logs its own
 * outcomes.
 */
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

// TMPDIR is used as given when it is set and not empty; otherwise the folder is /tmp.
std::string temporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && dir[0] != '\0') return dir;
    return "/tmp";
}

std::optional<TemporaryFile> createTemporaryFile(const std::string& folder) {
    return platform::createOwnFile(folder, kTemporaryMoviePurpose);
}

// Each enumerator returns inside the switch; the final return only covers a value outside the
// enum.
const char* extensionOf(Container container) {
    switch (container) {
        case Container::Mp4: return "mp4";
        case Container::QuickTime: return "mov";
        case Container::Avi: return "avi";
    }
    return "mov";
}

const char* muxerNameOf(Container container) { return extensionOf(container); }

namespace {

// Box sizes are stored most significant byte first: bytes 00 00 01 00 give 256.
std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

// pread leaves the descriptor's offset alone. Short reads carry on from where they stopped and
// EINTR retries, while end of file or an error gives false with the buffer partly filled.
bool readAt(int fd, void* buffer, std::size_t size, std::int64_t offset) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n, size -= static_cast<std::size_t>(n), offset += n;
    }
    return true;
}

}  // namespace

BoxLayout readBoxLayout(int fd) {
    BoxLayout layout;
    struct stat st {};
    // When fstat fails the layout has no container, so holdsPictures stays false.
    if (::fstat(fd, &st) != 0) return layout;
    const std::int64_t fileSize = st.st_size;
    unsigned char head[16];
    if (fileSize >= 12 && readAt(fd, head, 12, 0) && std::memcmp(head, "RIFF", 4) == 0 &&
        std::memcmp(head + 8, "AVI ", 4) == 0) {
        layout.container = Container::Avi;
        layout.holdsPictures = true;
        layout.playableEnd = fileSize;
        return layout;
    }

    bool sawMoov = false, sawMdat = false, moofWaiting = false;
    std::int64_t at = 0;
    // The walk stops at the first box whose header cannot be read or whose size does not fit in
    // the file. playableEnd therefore stays at the end of the last box that was whole.
    while (at + 8 <= fileSize && readAt(fd, head, 8, at)) {
        std::int64_t size = bigEndian32(head);
        std::int64_t headerSize = 8;
        // A size of 1 means a 64-bit size follows the type, which makes the header 16 bytes long.
        if (size == 1) {
            if (at + 16 > fileSize || !readAt(fd, head + 8, 8, at + 8)) break;
            size = (std::int64_t(bigEndian32(head + 8)) << 32) | bigEndian32(head + 12);
            headerSize = 16;
        }
        // A box "to the end of the file" is one whose size was never written: not whole.
        if (size < headerSize || size > fileSize - at) break;
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        if (at == 0) {
            // A file that does not open with an ftyp of at least 12 bytes returns with no
            // container, and so counts as holding no pictures.
            if (type != "ftyp" || size < 12) return layout;
            unsigned char brand[4];
            if (!readAt(fd, brand, 4, at + 8)) return layout;
            layout.container = std::memcmp(brand, "qt  ", 4) == 0 ? Container::QuickTime : Container::Mp4;
        }
        const std::int64_t end = at + size;
        if (type == "moof") {
            layout.fragmented = true;
            moofWaiting = true;
        } else if (type == "mdat") {
            sawMdat = true;
            if (moofWaiting) {
                ++layout.wholeFragments;
                moofWaiting = false;
            }
            layout.playableEnd = end;
        } else if (!moofWaiting) {
            if (type == "moov") sawMoov = true;
            layout.playableEnd = end;
        }
        at = end;
    }
    if (!layout.container) return layout;
    // An unfragmented file needs both a moov and an mdat. A fragmented one needs at least one
    // moof–mdat pair.
    layout.holdsPictures = layout.wholeFragments > 0 || (!layout.fragmented && sawMoov && sawMdat);
    return layout;
}

namespace {

// Copies from offset 0 to the end of the file in 1 MiB reads. EINTR is retried; any other read or
// write error gives false.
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

// "what failed: the system's reason", for the one line that tells of a failure.
std::string failureText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

void noteFailure(std::string* failure, std::string text) {
    if (failure != nullptr) *failure = std::move(text);
}

// The copy is made in the target's folder, sealed, and renamed to toPath without replacing
// anything. It is unlinked whenever a step fails. The source is unlinked only after the rename and
// the folder sync.
PublishResult copyAcross(int fd, const std::string& fromPath, const std::string& toPath, std::string* failure) {
    const std::string folder = platform::folderOf(toPath);
    auto copy = platform::createPublishingFile(folder);
    if (!copy) {
        const int err = errno;
        noteFailure(failure, failureText("cannot create a file in " + folder, err));
        return PublishResult::Failed;
    }
    const bool written = copyContent(fd, copy->fd.get()) && platform::sealPublishingFile(*copy);
    // errno is taken right after the copy, before the failure text or unlink can change it.
    int err = errno;
    if (!written) {
        noteFailure(failure, failureText("cannot copy " + fromPath + " to " + copy->path, err));
        ::unlink(copy->path.c_str());
        return PublishResult::Failed;
    }
    err = platform::renameWithoutReplacing(copy->path, toPath);
    if (err != 0) {
        ::unlink(copy->path.c_str());
        // A taken name gives TargetExists with no failure text, so the caller can try the next
        // name.
        if (err == EEXIST) return PublishResult::TargetExists;
        noteFailure(failure, failureText("cannot move " + copy->path + " to " + toPath, err));
        return PublishResult::Failed;
    }
    platform::syncFolderOf(toPath);
    ::unlink(fromPath.c_str());
    return PublishResult::Published;
}

// Tries the path and then the next free ones for as long as each try finds its name taken and
// a new name comes; publish answers for one path and describes a failure.
MoviePublication publishUnderFreeName(
    const std::string& toPath, const NextFreePath& nextFreePath,
    const std::function<PublishResult(const std::string&, std::string* failure)>& publish) {
    MoviePublication done;
    done.path = toPath;
    // After the first path, at most 100 more names are asked for. A missing name, or one equal to
    // the path just tried, ends the search with a failure text.
    for (int attempt = 0;; ++attempt) {
        done.result = publish(done.path, &done.failure);
        if (done.result != PublishResult::TargetExists) return done;
        platform::systemLog("Movie: something lies at %s already", done.path.c_str());
        std::optional<std::string> next = nextFreePath && attempt < 100 ? nextFreePath() : std::nullopt;
        if (!next || *next == done.path) {
            done.failure = "something lies at " + done.path + " already";
            return done;
        }
        done.path = std::move(*next);
    }
}

}  // namespace

PublishResult publishWithoutReplacing(int fd, const std::string& fromPath, const std::string& toPath,
                                      std::string* failure) {
    // The file is opened up only when it is about to be renamed into the movie's folder; across
    // file systems it stays private and a copy with the ordinary mode is published instead.
    struct stat file {}, folder {};
    // Whether a rename can work is judged by comparing the device of the open file with that of
    // the target folder.
    const bool sameFileSystem = ::fstat(fd, &file) == 0 && ::stat(platform::folderOf(toPath).c_str(), &folder) == 0 &&
                                file.st_dev == folder.st_dev;
    // The ordinary mode is set before the rename so the published file has it. It is set back to
    // 0600 if the rename fails, so the file left behind stays private.
    if (sameFileSystem) ::fchmod(fd, static_cast<mode_t>(platform::ordinaryFileMode()));
    int err = platform::renameWithoutReplacing(fromPath, toPath);
    if (err != 0 && sameFileSystem) ::fchmod(fd, 0600);
    if (err == 0) {
        platform::syncFolderOf(toPath);
        return PublishResult::Published;
    }
    if (err == EEXIST) return PublishResult::TargetExists;
    // EXDEV means the paths lie on different file systems, where rename cannot work, so the
    // content is copied instead.
    if (err == EXDEV) return copyAcross(fd, fromPath, toPath, failure);
    noteFailure(failure, failureText("cannot move " + fromPath + " to " + toPath, err));
    return PublishResult::Failed;
}

MoviePublication publishMovie(int fd, const std::string& fromPath, const std::string& toPath,
                              const std::optional<OrdinaryRewrite>& rewrite, const NextFreePath& nextFreePath) {
    if (rewrite) {
        // The ordinary movie is written straight into the movie's folder under a publishing
        // name, so it needs no second copy to get there; the fragmented one stays whole in the
        // temporary folder until the ordinary one has its name. When it cannot be made, the
        // movie is published as written, which players read as well; only when that fails too
        // is there a failure to tell of.
        const std::string folder = platform::folderOf(toPath);
        std::optional<platform::PublishingFile> ordinary = platform::createPublishingFile(folder);
        if (!ordinary) {
            const int err = errno;
            platform::systemLog("Movie: %s is published as written: %s", fromPath.c_str(),
                                failureText("cannot create a file in " + folder, err).c_str());
        } else if (!rewriteAsOrdinaryMovie(fd, ordinary->fd.get(), *rewrite) ||
                   !platform::sealPublishingFile(*ordinary)) {
            platform::systemLog("Movie: %s cannot be rewritten as an ordinary movie; it is published as written",
                                fromPath.c_str());
            ::unlink(ordinary->path.c_str());
        } else {
            // Only the ordinary rewrite is renamed under each free name. The fragmented file at
            // fromPath is unlinked only once that rename has succeeded.
            MoviePublication done =
                publishUnderFreeName(toPath, nextFreePath, [&](const std::string& path, std::string* failure) {
                    const int err = platform::renameWithoutReplacing(ordinary->path, path);
                    if (err == 0) return PublishResult::Published;
                    if (err == EEXIST) return PublishResult::TargetExists;
                    noteFailure(failure, failureText("cannot move " + ordinary->path + " to " + path, err));
                    return PublishResult::Failed;
                });
            if (done.result == PublishResult::Published) {
                platform::syncFolderOf(done.path);
                ::unlink(fromPath.c_str());
                return done;
            }
            ::unlink(ordinary->path.c_str());
            return done;
        }
    }
    // Reached with no rewrite asked for, or when the rewrite could not be made: the file is
    // published as it was written.
    return publishUnderFreeName(toPath, nextFreePath, [&](const std::string& path, std::string* failure) {
        return publishWithoutReplacing(fd, fromPath, path, failure);
    });
}

std::vector<std::string> recoverLeftoverMovies(const std::string& folder, const NextMoviePath& nextMoviePath) {
    std::vector<std::string> rescued;
    const auto isTemporaryMovieName = [](const std::string& name) {
        return platform::isOwnFileName(kTemporaryMoviePurpose, name);
    };
    // Answers true for a file it keeps (published, or left in place with a line); the sweep
    // removes the others.
    platform::sweepLeftoverFiles(folder, isTemporaryMovieName, [&](const platform::LeftoverFile& file) {
        // Each leftover file arrives open. A false answer has it removed; true keeps it, whether
        // it was published or left in place with a warning.
        const std::string& path = file.path;
        const BoxLayout layout = readBoxLayout(file.fd);
        if (!layout.holdsPictures) {
            platform::systemWarning("Movie: %s holds no picture of an earlier recording; removed", path.c_str());
            return false;
        }
        // What a kill cut off in the middle of a fragment is dropped; the rest plays.
        struct stat st {};
        // Only a fragmented file is cut, and only when bytes lie past its last whole fragment. If
        // the cut fails, the file is kept.
        if (layout.fragmented && ::fstat(file.fd, &st) == 0 && layout.playableEnd < st.st_size &&
            ::ftruncate(file.fd, static_cast<off_t>(layout.playableEnd)) != 0) {
            platform::systemWarning("Movie: %s, left by an earlier recording, cannot be cut to its whole part: %s",
                                    path.c_str(), std::strerror(errno));
            return true;
        }
        const std::string extension = extensionOf(*layout.container);
        // The target name is chosen by the extension of the container that was found. With no
        // name, the file stays where it is.
        const std::optional<std::string> target = nextMoviePath(extension);
        if (!target) {
            platform::systemWarning("Movie: no place in the movies' folder for %s, left by an earlier recording",
                                    path.c_str());
            return true;
        }
        const MoviePublication done =
            publishMovie(file.fd, path, *target, std::nullopt, [&] { return nextMoviePath(extension); });
        if (done.result == PublishResult::Published) {
            platform::systemWarning("Movie: %s, left by an earlier recording, was saved as %s", path.c_str(),
                                    done.path.c_str());
            rescued.push_back(done.path);
        } else {
            platform::systemWarning("Movie: %s, left by an earlier recording, could not be saved: %s", path.c_str(),
                                    done.failure.c_str());
        }
        // A published file is already gone from the folder, and a failed one holds pictures, so
        // both answer true and neither is swept away.
        return true;
    });
    return rescued;
}

}  // namespace movie_file
