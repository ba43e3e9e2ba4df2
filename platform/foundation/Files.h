// Small file helpers: whole-file reads and crash-safe writes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace platform {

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

// Writes all bytes, going on after short writes and interruptions; false with errno set
// when the system refuses (a full disk, a file-size limit), EIO when a write takes nothing.
bool writeAll(int fd, const void* data, std::size_t size);

// Flushes the folder that holds path to disk, so that a name just created or renamed there
// survives a crash. Failures are ignored.
void syncFolderOf(const std::string& path);

// The whole content of a regular file, or absent when it cannot be opened or read, is not a
// regular file, or is larger than maxBytes. The open never waits (a named pipe is refused).
std::optional<std::string> readWholeFile(const std::string& path, std::size_t maxBytes);

// The files this program writes before they are finished (a photo before it takes its name,
// the settings before they replace the old ones, a recording) have names that no person or
// other program gives a file: hidden, with the program's own mark, what the file is for and ten
// random letters or digits, as in ".NorviqueLumetra-saving-Ab3dE5gH7j". Only such names are ever
// taken for what an earlier run left behind (sweepLeftoverFiles).
struct OwnFile {
    UniqueFd fd;
    std::string path;
};
// Creates such a file exclusively in the folder, for reading and writing with mode 0600, so that
// nobody reads it half-written, and holds it (lockFile) from the start, so that no sweep of
// leftovers takes it however long it takes to write. Absent with errno set when it cannot.
std::optional<OwnFile> createOwnFile(const std::string& folder, const std::string& purpose);
// Whether a name is one that createOwnFile gives a file for that purpose.
bool isOwnFileName(const std::string& purpose, const std::string& name);

// Replaces the file at path with bytes so that a crash or a full disk leaves either the old
// content or the new one, never a mixture: a file of its own in the same folder (createOwnFile,
// for the target's name: isTemporaryFileNameOf), written in full, fsync'ed, renamed over the
// target, then the folder fsync'ed. False when any step fails; the temporary file is removed
// then.
bool writeFileAtomically(const std::string& path, const std::string& bytes);

// Whether a name is one that writeFileAtomically gives its temporary file for the target named
// targetName in the same folder.
bool isTemporaryFileNameOf(const std::string& targetName, const std::string& name);

// Marks an open file as held by this process: an exclusive flock, released when the file is
// closed or the process ends, however it ends. False when another open file holds it.
bool lockFile(int fd);

// Writes bytes as a new file at path and never replaces an entry already there: the bytes go
// in full to a publishing file in the same folder (createPublishingFile), which is fsync'ed,
// given the ordinary mode and then the final name without replacing (renameWithoutReplacing),
// and the folder fsync'ed. False when any step fails or something exists at
// path already; the publishing file is gone then, path is left as it was, and errno tells the
// cause (EEXIST for an existing entry).
bool publishFileAtomically(const std::string& path, const void* bytes, std::size_t size);

// The mode a new file of the user's gets: 0666 less the process's umask, read without
// changing the umask (which other threads may be using).
unsigned ordinaryFileMode();

// A file being written before it gets its final name in a folder of saved files: a file of the
// program's own for "saving" (createOwnFile), with no extension, so that no listing of saved
// files counts it. Nothing else in the folder is touched: what an interrupted run left there is
// dealt with at the next start (sweepLeftoverFiles), where a whole photo is given a name rather
// than removed.
using PublishingFile = OwnFile;
std::optional<PublishingFile> createPublishingFile(const std::string& folder);

// Finishes a publishing file whose content is written: fsync'ed, given the ordinary mode and
// closed. False with errno set at the first step that fails; the file stays for the caller to
// remove.
bool sealPublishingFile(PublishingFile& file);

// Whether a name is one that createPublishingFile makes.
bool isPublishingFileName(const std::string& name);
// Whether a name is one that createPublishingFile makes or that earlier versions gave their
// hidden publishing files (".saving-" and ten letters or digits): a photo that such a version
// wrote whole is still the user's to keep.
bool isLeftoverPublishingFileName(const std::string& name);

// How old a file must be before it counts as left behind by a run that was killed: a live
// writer keeps touching its file far more often than that.
constexpr long kStalePublishingFileSeconds = 5 * 60;

// A file that an earlier run left behind, open for reading and writing and held (lockFile) while
// it is looked at.
struct LeftoverFile {
    int fd = -1;
    std::string path;
};

// Deals with what earlier runs left in a folder: the entries whose names isLeftoverName accepts
// that are regular files (not links) of this user, last written more than
// kStalePublishingFileSeconds ago and held by no live writer (lockFile), so that no file a
// running writer may still own is ever touched. Each one with a single name is first offered to
// rescue, which answers true when it took care of the file (gave it a name of its own, or keeps
// it where it is); every other one is removed, with one line each. rescue may be empty.
using LeftoverRescue = std::function<bool(const LeftoverFile& file)>;
void sweepLeftoverFiles(const std::string& folder, const std::function<bool(const std::string& name)>& isLeftoverName,
                        const LeftoverRescue& rescue = {});

// Gives the file at from the name to, failing with EEXIST instead of replacing an entry there:
// renameat2 with RENAME_NOREPLACE, or, on a file system without it, a hard link to the new
// name and the old one unlinked. 0 on success, else the errno of the failure (EXDEV across
// file systems).
int renameWithoutReplacing(const std::string& from, const std::string& to);

// Creates the folder and any missing folders above it (mode 0700 for new ones). True when the
// folder exists afterwards.
bool makeFolders(const std::string& path);

// The folder part of a path ("." when there is none).
std::string folderOf(const std::string& path);

}  // namespace platform
