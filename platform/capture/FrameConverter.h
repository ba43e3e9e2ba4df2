// Turns one captured frame of the driver's pixel format into 32-bit BGRA.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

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
    Result convert(std::uint32_t v4l2PixelFormat, const std::uint8_t* source, std::size_t sourceBytes,
                   int sourceStride, int width, int height, std::uint8_t* destination, int destinationStride);

private:
    void* jpegDecoder_ = nullptr;  // tjhandle, made on first use
};

}  // namespace platform
