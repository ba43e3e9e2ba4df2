// JPEG encoding of captured frames and scaled decoding for thumbnails (libturbojpeg).
#pragma once

#include "platform/imaging/BgraImage.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class JpegSubsampling { Chroma444, Chroma420 };

// The whole frame (32-bit B, G, R, A rows of stride bytes) as a JPEG at quality 100; absent when
// the frame is empty or the encoder fails. Each thread keeps one encoder for its lifetime.
std::optional<std::string> encodeJpeg(const std::uint8_t* bgra, int width, int height, int stride,
                                      JpegSubsampling subsampling = JpegSubsampling::Chroma444);

// A JPEG held in memory decoded at full size; absent for data that is not a whole, sound JPEG.
std::optional<BgraImage> decodeJpeg(const std::string& bytes);

// The decoder's reduction (num / denom, at most 1) used for a thumbnail of maxPixelSize: the
// smallest one whose result is still at least the wanted size in both directions.
struct JpegScale {
    int num = 1;
    int denom = 1;
};
JpegScale chooseJpegScale(int width, int height, int maxPixelSize);

// The most pixels a thumbnail's reduced decode may hold (32 MiB as B, G, R, A): pictures whose
// reduced size would be larger give no thumbnail.
inline constexpr long long kMaxThumbnailDecodePixels = 8LL * 1024 * 1024;

// A thumbnail whose longer side is at most maxPixelSize, aspect kept, with the picture's own
// orientation (its Exif tag) applied. The decoder reduces by chooseJpegScale, a box filter does
// the rest. Four-ink (CMYK, YCCK) pictures are turned into B, G, R. Absent for data that is not
// a whole, sound JPEG, or whose reduced decode would exceed kMaxThumbnailDecodePixels. When chosen is given it receives
// the reduction used.
std::optional<BgraImage> jpegThumbnail(const std::string& bytes, int maxPixelSize, JpegScale* chosen = nullptr);

// The same for a file; absent when it is not a regular file or cannot be read. Opening never
// waits (a named pipe is refused, not opened for reading).
std::optional<BgraImage> jpegThumbnailOfFile(const std::string& path, int maxPixelSize);

// The Exif orientation (1 to 8) of a JPEG; 1 when it has none or it cannot be read.
int jpegOrientation(const std::string& bytes);

// The picture turned and mirrored so that an Exif orientation of 1 to 8 shows upright.
BgraImage applyOrientation(const BgraImage& image, int orientation);

}  // namespace platform
