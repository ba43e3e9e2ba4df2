// The converter's picture made for the preview alone, against the whole conversion of the same
// frame, and its refusals.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <libyuv/scale_argb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/capture/FrameConverter.h"
#include "platform/imaging/Jpeg.h"
#include "platform/sim/SimulatedKernel.h"

namespace {

using platform::FrameConverter;
using Result = FrameConverter::Result;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr std::uint32_t kFrameNumber = 0x5A3C7;

// A camera frame of the moving test picture in one of the driver's formats.
struct Source {
    std::uint32_t format = 0;
    std::vector<std::uint8_t> bytes;
    int stride = 0;
};

Source yuyvSource(bool uyvy) {
    Source s{uyvy ? std::uint32_t(V4L2_PIX_FMT_UYVY) : std::uint32_t(V4L2_PIX_FMT_YUYV), {}, kWidth * 2 + 16};
    s.bytes.assign(std::size_t(s.stride) * kHeight, 0);
    platform::sim::drawTestPictureYUYV(s.bytes.data(), kWidth, kHeight, s.stride, kFrameNumber);
    if (uyvy)
        for (std::size_t i = 0; i + 1 < s.bytes.size(); i += 2) std::swap(s.bytes[i], s.bytes[i + 1]);
    return s;
}

Source jpegSource(platform::JpegSubsampling subsampling) {
    std::vector<std::uint8_t> bgra(std::size_t(kWidth) * kHeight * 4);
    platform::sim::drawTestPictureBGRA(bgra.data(), kWidth, kHeight, kWidth * 4, kFrameNumber);
    const auto jpeg = platform::encodeJpeg(bgra.data(), kWidth, kHeight, kWidth * 4, subsampling);
    EXPECT_TRUE(jpeg);
    Source s{V4L2_PIX_FMT_MJPEG, {}, 0};
    if (jpeg) s.bytes.assign(jpeg->begin(), jpeg->end());
    return s;
}

struct Picture {
    int width = 0, height = 0, stride = 0;
    std::vector<std::uint8_t> pixels;
    Picture(int w, int h) : width(w), height(h), stride(w * 4 + 32), pixels(std::size_t(stride) * h, 0xCD) {}
    const std::uint8_t* at(int x, int y) const { return pixels.data() + std::size_t(y) * stride + std::size_t(x) * 4; }
    platform::ScaledCopy copy() { return {pixels.data(), width, height, stride}; }
};

Picture wholeConversion(const Source& s) {
    FrameConverter converter;
    Picture full(kWidth, kHeight);
    EXPECT_EQ(converter.convert(s.format, s.bytes.data(), s.bytes.size(), s.stride, kWidth, kHeight,
                                full.pixels.data(), full.stride),
              Result::Converted);
    return full;
}

// The frame number read back from a small picture brought to the frame's size again.
int numberOf(const Picture& small) {
    std::vector<std::uint8_t> back(std::size_t(kWidth) * kHeight * 4);
    libyuv::ARGBScale(small.pixels.data(), small.stride, small.width, small.height, back.data(), kWidth * 4, kWidth,
                      kHeight, libyuv::kFilterBilinear);
    return platform::sim::readFrameNumber(back.data(), kWidth, kHeight, kWidth * 4);
}

// Sizes of the preview's picture: a DCT scale's own size, sizes between two scales, odd sizes,
// one pixel short of the frame and a tiny one.
const struct {
    int width, height;
} kSizes[] = {{320, 240}, {400, 300}, {213, 161}, {639, 479}, {81, 61}, {37, 27}};

// Packed formats: every output pixel is exactly a pixel of the whole conversion (with its own
// pair's chroma) at most about half an output pixel beside the one under its centre, give or
// take the rounding of the centre's row and column.
TEST(ConverterScaledOnly, PackedFormatsShowTheSourcePixelBesideEachOutputPixel) {
    for (const bool uyvy : {false, true}) {
        SCOPED_TRACE(uyvy ? "UYVY" : "YUYV");
        const Source source = yuyvSource(uyvy);
        const Picture full = wholeConversion(source);
        FrameConverter converter;
        for (const auto& size : kSizes) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
            Picture small(size.width, size.height);
            ASSERT_EQ(converter.convertScaledOnly(source.format, source.bytes.data(), source.bytes.size(), source.stride,
                                                  kWidth, kHeight, small.copy()),
                      Result::Converted);
            const int across = std::max(2, (kWidth + size.width - 1) / size.width / 2 + 1);
            int strays = 0;
            for (int y = 0; y < size.height; ++y) {
                const int cy = (2 * y + 1) * kHeight / (2 * size.height);
                for (int x = 0; x < size.width; ++x) {
                    const int cx = (2 * x + 1) * kWidth / (2 * size.width);
                    bool found = false;
                    for (int sy = std::max(0, cy - 1); sy <= std::min(kHeight - 1, cy + 1) && !found; ++sy)
                        for (int sx = std::max(0, cx - across); sx <= std::min(kWidth - 1, cx + across) && !found; ++sx)
                            found = std::memcmp(small.at(x, y), full.at(sx, sy), 4) == 0;
                    if (!found) ++strays;
                }
            }
            EXPECT_EQ(strays, 0);
            if (size.width >= 81) {
                EXPECT_EQ(numberOf(small), int(kFrameNumber));  // the band's cells stay apart
            }
            // Nothing is written past the picture's rows.
            EXPECT_EQ(small.pixels[std::size_t(small.width) * 4], 0xCD);
        }
    }
}

// A JPEG decoded at a DCT scale and scaled the rest of the way: close to the whole frame
// averaged down to the same size, and the frame number still reads back.
TEST(ConverterScaledOnly, JpegDecodedSmallLooksLikeTheWholeFrameAveragedDown) {
    for (const auto subsampling : {platform::JpegSubsampling::Chroma420, platform::JpegSubsampling::Chroma444}) {
        SCOPED_TRACE(subsampling == platform::JpegSubsampling::Chroma420 ? "4:2:0" : "4:4:4");
        const Source source = jpegSource(subsampling);
        const Picture full = wholeConversion(source);
        FrameConverter converter;
        for (const auto& size : kSizes) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
            Picture small(size.width, size.height);
            ASSERT_EQ(converter.convertScaledOnly(source.format, source.bytes.data(), source.bytes.size(), 0, kWidth,
                                                  kHeight, small.copy()),
                      Result::Converted);
            Picture expected(size.width, size.height);
            libyuv::ARGBScale(full.pixels.data(), full.stride, kWidth, kHeight, expected.pixels.data(), expected.stride,
                              size.width, size.height, libyuv::kFilterBox);
            long total = 0;
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    for (int c = 0; c < 3; ++c) total += std::abs(int(small.at(x, y)[c]) - int(expected.at(x, y)[c]));
            const double meanDifference = double(total) / (double(size.width) * size.height * 3);
            // Averaging and picking differ at sharp edges only; a shifted, mirrored or
            // wrongly coloured picture differs everywhere. Far smaller than the frame, the
            // ramp's sharp wrap-around is aliased differently by the two, so only the
            // larger pictures are compared.
            if (size.width >= 200) {
                EXPECT_LT(meanDifference, 8.0);
            }
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) ASSERT_EQ(small.at(x, y)[3], 255) << x << "," << y;
            if (size.width >= 81) {
                EXPECT_EQ(numberOf(small), int(kFrameNumber));
            }
        }
    }
}

TEST(ConverterScaledOnly, RefusesWhatItCannotMakeSmallAndFlagsDamagedFrames) {
    const Source yuyv = yuyvSource(false);
    const Source jpeg = jpegSource(platform::JpegSubsampling::Chroma420);
    Source truncatedJpeg = jpeg;
    truncatedJpeg.bytes.resize(truncatedJpeg.bytes.size() / 2);
    Source shortYuyv = yuyv;
    shortYuyv.bytes.resize(shortYuyv.bytes.size() - std::size_t(shortYuyv.stride));
    Source nv12{V4L2_PIX_FMT_NV12, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 3 / 2, 128), kWidth};
    const struct {
        const char* name;
        const Source& source;
        int frameWidth, frameHeight, width, height;
        Result expected;
    } cases[] = {
        {"NV12 has no small path", nv12, kWidth, kHeight, 320, 240, Result::Unsupported},
        {"as wide as the frame", yuyv, kWidth, kHeight, kWidth, 240, Result::Unsupported},
        {"as high as the frame", jpeg, kWidth, kHeight, 320, kHeight, Result::Unsupported},
        {"empty picture", yuyv, kWidth, kHeight, 0, 0, Result::Unsupported},
        {"YUYV data short of its last row", shortYuyv, kWidth, kHeight, 320, 240, Result::Corrupt},
        {"JPEG cut in half", truncatedJpeg, kWidth, kHeight, 320, 240, Result::Corrupt},
        {"JPEG of another size than the stream's", jpeg, kWidth * 2, kHeight * 2, 320, 240, Result::Corrupt},
    };
    FrameConverter converter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture small(std::max(c.width, 1), std::max(c.height, 1));
        platform::ScaledCopy copy = small.copy();
        copy.width = c.width;
        copy.height = c.height;
        EXPECT_EQ(converter.convertScaledOnly(c.source.format, c.source.bytes.data(), c.source.bytes.size(),
                                              c.source.stride, c.frameWidth, c.frameHeight, copy),
                  c.expected);
    }
    // After all that, a sound frame still converts.
    Picture small(320, 240);
    EXPECT_EQ(converter.convertScaledOnly(jpeg.format, jpeg.bytes.data(), jpeg.bytes.size(), 0, kWidth, kHeight,
                                          small.copy()),
              Result::Converted);
    EXPECT_EQ(numberOf(small), int(kFrameNumber));
}

}  // namespace
