// The files behind a recording: the temporary file the container is written into, and the
// move of the finished movie to its own path without ever replacing an existing file.
#pragma once

#include <optional>
#include <string>

namespace movie_file {

// A file descriptor that closes itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    // Closes the descriptor; false when close reports an error (a late write failure).
    bool reset();

private:
    int fd_ = -1;
};

// The system's temporary folder: $TMPDIR when it is set and not empty, else "/tmp".
std::string temporaryFolder();

// A new, empty file with a unique name made from "<folder>/<prefix>XXXXXX", readable and
// writable by its owner only, kept open for reading and writing.
struct TemporaryFile {
    UniqueFd fd;
    std::string path;
};
std::optional<TemporaryFile> createTemporaryFile(const std::string& folder, const std::string& prefix);

// Writes all bytes, going on after short writes and interruptions; false with errno set
// when the system refuses (a full disk, a file-size limit).
bool writeAll(int fd, const void* data, std::size_t size);

enum class PublishResult {
    Published,     // the file now lies at the target path and no longer at its old one
    TargetExists,  // something already lies at the target path; nothing was changed
    Failed,        // the file could not be moved or copied; it still lies at its old path
};

// Makes the finished file at fromPath (open as fd) appear under toPath, never replacing what
// is there already. On one file system the name is changed atomically (renameat2 with
// RENAME_NOREPLACE, else link and unlink). Across file systems the bytes are copied into
// toPath's folder under a temporary name without a ".", flushed to disk, published there the
// same way, and only then is fromPath removed. On any failure fromPath is left as it was and
// no partial file stays under toPath.
PublishResult publishWithoutReplacing(int fd, const std::string& fromPath, const std::string& toPath);

}  // namespace movie_file
