// One picture from a movie file (FFmpeg), for the movie's thumbnail.
#pragma once

#include "platform/imaging/BgraImage.h"

#include <optional>
#include <string>

namespace platform {

// The most pixels a movie's picture may have for it to be decoded (a little more than 8K UHD).
inline constexpr long long kMaxMovieDecodePixels = 36LL * 1000 * 1000;

// The movie's first picture at its encoded size; absent when the path is not a regular file or
// cannot be opened, has no video stream, declares a picture larger than kMaxMovieDecodePixels, or
// no picture can be decoded from it (a truncated or corrupt file). Opening never waits.
std::optional<BgraImage> movieFrame(const std::string& path);

// The same picture scaled in one pass so that its longer side is at most maxPixelSize, aspect
// kept.
std::optional<BgraImage> movieThumbnail(const std::string& path, int maxPixelSize);

}  // namespace platform
