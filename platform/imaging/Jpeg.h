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
// the rest. Four-ink (CMYK, YCCK) pictures are turned into B, G, R. When chosen is given it
// receives the reduction used. Absent for data that is not a whole, sound JPEG (a warning of
// the decoder, such as a truncated file, counts as a failure). The decode takes what the
// picture needs: thumbnails of files are made in worker processes whose limits bound it.
std::optional<BgraImage> jpegThumbnail(const std::string& bytes, int maxPixelSize, JpegScale* chosen = nullptr);

// The same for a file, read whole as it is at the time (a file still being written is a
// truncated picture, which gives none). Absent when it is not a regular file or cannot be read.
// Opening never waits (a named pipe is refused, not opened for reading).
std::optional<BgraImage> jpegThumbnailOfFile(const std::string& path, int maxPixelSize);
// The same for a file open for reading, read from its start, fitted inside a box of
// maxWidth x maxHeight as it is shown (its orientation applied); the descriptor stays open.
std::optional<BgraImage> jpegThumbnailOfOpenFile(int fd, int maxWidth, int maxHeight);

// The Exif orientation (1 to 8) of a JPEG; 1 when it has none or it cannot be read.
int jpegOrientation(const std::string& bytes);

// The picture turned and mirrored so that an Exif orientation of 1 to 8 shows upright.
BgraImage applyOrientation(const BgraImage& image, int orientation);

}  // namespace platform
