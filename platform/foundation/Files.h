// Small file helpers: whole-file reads and crash-safe writes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// The whole content of a regular file, or absent when it cannot be opened or read, is not a
// regular file, or is larger than maxBytes.
std::optional<std::string> readWholeFile(const std::string& path, std::size_t maxBytes);

// Replaces the file at path with bytes so that a crash or a full disk leaves either the old
// content or the new one, never a mixture: a temporary file in the same folder (mode 0600),
// written in full, fsync'ed, renamed over the target, then the folder fsync'ed. False when
// any step fails; the temporary file is removed then.
bool writeFileAtomically(const std::string& path, const std::string& bytes);

// Creates the folder and any missing folders above it (mode 0700 for new ones). True when the
// folder exists afterwards.
bool makeFolders(const std::string& path);

// The folder part of a path ("." when there is none).
std::string folderOf(const std::string& path);

}  // namespace platform
