// One picture from a movie file (FFmpeg), for the movie's thumbnail.
#pragma once

#include "platform/imaging/BgraImage.h"

#include <optional>
#include <string>

namespace platform {

// The movie's first picture at its encoded size; absent when the file cannot be opened, has no
// video stream, or no picture can be decoded from it (a truncated or corrupt file).
std::optional<BgraImage> movieFrame(const std::string& path);

// The same picture scaled in one pass so that its longer side is at most maxPixelSize, aspect
// kept.
std::optional<BgraImage> movieThumbnail(const std::string& path, int maxPixelSize);

}  // namespace platform
