#include "platform/capture/FrameConverter.h"

#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <libyuv/convert_argb.h>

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

FrameConverter::Result FrameConverter::convert(std::uint32_t format, const std::uint8_t* source, std::size_t sourceBytes,
                                               int sourceStride, int width, int height, std::uint8_t* destination,
                                               int destinationStride) {
    if (!source || !destination || width <= 0 || height <= 0) return Result::Corrupt;
    const std::size_t rows = std::size_t(height);
    const std::size_t stride = std::size_t(sourceStride);
    switch (format) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY: {
            if (sourceStride < width * 2 || sourceBytes < stride * (rows - 1) + std::size_t(width) * 2) return Result::Corrupt;
            int rc = format == V4L2_PIX_FMT_YUYV
                         ? libyuv::YUY2ToARGB(source, sourceStride, destination, destinationStride, width, height)
                         : libyuv::UYVYToARGB(source, sourceStride, destination, destinationStride, width, height);
            return rc == 0 ? Result::Converted : Result::Corrupt;
        }
        case V4L2_PIX_FMT_NV12: {
            if (sourceStride < width || sourceBytes < stride * rows + stride * ((rows + 1) / 2)) return Result::Corrupt;
            const std::uint8_t* uv = source + stride * rows;
            int rc = libyuv::NV12ToARGB(source, sourceStride, uv, sourceStride, destination, destinationStride, width,
                                        height);
            return rc == 0 ? Result::Converted : Result::Corrupt;
        }
        case V4L2_PIX_FMT_YUV420: {
            const std::size_t chromaStride = (stride + 1) / 2;
            const std::size_t chromaRows = (rows + 1) / 2;
            if (sourceStride < width || sourceBytes < stride * rows + 2 * chromaStride * chromaRows) return Result::Corrupt;
            const std::uint8_t* u = source + stride * rows;
            const std::uint8_t* v = u + chromaStride * chromaRows;
            int rc = libyuv::I420ToARGB(source, sourceStride, u, int(chromaStride), v, int(chromaStride), destination,
                                        destinationStride, width, height);
            return rc == 0 ? Result::Converted : Result::Corrupt;
        }
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG: {
            if (sourceBytes < 4 || sourceBytes > 0x7fffffff) return Result::Corrupt;
            if (!jpegDecoder_) jpegDecoder_ = tjInitDecompress();
            auto handle = static_cast<tjhandle>(jpegDecoder_);
            if (!handle) return Result::Corrupt;
            int jpegWidth = 0, jpegHeight = 0, subsampling = 0, colorspace = 0;
            if (tjDecompressHeader3(handle, source, static_cast<unsigned long>(sourceBytes), &jpegWidth, &jpegHeight,
                                    &subsampling, &colorspace) != 0)
                return Result::Corrupt;
            if (jpegWidth != width || jpegHeight != height) return Result::Corrupt;
            // A truncated or damaged entropy stream only raises a warning in the decoder and is
            // filled with grey; stop on warnings so such a frame is dropped, never shown.
            if (tjDecompress2(handle, source, static_cast<unsigned long>(sourceBytes), destination, width,
                              destinationStride, height, TJPF_BGRA, TJFLAG_STOPONWARNING) != 0)
                return Result::Corrupt;
            return Result::Converted;
        }
        default:
            return Result::Unsupported;
    }
}

}  // namespace platform
