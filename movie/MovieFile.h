// The files behind a recording: the temporary file the container is written into, and the
// move of the finished movie to its own path without ever replacing an existing file.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Files.h"

namespace movie_file {

using platform::UniqueFd;

// The system's temporary folder: $TMPDIR when it is set and not empty, else "/tmp".
std::string temporaryFolder();

// A new, empty file with a unique name made from "<folder>/<prefix>XXXXXX", readable and
// writable by its owner only, kept open for reading and writing.
struct TemporaryFile {
    UniqueFd fd;
    std::string path;
};
std::optional<TemporaryFile> createTemporaryFile(const std::string& folder, const std::string& prefix);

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
