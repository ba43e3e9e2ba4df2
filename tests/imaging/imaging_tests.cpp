#include "platform/foundation/Files.h"
#include "platform/imaging/BgraImage.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/ScratchFiles.h"
#include "tests/support/StandardErrorCapture.h"
#include "platform/imaging/Jpeg.h"
#include "platform/imaging/MovieFrame.h"

#include "TestMovie.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

using TempDir = testsupport::ScratchFolder;


struct Bgra {
    int b, g, r;
};
constexpr Bgra kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlueColour{255, 0, 0}, kWhite{255, 255, 255};

// A frame of four flat quadrants: red, green / blue, white. Rows may carry padding.
BgraImage quadrants(int width, int height, int stride) {
    BgraImage image;
    image.width = width;
    image.height = height;
    image.stride = stride;
    image.bytes.assign(static_cast<std::size_t>(stride) * height, 0xAB);  // padding holds junk
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Bgra c = y < height / 2 ? (x < width / 2 ? kRed : kGreen) : (x < width / 2 ? kBlueColour : kWhite);
            std::uint8_t* p = image.row(y) + x * 4;
            p[0] = static_cast<std::uint8_t>(c.b);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.r);
            p[3] = 255;
        }
    }
    return image;
}

void expectColourNear(const BgraImage& image, int x, int y, Bgra c, int tolerance) {
    const std::uint8_t* p = image.row(y) + x * 4;
    EXPECT_NEAR(p[0], c.b, tolerance) << "blue at " << x << "," << y;
    EXPECT_NEAR(p[1], c.g, tolerance) << "green at " << x << "," << y;
    EXPECT_NEAR(p[2], c.r, tolerance) << "red at " << x << "," << y;
    EXPECT_EQ(p[3], 255) << "alpha at " << x << "," << y;
}

std::string encodeFlat(int width, int height) {
    BgraImage image = quadrants(width, height, width * 4);
    auto jpeg = encodeJpeg(image.bytes.data(), width, height, image.stride);
    return jpeg.value_or(std::string());
}

// The JPEG with an Exif segment that carries only an orientation tag, right after the start marker.
std::string withOrientation(const std::string& jpeg, int orientation, bool bigEndian) {
    std::string tiff = bigEndian ? std::string("MM\0\x2A\0\0\0\x08", 8) : std::string("II\x2A\0\x08\0\0\0", 8);
    auto u16 = [&](unsigned v) {
        return bigEndian ? std::string{char(v >> 8), char(v & 0xFF)} : std::string{char(v & 0xFF), char(v >> 8)};
    };
    std::string ifd = u16(1) + u16(0x0112) + u16(3) + (bigEndian ? std::string("\0\0\0\x01", 4)
                                                                   : std::string("\x01\0\0\0", 4)) +
                      u16(static_cast<unsigned>(orientation)) + u16(0) + std::string(4, '\0');
    std::string payload = std::string("Exif\0\0", 6) + tiff + ifd;
    std::size_t length = payload.size() + 2;
    std::string segment = std::string("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

}  // namespace

TEST(JpegEncode, RoundTripKeepsSizeAndChannelOrder) {
    struct Case {
        JpegSubsampling subsampling;
        int paddingBytes;
        int tolerance;
    };
    for (Case c : {Case{JpegSubsampling::Chroma444, 0, 3}, Case{JpegSubsampling::Chroma444, 24, 3},
                   Case{JpegSubsampling::Chroma420, 8, 12}}) {
        SCOPED_TRACE(c.paddingBytes);
        const int width = 64, height = 48;
        BgraImage frame = quadrants(width, height, width * 4 + c.paddingBytes);
        auto jpeg = encodeJpeg(frame.bytes.data(), width, height, frame.stride, c.subsampling);
        ASSERT_TRUE(jpeg.has_value());
        auto decoded = decodeJpeg(*jpeg);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, width);
        EXPECT_EQ(decoded->height, height);
        expectColourNear(*decoded, 8, 8, kRed, c.tolerance);
        expectColourNear(*decoded, 56, 8, kGreen, c.tolerance);
        expectColourNear(*decoded, 8, 40, kBlueColour, c.tolerance);
        expectColourNear(*decoded, 56, 40, kWhite, c.tolerance);
    }
}

TEST(JpegEncode, RefusesAnEmptyOrInconsistentFrame) {
    BgraImage frame = quadrants(8, 8, 32);
    EXPECT_FALSE(encodeJpeg(nullptr, 8, 8, 32));
    EXPECT_FALSE(encodeJpeg(frame.bytes.data(), 0, 8, 32));
    EXPECT_FALSE(encodeJpeg(frame.bytes.data(), 8, 8, 16));  // stride shorter than a row
}

TEST(JpegThumbnail, ChoosesTheSmallestReductionStillAtLeastTheWantedSize) {
    struct Case {
        int width, height, maxPixelSize, num, denom;
    };
    for (Case c : {Case{4000, 3000, 100, 1, 8}, Case{4000, 3000, 600, 1, 4}, Case{1920, 1080, 100, 1, 8},
                   Case{200, 150, 100, 1, 2}, Case{80, 60, 100, 1, 1}, Case{100, 100, 100, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " into " << c.maxPixelSize);
        JpegScale s = chooseJpegScale(c.width, c.height, c.maxPixelSize);
        EXPECT_EQ(s.num * c.denom, c.num * s.denom) << s.num << "/" << s.denom;
    }
}

TEST(JpegThumbnail, TwelveMegapixelPictureIsReducedInTheDecoderAndKeepsItsAspect) {
    for (auto [w, h, tw, th] : {std::tuple{4000, 3000, 100, 75}, std::tuple{3000, 4000, 75, 100}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        std::string jpeg = encodeFlat(w, h);
        ASSERT_FALSE(jpeg.empty());
        JpegScale used;
        auto thumb = jpegThumbnail(jpeg, 100, &used);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_EQ(used.num, 1);
        EXPECT_EQ(used.denom, 8);
        EXPECT_EQ(thumb->width, tw);
        EXPECT_EQ(thumb->height, th);
        // The quadrants survive the two reductions in their places.
        expectColourNear(*thumb, tw / 4, th / 4, kRed, 8);
        expectColourNear(*thumb, 3 * tw / 4, 3 * th / 4, kWhite, 8);
    }
}

TEST(JpegThumbnail, SmallPictureKeepsItsSize) {
    auto thumb = jpegThumbnail(encodeFlat(40, 30), 100);
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->width, 40);
    EXPECT_EQ(thumb->height, 30);
}

TEST(JpegThumbnail, ExifOrientationIsApplied) {
    std::string jpeg = encodeFlat(64, 32);
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        std::string turned = withOrientation(jpeg, 6, bigEndian);
        EXPECT_EQ(jpegOrientation(turned), 6);
        auto thumb = jpegThumbnail(turned, 100);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_EQ(thumb->width, 32);
        EXPECT_EQ(thumb->height, 64);
        // A quarter turn clockwise brings the lower-left (blue) quadrant to the top left.
        expectColourNear(*thumb, 8, 8, kBlueColour, 8);
        expectColourNear(*thumb, 24, 8, kRed, 8);
    }
    EXPECT_EQ(jpegOrientation(jpeg), 1);
    EXPECT_EQ(jpegOrientation(withOrientation(jpeg, 9, false)), 1);  // out of range reads as upright
}

TEST(JpegThumbnail, OrientationsMoveCornersWhereTheyBelong) {
    // A 3 x 2 picture whose pixels hold their own index in the blue byte.
    BgraImage image = BgraImage::allocate(3, 2);
    for (int i = 0; i < 6; ++i) image.bytes[static_cast<std::size_t>(i) * 4] = static_cast<std::uint8_t>(i);
    auto at = [](const BgraImage& im, int x, int y) { return im.row(y)[x * 4]; };
    struct Case {
        int orientation, width, height, topLeft, topRight;
    };
    for (Case c : {Case{1, 3, 2, 0, 2}, Case{2, 3, 2, 2, 0}, Case{3, 3, 2, 5, 3}, Case{4, 3, 2, 3, 5},
                   Case{5, 2, 3, 0, 3}, Case{6, 2, 3, 3, 0}, Case{7, 2, 3, 5, 2}, Case{8, 2, 3, 2, 5}}) {
        SCOPED_TRACE(c.orientation);
        BgraImage out = applyOrientation(image, c.orientation);
        ASSERT_EQ(out.width, c.width);
        ASSERT_EQ(out.height, c.height);
        EXPECT_EQ(at(out, 0, 0), c.topLeft);
        EXPECT_EQ(at(out, out.width - 1, 0), c.topRight);
    }
}

TEST(JpegThumbnail, BrokenDataGivesNoImage) {
    std::string jpeg = encodeFlat(320, 240);
    std::string corruptHeader = jpeg;
    corruptHeader[3] = '\x00';  // the first segment's marker and length no longer make sense
    std::string junk(4096, '\x5A');
    std::string badSegment = jpeg.substr(0, 2) + std::string("\xFF\xE1\x7F\xFF", 4);  // length past the end
    for (const std::string& bytes : {std::string(), junk, jpeg.substr(0, jpeg.size() / 2), corruptHeader, badSegment}) {
        SCOPED_TRACE(bytes.size());
        EXPECT_FALSE(decodeJpeg(bytes));
        EXPECT_FALSE(jpegThumbnail(bytes, 100));
        EXPECT_EQ(jpegOrientation(bytes), 1);
    }
    TempDir dir;
    EXPECT_FALSE(jpegThumbnailOfFile((dir.path / "missing.jpg").string(), 100));
    EXPECT_FALSE(jpegThumbnailOfFile(dir.path.string(), 100));  // a folder named like a photo
    EXPECT_TRUE(jpegThumbnailOfFile(dir.write("whole.jpg", jpeg), 100));
}

// A progressive picture reduced to an eighth is made of its DC coefficients alone, so only the
// scans that bring them are read: the file cut right after its first scan (the DC of every
// component, all but its lowest bit) gives the same thumbnail as the whole file. A picture read
// at any other reduction, or one that is not progressive, is read to its end: cut, it gives
// none.
TEST(JpegThumbnail, ProgressivePictureReducedToAnEighthReadsOnlyItsDcScans) {
    const auto progressive = [](int width, int height, int flags) {
        const BgraImage image = quadrants(width, height, width * 4);
        tjhandle handle = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        const int rc = tjCompress2(handle, image.bytes.data(), width, image.stride, height, TJPF_BGRA, &out, &size,
                                   TJSAMP_420, 90, flags);
        std::string jpeg = rc == 0 ? std::string(reinterpret_cast<const char*>(out), size) : std::string();
        tjFree(out);
        tjDestroy(handle);
        return jpeg;
    };
    // The bytes up to a little way into the second scan: a file cut off there, as one still
    // being written.
    const auto firstScanOnly = [](const std::string& jpeg) {
        const std::size_t first = jpeg.find("\xFF\xDA");
        const std::size_t second = first == std::string::npos ? first : jpeg.find("\xFF\xDA", first + 2);
        return second == std::string::npos ? std::string() : jpeg.substr(0, second + 20);
    };
    const std::string large = progressive(1600, 1200, TJFLAG_PROGRESSIVE);
    const std::string cut = firstScanOnly(large);
    ASSERT_FALSE(cut.empty());
    ASSERT_LT(cut.size(), large.size() / 2);
    JpegScale scale;
    const auto whole = jpegThumbnail(large, 100, &scale);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(scale.denom, 8 * scale.num);
    const auto fromDc = jpegThumbnail(cut, 100);
    ASSERT_TRUE(fromDc.has_value());
    ASSERT_EQ(fromDc->width, whole->width);
    ASSERT_EQ(fromDc->height, whole->height);
    for (auto [x, y, colour] : {std::tuple{20, 15, kRed}, std::tuple{80, 15, kGreen}, std::tuple{20, 60, kBlueColour},
                                std::tuple{80, 60, kWhite}}) {
        expectColourNear(*fromDc, x, y, colour, 8);
    }
    // Reduced by less than an eighth: every scan counts.
    EXPECT_TRUE(jpegThumbnail(progressive(400, 300, TJFLAG_PROGRESSIVE), 100));
    EXPECT_FALSE(jpegThumbnail(firstScanOnly(progressive(400, 300, TJFLAG_PROGRESSIVE)), 100));
    // Not progressive: the one scan is read to its end.
    const std::string baseline = progressive(1600, 1200, 0);
    EXPECT_FALSE(jpegThumbnail(baseline.substr(0, baseline.size() / 2), 100));
}

TEST(JpegThumbnail, FourInkPicturesGetAThumbnailInTheirColours) {
    struct Case {
        const char* what;
        std::uint8_t c, m, y, k;
        Bgra expected;
    };
    // Stored inverted: 255 is no ink, so full magenta and yellow with no cyan or black is red.
    for (Case c : {Case{"red", 255, 0, 0, 255, kRed}, Case{"white", 255, 255, 255, 255, kWhite},
                   Case{"blue", 0, 0, 255, 255, kBlueColour}}) {
        SCOPED_TRACE(c.what);
        const std::string jpeg = testsupport::cmykJpeg(400, 300, c.c, c.m, c.y, c.k);
        ASSERT_FALSE(jpeg.empty());
        auto thumb = jpegThumbnail(jpeg, 100);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_EQ(thumb->width, 100);
        EXPECT_EQ(thumb->height, 75);
        expectColourNear(*thumb, 50, 37, c.expected, 12);
        auto whole = decodeJpeg(jpeg);
        ASSERT_TRUE(whole.has_value());
        expectColourNear(*whole, 200, 150, c.expected, 12);
    }
}

TEST(JpegThumbnail, NamedPipesAreRefusedWithoutWaitingForAWriter) {
    // Nothing ever writes into these pipes: a reader that opened one would wait for good.
    TempDir dir;
    for (const char* name : {"pipe.jpg", "pipe.mov", "pipe.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir.path / name).string();
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        EXPECT_FALSE(jpegThumbnailOfFile(path, 100));
        EXPECT_FALSE(movieThumbnail(path, 100));
        EXPECT_FALSE(movieFrame(path));
    }
}

// Fitted in a box as the picture is shown: a picture stored on its side with an Exif
// orientation of 6 is as tall as the box, not as wide.
TEST(JpegThumbnail, OpenFileIsFittedInItsBoxAsShown) {
    TempDir dir;
    const std::string path = dir.write("turned.jpg", withOrientation(encodeFlat(640, 480), 6, false));
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    for (auto [boxWidth, boxHeight, width, height] : {std::tuple{300, 100, 75, 100}, std::tuple{100, 300, 100, 133}}) {
        auto thumbnail = jpegThumbnailOfOpenFile(file.get(), boxWidth, boxHeight);
        ASSERT_TRUE(thumbnail.has_value());
        EXPECT_EQ(thumbnail->width, width);
        EXPECT_EQ(thumbnail->height, height);
    }
}

TEST(Scaling, FitInsideKeepsAspectAndNeverEnlarges) {
    struct Case {
        int w, h, max, fw, fh;
    };
    for (Case c : {Case{1920, 1080, 100, 100, 56}, Case{1080, 1920, 100, 56, 100}, Case{50, 40, 100, 50, 40},
                   Case{1000, 1, 100, 100, 1}, Case{0, 10, 100, 0, 0}}) {
        PixelSize s = fitInside(c.w, c.h, c.max);
        EXPECT_EQ(s.width, c.fw) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.fh) << c.w << "x" << c.h;
    }
    for (Case c : {Case{1200, 800, 300, 150, 100}, Case{3000, 500, 300, 300, 50}, Case{200, 90, 300, 200, 90}}) {
        // The box is as wide as the first of the pair, and 100 high.
        PixelSize s = fitInsideBox(c.w, c.h, c.max, 100);
        EXPECT_EQ(s.width, c.fw) << c.w << "x" << c.h << " in a box";
        EXPECT_EQ(s.height, c.fh) << c.w << "x" << c.h << " in a box";
    }
    BgraImage big = quadrants(400, 200, 1600);
    BgraImage small = scaleToFit(big, 100);
    EXPECT_EQ(small.width, 100);
    EXPECT_EQ(small.height, 50);
    expectColourNear(small, 10, 10, kRed, 4);
}

TEST(MovieFrame, FirstPictureOfASmallMpeg4Movie) {
    TempDir dir;
    std::string path = (dir.path / "clip.mp4").string();
    ASSERT_TRUE(testing_movie::writeFlatMovie(path, 160, 120, 12));
    auto frame = movieFrame(path);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 160);
    EXPECT_EQ(frame->height, 120);
    const std::uint8_t* centre = frame->row(60) + 80 * 4;
    EXPECT_GT(centre[0], 200);  // blue
    EXPECT_LT(centre[2], 40);   // little red
    EXPECT_EQ(centre[3], 255);

    auto thumb = movieThumbnail(path, 100);
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->width, 100);
    EXPECT_EQ(thumb->height, 75);
}

TEST(MovieFrame, DamagedOrMissingMoviesGiveNoImage) {
    TempDir dir;
    std::string whole = (dir.path / "whole.mp4").string();
    ASSERT_TRUE(testing_movie::writeFlatMovie(whole, 160, 120, 30));
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 200u);
    for (auto [name, content] : {std::pair<std::string, std::string>{"half.mp4", bytes.substr(0, bytes.size() / 2)},
                                 {"head.mp4", bytes.substr(0, 64)},
                                 {"empty.mov", ""},
                                 {"junk.mov", std::string(10000, '\x11')}}) {
        SCOPED_TRACE(name);
        std::string path = dir.write(name, content);
        EXPECT_FALSE(movieFrame(path));
        EXPECT_FALSE(movieThumbnail(path, 100));
    }
    EXPECT_FALSE(movieFrame((dir.path / "missing.mp4").string()));
    EXPECT_FALSE(movieFrame(""));
}

// What FFmpeg says about a damaged movie goes to the system log, not to a terminal, naming the
// file it is about.
TEST(MovieFrame, FFmpegsComplaintNamesTheFileInTheLogOnly) {
    TempDir dir;
    const std::string whole = (dir.path / "whole.mp4").string();
    ASSERT_TRUE(testing_movie::writeFlatMovie(whole, 160, 120, 30));
    const std::optional<std::string> bytes = platform::readWholeFile(whole, 1 << 20);
    ASSERT_TRUE(bytes);
    // Its index comes last: the first half is a movie without one.
    const std::string cut = dir.write("cut\x1b[2J.mov", bytes->substr(0, bytes->size() / 2));
    testsupport::LogCapture log;
    std::string terminal;
    {
        testsupport::StandardErrorCapture err;
        EXPECT_FALSE(movieThumbnail(cut, 100));
        terminal = err.text();
    }
    EXPECT_EQ(terminal, "");
    EXPECT_EQ(log.count("FFmpeg: " + platform::escapeControlCharacters(cut) + ": "), log.count(""));
    EXPECT_TRUE(log.contains("moov atom not found"));
}
