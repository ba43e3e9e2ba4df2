// JPEG encoding of captured frames and scaled decoding for thumbnails (libturbojpeg).
#pragma once

#include "platform/imaging/BgraImage.h"
#include "platform/imaging/DecodeBudget.h"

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
// receives the reduction used.
//
// What the decode will allocate is worked out from the header before anything is decoded: the
// reduced picture, and for a progressive picture or one whose first scan lacks components
// (which the decoder holds whole as coefficients, whatever the reduction) two bytes for each
// coefficient of the full declared size. That much is reserved from the budget, waiting while
// other threads' decodes hold it; a picture that needs more than the whole budget gets no
// thumbnail. Absent also for data that is not a whole, sound JPEG.
std::optional<BgraImage> jpegThumbnail(const std::string& bytes, int maxPixelSize, JpegScale* chosen = nullptr,
                                       DecodeBudget& budget = thumbnailDecodeBudget());

// What jpegThumbnail reserves for the bytes, from their header alone; absent when the header
// cannot be read.
std::optional<std::size_t> jpegThumbnailDecodeBytes(const std::string& bytes, int maxPixelSize);

// The same for a file, whose bytes count as well: the header is read first, and the file is
// read whole only once the budget holds room for it and its decode. Absent when it is not a
// regular file, cannot be read, or changes size while it is read. Opening never waits (a
// named pipe is refused, not opened for reading).
std::optional<BgraImage> jpegThumbnailOfFile(const std::string& path, int maxPixelSize,
                                             DecodeBudget& budget = thumbnailDecodeBudget());
// The same for a file open for reading, read from its start, fitted inside a box of
// maxWidth x maxHeight as it is shown (its orientation applied); the descriptor stays open.
std::optional<BgraImage> jpegThumbnailOfOpenFile(int fd, int maxWidth, int maxHeight,
                                                 DecodeBudget& budget = thumbnailDecodeBudget());

// The Exif orientation (1 to 8) of a JPEG; 1 when it has none or it cannot be read.
int jpegOrientation(const std::string& bytes);

// The picture turned and mirrored so that an Exif orientation of 1 to 8 shows upright.
BgraImage applyOrientation(const BgraImage& image, int orientation);

}  // namespace platform
