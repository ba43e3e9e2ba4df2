// Turns one captured frame of the driver's pixel format into 32-bit BGRA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// A smaller BGRA picture to fill from the converted frame (nearest pixel).
struct ScaledCopy {
    std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row, at least width * 4
};

class FrameConverter {
public:
    enum class Result { Converted, Corrupt, Unsupported };

    FrameConverter();
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Whether frames of this V4L2 pixel format can be converted.
    static bool canConvert(std::uint32_t v4l2PixelFormat);

    // Converts width x height pixels of source (sourceBytes long, rows sourceStride bytes
    // apart; ignored for JPEG) into destination (rows destinationStride bytes apart, at least
    // width * 4). Corrupt when the data is short, a JPEG does not decode cleanly (warnings
    // count) or its size is not width x height; the destination is then undefined.
    //
    // With a scaled copy (strictly smaller than the frame both ways), the converted picture is
    // also scaled into it, band by band while the converted rows are still in the cache; the
    // copy equals libyuv's ARGBScale of the whole converted frame without filtering.
    Result convert(std::uint32_t v4l2PixelFormat, const std::uint8_t* source, std::size_t sourceBytes,
                   int sourceStride, int width, int height, std::uint8_t* destination, int destinationStride,
                   const ScaledCopy* scaled = nullptr);

    // Time the last convert spent on the scaled copy (part of the whole call's time).
    std::uint64_t lastScaleCpuNanoseconds() const { return lastScaleCpuNanoseconds_; }

    // Whether convertScaledOnly serves frames of this V4L2 pixel format.
    static bool canConvertScaledOnly(std::uint32_t v4l2PixelFormat);

    // Makes only the scaled picture (strictly smaller than the frame both ways), never the
    // full-size one, at a fraction of a whole conversion's cost: a JPEG is decoded at the
    // smallest halving DCT scale (1/2, 1/4, 1/8; else whole) whose picture is still at least
    // the scaled size (with the decoder's
    // fast inverse DCT and chroma upsampling, since the picture is only shown), then scaled the
    // rest of the way (nearest pixel); YUYV and UYVY are scaled by whole pixel pairs (nearest pair,
    // so each output pixel is a source pixel about half an output pixel at most beside the one
    // under its centre) and only the scaled pairs are converted, or, scaled down three times or
    // more across, only the source rows under the output rows are converted and then scaled
    // across. Corrupt as for convert; Unsupported for other formats or a copy that is not
    // smaller than the frame.
    Result convertScaledOnly(std::uint32_t v4l2PixelFormat, const std::uint8_t* source, std::size_t sourceBytes,
                             int sourceStride, int width, int height, const ScaledCopy& scaled);

private:
    Result decodeJpegScaled(const std::uint8_t* source, std::size_t sourceBytes, int width, int height,
                            const ScaledCopy& scaled);
    Result pickAndConvertPacked(bool yuyv, const std::uint8_t* source, std::size_t sourceBytes, int sourceStride,
                                int width, int height, const ScaledCopy& scaled);
    void* decoder();

    std::uint64_t lastScaleCpuNanoseconds_ = 0;
    void* jpegDecoder_ = nullptr;  // tjhandle, made on first use
    std::vector<std::uint8_t> scratch_;  // a DCT-scaled picture, a band of converted rows or the picked pairs
};

}  // namespace platform
