#include "platform/capture/FrameConverter.h"

#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <chrono>

namespace platform {

FrameConverter::FrameConverter() = default;

FrameConverter::~FrameConverter() {
    if (jpegDecoder_) tjDestroy(static_cast<tjhandle>(jpegDecoder_));
}

bool FrameConverter::canConvert(std::uint32_t format) {
    switch (format) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG:
            return true;
        default:
            return false;
    }
}

namespace {

// Rows converted at a time: a band of a 1080p frame and its source stay in a core's cache
// until the scaled copy has read them back. Even, so 4:2:0 chroma rows are never split.
constexpr int kBandRows = 32;

// Rows of a small picture made at a time, so that what they are made from stays in the cache.
constexpr int kScaledBandRows = 16;
// Below this many source pixels per output pixel across, packed frames are scaled by pixel pairs.
constexpr int kMostPairScale = 3;

// Fills the scaled copy's rows that the converted rows [0, convertedRows) of the frame allow,
// each row once, and adds the time spent to cpuNanoseconds. The scaling never blocks, so the
// monotonic clock (read without a system call, unlike the thread's CPU clock) stands in for
// CPU time at two reads per band. Destination row j of the scale
// reads a source row below (j + 1) * height / scaled height; one row more is kept as a margin,
// so a filtering scale would be served as well.
class BandScaler {
public:
    BandScaler(const std::uint8_t* frame, int frameStride, int width, int height, const ScaledCopy* scaled,
               std::uint64_t& cpuNanoseconds)
        : frame_(frame), frameStride_(frameStride), width_(width), height_(height), scaled_(scaled),
          cpuNanoseconds_(cpuNanoseconds) {}

    void rowsConverted(int convertedRows) {
        if (!scaled_) return;
        int ready = made_;
        if (convertedRows >= height_) {
            ready = scaled_->height;
        } else {
            while (ready < scaled_->height &&
                   std::int64_t(ready + 1) * height_ / scaled_->height + 2 <= std::int64_t(convertedRows))
                ++ready;
        }
        if (ready <= made_) return;
        const auto before = std::chrono::steady_clock::now();
        libyuv::ARGBScaleClip(frame_, frameStride_, width_, height_, scaled_->pixels, scaled_->stride, scaled_->width,
                              scaled_->height, 0, made_, scaled_->width, ready - made_, libyuv::kFilterNone);
        made_ = ready;
        cpuNanoseconds_ += std::uint64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before).count());
    }

private:
    const std::uint8_t* frame_;
    int frameStride_;
    int width_;
    int height_;
    const ScaledCopy* scaled_;
    std::uint64_t& cpuNanoseconds_;
    int made_ = 0;
};

// Whether a scaled copy can be made of a frame of this size: a picture smaller both ways.
bool scaledCopyFits(const ScaledCopy& scaled, int width, int height) {
    return scaled.pixels && scaled.width > 0 && scaled.height > 0 && scaled.width < width && scaled.height < height &&
           scaled.stride >= scaled.width * 4;
}

// Whether the bytes hold a packed 4:2:2 frame (YUYV or UYVY) of this size and row stride.
bool packedFrameFits(std::size_t sourceBytes, int sourceStride, int width, int height) {
    return sourceStride >= width * 2 &&
           sourceBytes >= std::size_t(sourceStride) * std::size_t(height - 1) + std::size_t(width) * 2;
}

// Converts rows of a packed 4:2:2 frame to BGRA; libyuv's result (0 on success).
int convertPackedRows(bool yuyv, const std::uint8_t* in, int inStride, std::uint8_t* out, int outStride, int width,
                      int rows) {
    return yuyv ? libyuv::YUY2ToARGB(in, inStride, out, outStride, width, rows)
                : libyuv::UYVYToARGB(in, inStride, out, outStride, width, rows);
}

// Reads a JPEG's header and checks that it holds a picture of the frame's size.
bool jpegHeaderMatches(tjhandle handle, const std::uint8_t* source, std::size_t sourceBytes, int width, int height) {
    if (!handle || sourceBytes < 4 || sourceBytes > 0x7fffffff) return false;
    int jpegWidth = 0, jpegHeight = 0, subsampling = 0, colorspace = 0;
    return tjDecompressHeader3(handle, source, static_cast<unsigned long>(sourceBytes), &jpegWidth, &jpegHeight,
                               &subsampling, &colorspace) == 0 &&
           jpegWidth == width && jpegHeight == height;
}

}  // namespace

FrameConverter::Result FrameConverter::convert(std::uint32_t format, const std::uint8_t* source, std::size_t sourceBytes,
                                               int sourceStride, int width, int height, std::uint8_t* destination,
                                               int destinationStride, const ScaledCopy* scaled) {
    lastScaleCpuNanoseconds_ = 0;
    if (!source || !destination || width <= 0 || height <= 0) return Result::Corrupt;
    if (scaled && !scaledCopyFits(*scaled, width, height)) scaled = nullptr;
    const std::size_t rows = std::size_t(height);
    const std::size_t stride = std::size_t(sourceStride);
    const std::size_t destinationRowBytes = std::size_t(destinationStride);
    BandScaler scaler(destination, destinationStride, width, height, scaled, lastScaleCpuNanoseconds_);
    // Converts the frame band by band with convertBand(firstRow, rowCount, destinationRow).
    auto inBands = [&](auto convertBand) {
        for (int row = 0; row < height; row += kBandRows) {
            const int count = std::min(kBandRows, height - row);
            if (convertBand(row, count, destination + destinationRowBytes * std::size_t(row)) != 0) return Result::Corrupt;
            scaler.rowsConverted(row + count);
        }
        return Result::Converted;
    };
    switch (format) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY: {
            if (!packedFrameFits(sourceBytes, sourceStride, width, height)) return Result::Corrupt;
            const bool yuyv = format == V4L2_PIX_FMT_YUYV;
            return inBands([&](int row, int count, std::uint8_t* out) {
                return convertPackedRows(yuyv, source + stride * std::size_t(row), sourceStride, out,
                                         destinationStride, width, count);
            });
        }
        case V4L2_PIX_FMT_NV12: {
            if (sourceStride < width || sourceBytes < stride * rows + stride * ((rows + 1) / 2)) return Result::Corrupt;
            const std::uint8_t* uv = source + stride * rows;
            return inBands([&](int row, int count, std::uint8_t* out) {
                return libyuv::NV12ToARGB(source + stride * std::size_t(row), sourceStride,
                                          uv + stride * std::size_t(row / 2), sourceStride, out, destinationStride,
                                          width, count);
            });
        }
        case V4L2_PIX_FMT_YUV420: {
            const std::size_t chromaStride = (stride + 1) / 2;
            const std::size_t chromaRows = (rows + 1) / 2;
            if (sourceStride < width || sourceBytes < stride * rows + 2 * chromaStride * chromaRows) return Result::Corrupt;
            const std::uint8_t* u = source + stride * rows;
            const std::uint8_t* v = u + chromaStride * chromaRows;
            return inBands([&](int row, int count, std::uint8_t* out) {
                const std::size_t chromaRow = chromaStride * std::size_t(row / 2);
                return libyuv::I420ToARGB(source + stride * std::size_t(row), sourceStride, u + chromaRow,
                                          int(chromaStride), v + chromaRow, int(chromaStride), out, destinationStride,
                                          width, count);
            });
        }
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG: {
            auto handle = static_cast<tjhandle>(decoder());
            if (!jpegHeaderMatches(handle, source, sourceBytes, width, height)) return Result::Corrupt;
            // A truncated or damaged entropy stream only raises a warning in the decoder and is
            // filled with grey; stop on warnings so such a frame is dropped, never shown.
            if (tjDecompress2(handle, source, static_cast<unsigned long>(sourceBytes), destination, width,
                              destinationStride, height, TJPF_BGRA, TJFLAG_STOPONWARNING) != 0)
                return Result::Corrupt;
            // The decoder writes the whole frame at once; the copy is scaled after it.
            scaler.rowsConverted(height);
            return Result::Converted;
        }
        default:
            return Result::Unsupported;
    }
}

void* FrameConverter::decoder() {
    if (!jpegDecoder_) jpegDecoder_ = tjInitDecompress();
    return jpegDecoder_;
}

bool FrameConverter::canConvertScaledOnly(std::uint32_t format) {
    switch (format) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG:
            return true;
        default:
            return false;
    }
}

FrameConverter::Result FrameConverter::convertScaledOnly(std::uint32_t format, const std::uint8_t* source,
                                                         std::size_t sourceBytes, int sourceStride, int width,
                                                         int height, const ScaledCopy& scaled) {
    lastScaleCpuNanoseconds_ = 0;
    if (!canConvertScaledOnly(format)) return Result::Unsupported;
    if (!scaledCopyFits(scaled, width, height)) return Result::Unsupported;
    if (!source || width <= 0 || height <= 0) return Result::Corrupt;
    if (format == V4L2_PIX_FMT_MJPEG || format == V4L2_PIX_FMT_JPEG)
        return decodeJpegScaled(source, sourceBytes, width, height, scaled);
    return pickAndConvertPacked(format == V4L2_PIX_FMT_YUYV, source, sourceBytes, sourceStride, width, height, scaled);
}

FrameConverter::Result FrameConverter::decodeJpegScaled(const std::uint8_t* source, std::size_t sourceBytes, int width,
                                                        int height, const ScaledCopy& scaled) {
    auto handle = static_cast<tjhandle>(decoder());
    if (!jpegHeaderMatches(handle, source, sourceBytes, width, height)) return Result::Corrupt;
    const auto length = static_cast<unsigned long>(sourceBytes);

    // The smallest picture the decoder's DCT scaling makes that still covers the scaled size
    // both ways; the whole size (1/1) always does. Only the halving scales (1/2, 1/4, 1/8) are
    // taken: their inverse DCTs are vectorised like the whole one, while the decoder's other
    // scales (7/8, 3/4, 5/8, 3/8) run plain C code and cost more than a whole decode and a
    // scale would (a 1280x720 frame at 3/4 costs about 1.5 times its whole decode).
    int factorCount = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
    int decodedWidth = width, decodedHeight = height;
    for (int i = 0; factors && i < factorCount; ++i) {
        const int denominator = factors[i].denom;
        if (factors[i].num != 1 || (denominator != 2 && denominator != 4 && denominator != 8)) continue;
        const int w = TJSCALED(width, factors[i]);
        const int h = TJSCALED(height, factors[i]);
        if (w >= scaled.width && h >= scaled.height && std::int64_t(w) * h < std::int64_t(decodedWidth) * decodedHeight) {
            decodedWidth = w;
            decodedHeight = h;
        }
    }
    // Asked for exactly that size, the decoder takes that factor. Warnings stop it, as for a
    // whole frame, so a damaged frame is dropped and never shown. This picture is only ever
    // shown, never saved, so the decoder may take its quicker inverse DCT and replicate chroma
    // samples instead of interpolating them (which also lets it upsample and convert colour
    // in one pass); the difference is a rounding step on smooth areas and a softer colour edge.
    constexpr int kFlags = TJFLAG_STOPONWARNING | TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE;
    if (decodedWidth == scaled.width && decodedHeight == scaled.height) {
        return tjDecompress2(handle, source, length, scaled.pixels, decodedWidth, scaled.stride, decodedHeight,
                             TJPF_BGRA, kFlags) == 0
                   ? Result::Converted
                   : Result::Corrupt;
    }
    const int decodedStride = decodedWidth * 4;
    scratch_.resize(std::size_t(decodedStride) * std::size_t(decodedHeight));
    if (tjDecompress2(handle, source, length, scratch_.data(), decodedWidth, decodedStride, decodedHeight, TJPF_BGRA,
                      kFlags) != 0)
        return Result::Corrupt;
    if (libyuv::ARGBScale(scratch_.data(), decodedStride, decodedWidth, decodedHeight, scaled.pixels, scaled.stride,
                          scaled.width, scaled.height, libyuv::kFilterNone) != 0)
        return Result::Corrupt;
    return Result::Converted;
}

FrameConverter::Result FrameConverter::pickAndConvertPacked(bool yuyv, const std::uint8_t* source,
                                                            std::size_t sourceBytes, int sourceStride, int width,
                                                            int height, const ScaledCopy& scaled) {
    const std::size_t stride = std::size_t(sourceStride);
    if (width < 2 || !packedFrameFits(sourceBytes, sourceStride, width, height)) return Result::Corrupt;
    auto convertRows = [yuyv](const std::uint8_t* in, int inStride, std::uint8_t* out, int outStride, int columns,
                              int rows) { return convertPackedRows(yuyv, in, inStride, out, outStride, columns, rows); };
    if (width < kMostPairScale * scaled.width) {
        // Scaled in YUV, then converted small: a pair of pixels (Y0 U Y1 V, or U Y0 V Y1) is
        // four bytes, so the frame is scaled as a picture of width / 2 four-byte pixels to the
        // scaled picture's pairs (nearest pair, so each output pair keeps the chroma of the
        // source pair it shows), and each band of rows is converted while it is still in the
        // cache. An output pixel is then at most about half an output pixel beside the source
        // pixel under its centre. The frame has just come from the camera and is not in this
        // core's cache: while a row's pairs are picked, the source row of the next one is
        // fetched, so the picking seldom waits on memory.
        const int pairs = (scaled.width + 1) / 2;
        const int pairStride = pairs * 4;
        scratch_.resize(std::size_t(pairStride) * std::size_t(scaled.height));
        const std::size_t rowBytes = std::size_t(width) * 2;
        const auto sourceRowOf = [&](int y) {  // the source row under output row y's centre
            return source + stride * std::size_t(std::int64_t(2 * y + 1) * height / (2 * std::int64_t(scaled.height)));
        };
        for (int firstRow = 0; firstRow < scaled.height; firstRow += kScaledBandRows) {
            const int count = std::min(kScaledBandRows, scaled.height - firstRow);
            for (int y = firstRow; y < firstRow + count; ++y) {
                if (y + 1 < scaled.height) {
                    const std::uint8_t* next = sourceRowOf(y + 1);
                    for (std::size_t offset = 0; offset < rowBytes; offset += 64) __builtin_prefetch(next + offset, 0, 3);
                }
                if (libyuv::ARGBScaleClip(source, sourceStride, width / 2, height, scratch_.data(), pairStride, pairs,
                                          scaled.height, 0, y, pairs, 1, libyuv::kFilterNone) != 0)
                    return Result::Corrupt;
            }
            const std::uint8_t* band = scratch_.data() + std::size_t(pairStride) * std::size_t(firstRow);
            if (convertRows(band, pairStride, scaled.pixels + std::size_t(scaled.stride) * std::size_t(firstRow),
                            scaled.stride, scaled.width, count) != 0)
                return Result::Corrupt;
        }
        return Result::Converted;
    }
    // Far smaller: pairs would halve the picture's detail across, and few rows are needed. Only
    // the source rows under the scaled rows' centres are converted, a band at a time, and each
    // band is scaled across (nearest pixel) while it is in the cache.
    const int bandStride = width * 4;
    scratch_.resize(std::size_t(bandStride) * kScaledBandRows);
    for (int firstRow = 0; firstRow < scaled.height; firstRow += kScaledBandRows) {
        const int count = std::min(kScaledBandRows, scaled.height - firstRow);
        for (int r = 0; r < count; ++r) {
            const int y = firstRow + r;
            const int sourceRow = int(std::int64_t(2 * y + 1) * height / (2 * std::int64_t(scaled.height)));
            if (convertRows(source + stride * std::size_t(sourceRow), sourceStride,
                            scratch_.data() + std::size_t(bandStride) * std::size_t(r), bandStride, width, 1) != 0)
                return Result::Corrupt;
        }
        if (libyuv::ARGBScale(scratch_.data(), bandStride, width, count,
                              scaled.pixels + std::size_t(scaled.stride) * std::size_t(firstRow), scaled.stride,
                              scaled.width, count, libyuv::kFilterNone) != 0)
            return Result::Corrupt;
    }
    return Result::Converted;
}

}  // namespace platform
