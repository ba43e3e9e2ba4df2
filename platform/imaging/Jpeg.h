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

// A thumbnail whose longer side is at most maxPixelSize, aspect kept, with the picture's own
// orientation (its Exif tag) applied. The decoder reduces by chooseJpegScale, a box filter does
// the rest. Absent for data that is not a whole, sound JPEG. When chosen is given it receives
// the reduction used.
std::optional<BgraImage> jpegThumbnail(const std::string& bytes, int maxPixelSize, JpegScale* chosen = nullptr);

// The same for a file; absent when the file cannot be read.
std::optional<BgraImage> jpegThumbnailOfFile(const std::string& path, int maxPixelSize);

// The Exif orientation (1 to 8) of a JPEG; 1 when it has none or it cannot be read.
int jpegOrientation(const std::string& bytes);

// The picture turned and mirrored so that an Exif orientation of 1 to 8 shows upright.
BgraImage applyOrientation(const BgraImage& image, int orientation);

}  // namespace platform
