// The descriptor parser on descriptors built for each behaviour.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/usbcamera/ConfdescInvariants.h"
#include "tests/usbcamera/DescriptorBuilder.h"
#include "tests/usbcamera/ParseHelpers.h"
#include "usbcamera/confdesc.h"

namespace {

using Lines = std::vector<std::string>;
// Frame subtypes for uncompressed and MJPEG frames, taken from the builder so tests and fixtures
// agree.
constexpr std::uint8_t kYuvFrame = DescriptorBuilder::kUncompressedFrame;
constexpr std::uint8_t kMjpegFrame = DescriptorBuilder::kMjpegFrame;

// at() throws on a missing frame, so the test fails instead of reading past the vector.
const video_frame_t& frameAt(const video_format_t& format, std::size_t i) {
    return *format.frames.at(i).video_frame_t();
}

// Per format: its name ("-" for none) and its frame count, e.g. "YUV:3 MJPEG:2".
std::string formatSummary(const confdesc& d) {
    std::string out;
    // Walks positions from 0 until getAt gives null, so the summary covers only the entries before
    // the first null position.
    for (std::int32_t i = 0; d.getAt(i) != nullptr; ++i) {
        const video_format_t& f = *d.getAt(i);
        if (!out.empty()) out += ' ';
        out += f.name.value_or("-") + ":" + std::to_string(f.frames.size());
    }
    return out;
}

// The alternate setting of each stored streaming endpoint, in the order the parser kept them.
std::vector<int> endpointAlternates(const confdesc& d) {
    std::vector<int> out;
    for (const mydata& holder : d.stream_eps()) out.push_back(holder.stream_ep_t()->alternate);
    return out;
}

TEST(ConfdescTest, TypicalCameraGivesItsFormatsFramesEndpointsAndUnits) {
    const Parsed p = parseGuarded(DescriptorBuilder::typicalCamera().bytes());
    const confdesc& d = *p.desc;

    // An empty list means the parser printed nothing for a well-formed descriptor.
    EXPECT_EQ(p.lines, Lines{});
    EXPECT_EQ(d.vdc(), 0x0110);
    EXPECT_EQ(d.terminal_unit_id(), 1);
    EXPECT_EQ(d.input_terminal_controls(), 0x00200eu);
    EXPECT_EQ(d.processing_unit_id(), 2);
    EXPECT_EQ(d.processing_unit_controls(), 0x175b);
    EXPECT_FALSE(d.mIsSupportHandwareTrigger());

    ASSERT_EQ(d.num_formats(), 2);
    EXPECT_EQ(formatSummary(d), "YUV:3 MJPEG:2");
    const video_format_t& yuv = *d.getAt(0);
    const video_format_t& mjpeg = *d.getAt(1);
    EXPECT_EQ(yuv.index, 1);
    EXPECT_EQ(yuv.bFormatIndex, 1);
    EXPECT_EQ(yuv.controls, 0x00);
    EXPECT_EQ(yuv.bBitsPerPixel, 16);
    ASSERT_TRUE(yuv.colour.has_value());
    EXPECT_EQ(*yuv.colour, (std::array<std::uint8_t, 3>{1, 1, 4}));
    EXPECT_EQ(mjpeg.index, 2);
    EXPECT_EQ(mjpeg.bFormatIndex, 2);
    EXPECT_EQ(mjpeg.controls, 0x04);
    EXPECT_EQ(mjpeg.bBitsPerPixel, 0);
    EXPECT_FALSE(mjpeg.colour.has_value());

    const struct {
        std::int32_t format;
        std::size_t frame;
        int index, width, height;
    } frames[] = {{0, 0, 1, 640, 480}, {0, 1, 2, 320, 240}, {0, 2, 3, 1280, 720},
                  {1, 0, 1, 1920, 1080}, {1, 1, 2, 1280, 720}};
    for (const auto& c : frames) {
        const video_frame_t& f = frameAt(*d.getAt(c.format), c.frame);
        EXPECT_EQ(f.bFrameIndex, c.index);
        EXPECT_EQ(f.wWidth, c.width);
        EXPECT_EQ(f.wHeight, c.height);
        // The builder gives each frame a buffer of 2 bytes per pixel: 640 x 480 gives 614400.
        EXPECT_EQ(f.dwMaxVideoFrameBufferSize, static_cast<std::uint32_t>(c.width * c.height * 2));
    }

    EXPECT_EQ(endpointAlternates(d), (std::vector<int>{1, 2, 3}));
    std::vector<int> packetSizes;
    for (const mydata& holder : d.stream_eps()) {
        EXPECT_EQ(holder.stream_ep_t()->address, 0x81);
        packetSizes.push_back(holder.stream_ep_t()->wMaxPacketSize);
    }
    EXPECT_EQ(packetSizes, (std::vector<int>{128, 256, 512}));

    // Negative, one-past-the-end and INT32_MIN positions all give null instead of indexing.
    EXPECT_EQ(d.getAt(-1), nullptr);
    EXPECT_EQ(d.getAt(2), nullptr);
    EXPECT_EQ(d.getAt(INT32_MIN), nullptr);
}

TEST(ConfdescTest, DiscreteAndContinuousFrameIntervals) {
    const auto bytes = DescriptorBuilder()
                           .config()
                           .videoStreaming(1, 0)
                           .inputHeader(1, 0)
                           .uncompressedFormat(1, 2)
                           .frame(kYuvFrame, 1, 640, 480, {333333, 500000, 1000000})
                           .continuousFrame(kYuvFrame, 2, 1280, 720, 333333, 2000000, 166666)
                           .bytes();
    const Parsed p = parseGuarded(bytes);
    ASSERT_EQ(p.desc->num_formats(), 1);
    const video_format_t& format = *p.desc->getAt(0);
    ASSERT_EQ(format.frames.size(), 2u);

    const video_frame_t& discrete = frameAt(format, 0);
    // For a discrete frame the type byte equals the number of intervals, here 3. Min, max and step
    // stay 0 because only the list is filled.
    EXPECT_EQ(discrete.bFrameIntervalType, 3);
    EXPECT_EQ(discrete.intervals, (std::vector<std::uint32_t>{333333, 500000, 1000000}));
    EXPECT_EQ(discrete.dwDefaultFrameInterval, 333333u);
    EXPECT_EQ(discrete.dwMinFrameInterval, 0u);
    EXPECT_EQ(discrete.dwMaxFrameInterval, 0u);
    EXPECT_EQ(discrete.dwFrameIntervalStep, 0u);

    const video_frame_t& continuous = frameAt(format, 1);
    // Type 0 marks a continuous frame: no list, only min, max and step.
    EXPECT_EQ(continuous.bFrameIntervalType, 0);
    EXPECT_FALSE(continuous.intervals.has_value());
    EXPECT_EQ(continuous.dwMinFrameInterval, 333333u);
    EXPECT_EQ(continuous.dwMaxFrameInterval, 2000000u);
    EXPECT_EQ(continuous.dwFrameIntervalStep, 166666u);
    EXPECT_EQ(continuous.wWidth, 1280);
    EXPECT_EQ(continuous.wHeight, 720);
    // Width x height x 16 bits x 30 frames per second: 1280 x 720 x 16 x 30 = 442368000, which
    // fits in 32 bits.
    EXPECT_EQ(continuous.dwMaxBitRate, 1280u * 720 * 16 * 30);
}

// Against packet sizes 128, 256 and 512 the rule is size + 64 strictly below wMaxPacketSize: 63 +
// 64 = 127 gives 1, 64 + 64 = 128 gives 2, and 448 + 64 = 512 fits none, so 255. 0xFFFFFFC0 + 64
// would wrap to 0 in 32 bits, and the 255 expected there shows that no wrap lets a huge size pick
// the smallest endpoint.
TEST(ConfdescTest, AlternateForSizePicksFirstEndpointAboveSizePlus64) {
    // Endpoints of 128, 256 and 512 bytes on alternates 1, 2 and 3.
    const Parsed p = parseGuarded(DescriptorBuilder::typicalCamera().bytes());
    const struct {
        std::uint32_t size;
        int alternate;
    } cases[] = {{0, 1}, {63, 1}, {64, 2}, {200, 3}, {447, 3}, {448, 255}, {500, 255}, {0xFFFFFFC0u, 255},
                 {0xFFFFFFFFu, 255}};
    for (const auto& c : cases) EXPECT_EQ(p.desc->alternate_for_size(c.size), c.alternate) << "size " << c.size;

    // With no endpoints at all the answer is 255, the same as when none is large enough.
    confdesc empty;
    EXPECT_EQ(empty.alternate_for_size(0), 255);
}

// The header declares 2 formats, so indices 0, 3 and 255 all miss the list. The two frames and the
// colour descriptor after the bad format are dropped until format 2 appears and takes the 800 x
// 600 frame.
TEST(ConfdescTest, FormatIndexOutsideTheListDropsFramesUntilNextValidFormat) {
    for (std::uint8_t badIndex : {std::uint8_t{0}, std::uint8_t{3}, std::uint8_t{255}}) {
        SCOPED_TRACE(badIndex);
        const auto bytes = DescriptorBuilder()
                               .config()
                               .videoStreaming(1, 0)
                               .inputHeader(2, 0)
                               .uncompressedFormat(1, 1)
                               .frame(kYuvFrame, 1, 640, 480, {333333})
                               .mjpegFormat(badIndex, 2)
                               .frame(kMjpegFrame, 1, 1920, 1080, {333333})
                               .colour(9, 9, 9)
                               .frame(kMjpegFrame, 2, 1280, 720, {333333})
                               .mjpegFormat(2, 1)
                               .frame(kMjpegFrame, 1, 800, 600, {333333})
                               .bytes();
        const Parsed p = parseGuarded(bytes);
        // Only one line is printed, though two frames and a colour descriptor follow the bad
        // format.
        EXPECT_EQ(p.lines, Lines{"Unexpected format!"});
        EXPECT_EQ(formatSummary(*p.desc), "YUV:1 MJPEG:1");
        EXPECT_EQ(frameAt(*p.desc->getAt(1), 0).wWidth, 800);
        // The dropped colour descriptor is not attached to the YUV format that precedes it either.
        EXPECT_FALSE(p.desc->getAt(0)->colour.has_value());
        EXPECT_FALSE(p.desc->getAt(1)->colour.has_value());
    }
}

TEST(ConfdescTest, FrameOrColourBeforeAnyInputHeaderEndsOnlyThatInterface) {
    const std::vector<std::uint8_t> frame = DescriptorBuilder().frame(kYuvFrame, 1, 160, 120, {333333}).bytes();
    const std::vector<std::uint8_t> colour = DescriptorBuilder().colour(1, 1, 4).bytes();
    for (const auto& early : {frame, colour}) {
        SCOPED_TRACE(early.size());
        // Interface 1 begins with the early descriptor; what follows it in the same interface
        // is never looked at. Interface 2 is parsed as usual.
        const auto bytes = DescriptorBuilder()
                               .config()
                               .videoStreaming(1, 0)
                               .raw(early)
                               .inputHeader(1, 1)
                               .uncompressedFormat(1, 1)
                               .frame(kYuvFrame, 1, 640, 480, {333333})
                               .videoStreaming(1, 1, 1)
                               .isoIn(1024)
                               .videoStreaming(2, 0)
                               .inputHeader(1, 0)
                               .mjpegFormat(1, 1)
                               .frame(kMjpegFrame, 1, 1280, 720, {333333})
                               .videoStreaming(2, 1, 1)
                               .isoIn(2048)
                               .bytes();
        const Parsed p = parseGuarded(bytes);
        EXPECT_EQ(p.lines, Lines{});
        EXPECT_EQ(formatSummary(*p.desc), "MJPEG:1");
        // The first interface's header, which asked for a trigger, is never read, so the trigger
        // stays off.
        EXPECT_FALSE(p.desc->mIsSupportHandwareTrigger());
        // Both endpoints are kept because each sits in its own alternate-setting interface after
        // the early descriptor's interface has ended.
        EXPECT_EQ(endpointAlternates(*p.desc), (std::vector<int>{1, 1}));

        confdesc direct;
        // Skips the 9-byte configuration descriptor, so the span starts at the first streaming
        // interface, whose parse gives 0 consumed bytes.
        const std::size_t interfaceStart = 9;
        EXPECT_EQ(direct.parse_videostream(std::span(bytes).subspan(interfaceStart),
                                           static_cast<std::uint16_t>(bytes.size() - interfaceStart), 0),
                  0);
    }
}

TEST(ConfdescTest, FormatBeforeInputHeaderIsPassedOverWithALine) {
    const auto bytes = DescriptorBuilder()
                           .config()
                           .videoStreaming(1, 0)
                           .mjpegFormat(1, 1)
                           .inputHeader(1, 0)
                           .uncompressedFormat(1, 1)
                           .frame(kYuvFrame, 1, 640, 480, {333333})
                           .bytes();
    const Parsed p = parseGuarded(bytes);
    // The MJPEG format seen before any header is dropped, and the YUV format after the header is
    // parsed as usual.
    EXPECT_EQ(p.lines, Lines{"ARGH! SHOULD not happen"});
    EXPECT_EQ(formatSummary(*p.desc), "YUV:1");
}

TEST(ConfdescTest, SecondInputHeaderAppendsFormatsAndDecidesTrigger) {
    const struct {
        std::uint8_t first, second;
        bool expected;
    } cases[] = {{1, 0, false}, {0, 1, true}, {1, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.first) << "," << int(c.second));
        // Format descriptors address the whole list: the second interface's format 1 fills
        // the first entry again, and the entry its header appended stays without a name.
        const auto bytes = DescriptorBuilder()
                               .config()
                               .videoStreaming(1, 0)
                               .inputHeader(1, c.first)
                               .uncompressedFormat(1, 1)
                               .frame(kYuvFrame, 1, 640, 480, {333333})
                               .videoStreaming(2, 0)
                               .inputHeader(1, c.second)
                               .mjpegFormat(1, 1)
                               .frame(kMjpegFrame, 1, 1280, 720, {333333})
                               .bytes();
        const Parsed p = parseGuarded(bytes);
        EXPECT_EQ(p.lines, Lines{"ARGH! This should not happen"});
        EXPECT_EQ(p.desc->mIsSupportHandwareTrigger(), c.expected);
        // Entry 0 ends with the MJPEG name and both frames, the YUV one kept from before. Entry 1,
        // appended by the second header, has no name and no frames.
        EXPECT_EQ(formatSummary(*p.desc), "MJPEG:2 -:0");
        // The index of the appended entry is counted within its own header, so it is 1 and not 2.
        EXPECT_EQ(p.desc->getAt(1)->index, 1);
    }
}

// Headers of 200 and 100 formats give 300 in all: counted_formats keeps 300, while num_formats
// gives 300 % 256 = 44.
TEST(ConfdescTest, FormatCountIsModulo256AndOnlyNameableFormatsAreKept) {
    const auto bytes = DescriptorBuilder()
                           .config()
                           .videoStreaming(1, 0)
                           .inputHeader(200, 0)
                           .videoStreaming(2, 0)
                           .inputHeader(100, 0)
                           .mjpegFormat(44, 0)  // 300 formats: a byte-sized count would read 44
                           .mjpegFormat(255, 1)
                           .frame(kMjpegFrame, 1, 800, 600, {333333})
                           .bytes();
    const Parsed p = parseGuarded(bytes);
    EXPECT_EQ(p.desc->num_formats(), 300 % 256);
    EXPECT_EQ(p.desc->counted_formats(), 300u);
    // Format index 44 lands at position 43, so format indices count from 1.
    EXPECT_EQ(p.desc->getAt(43)->name, std::optional<std::string>("MJPEG"));
    // Position 255 is the last a format descriptor can name; it is kept and filled.
    ASSERT_NE(p.desc->getAt(254), nullptr);
    // Position 254 lies in the second header's range: 255 - 200 = 55 is its index within that
    // header.
    EXPECT_EQ(p.desc->getAt(254)->index, 55);
    EXPECT_EQ(p.desc->getAt(254)->frames.size(), 1u);
    // Positions 255 to 299 cannot be named by a one-byte format index, so they are not kept.
    EXPECT_EQ(p.desc->getAt(255), nullptr);
    EXPECT_EQ(p.desc->getAt(299), nullptr);
}

TEST(ConfdescTest, ThousandsOfFullInputHeadersKeepOnlyNameableFormatsAndPrintOneLine) {
    // As many 13-byte input headers of 255 formats each (bControlSize 0) as 64 KiB hold,
    // then one real format and frame.
    DescriptorBuilder builder;
    builder.config().videoStreaming(1, 0);
    std::size_t headers = 0;
    // Leaves room for one more 13-byte header plus the 11-byte format and the 30-byte one-interval
    // frame added below, so the whole stays within a 16-bit length.
    while (builder.size() + 13 + 11 + 30 <= 0xFFFF) {
        // Byte 3 is the format count (255) and byte 12, the control size, is 0, so each header
        // carries no per-format control bytes.
        builder.raw({13, 0x24, 1, 255, 0, 0, 0x81, 0, 0, 0, 0, 0, 0});
        ++headers;
    }
    builder.mjpegFormat(7, 1).frame(kMjpegFrame, 1, 1920, 1080, {333333});
    const Parsed p = parseGuarded(builder.bytes());
    // 0xFFFF / 13 is about 5040, so more than 5000 headers fit.
    ASSERT_GT(headers, 5000u);
    EXPECT_EQ(p.lines, Lines{"ARGH! This should not happen"});
    // More than 5000 x 255 = 1275000 formats are counted, well beyond what 16 bits hold, while
    // storage stays at 255 entries.
    EXPECT_EQ(p.desc->counted_formats(), headers * 255);
    EXPECT_EQ(p.desc->num_formats(), (headers * 255) % 256);
    EXPECT_EQ(p.desc->getAt(6)->name, std::optional<std::string>("MJPEG"));
    EXPECT_EQ(p.desc->getAt(6)->frames.size(), 1u);
    EXPECT_NE(p.desc->getAt(254), nullptr);
    EXPECT_EQ(p.desc->getAt(255), nullptr);
    // The shared invariant helper must also accept this extreme shape.
    EXPECT_EQ(brokenInvariant(*p.desc), "");
}

// The raw 0x24 header appears inside an interface of class 14, subclass 3. It is reported once and
// skipped, and the video-control header after it is still read.
TEST(ConfdescTest, UnexpectedSubclassIsReportedAndTheWalkGoesOn) {
    const auto bytes = DescriptorBuilder()
                           .config()
                           .interface(0, 0, 14, 3)
                           .raw({5, 0x24, 1, 0x10, 0x01})  // looks like a header; not in a control interface
                           .videoControl(1)
                           .vcHeader(0x0150)
                           .videoStreaming(2, 0)
                           .inputHeader(1, 0)
                           .mjpegFormat(1, 1)
                           .frame(kMjpegFrame, 1, 640, 480, {333333})
                           .bytes();
    const Parsed p = parseGuarded(bytes);
    EXPECT_EQ(p.lines, Lines{"unexpected sub-class"});
    EXPECT_EQ(p.desc->vdc(), 0x0150);
    EXPECT_EQ(formatSummary(*p.desc), "MJPEG:1");
}

// Only the isochronous IN endpoint 0x84 of the video-streaming interface counts. The isochronous
// IN endpoint 0x85 of the audio interface that follows is dropped, and vdc stays 0 because the
// audio header is not taken as a video-control header.
TEST(ConfdescTest, OtherClassesAndEndpointsArePassedOver) {
    // An audio interface whose class-specific descriptors share the 0x24 type, an isochronous
    // OUT endpoint, a bulk IN endpoint and an interrupt IN endpoint: none of them counts.
    const auto bytes = DescriptorBuilder()
                           .config()
                           .interface(0, 0, 1, 1)
                           .raw({9, 0x24, 1, 0x00, 0x01, 9, 0, 1, 1})
                           .videoStreaming(1, 0)
                           .inputHeader(1, 0)
                           .mjpegFormat(1, 1)
                           .frame(kMjpegFrame, 1, 640, 480, {333333})
                           .videoStreaming(1, 1, 4)
                           .endpoint(0x01, 0x05, 900)
                           .endpoint(0x82, 0x02, 512)
                           .endpoint(0x83, 0x03, 16)
                           .endpoint(0x84, 0x05, 1024)
                           .interface(2, 1, 1, 2, 1)
                           .endpoint(0x85, 0x05, 192)
                           .bytes();
    const Parsed p = parseGuarded(bytes);
    EXPECT_EQ(p.desc->vdc(), 0);
    EXPECT_EQ(formatSummary(*p.desc), "MJPEG:1");
    ASSERT_EQ(p.desc->stream_eps().size(), 1u);
    EXPECT_EQ(p.desc->stream_eps()[0].stream_ep_t()->address, 0x84);
}

// Formats and endpoints of the typical camera that survive when its bytes are cut short.
struct Survivors {
    std::string formats;
    std::vector<int> alternates;
};

TEST(ConfdescTest, BrokenOrShortLengthsEndTheWalkKeepingWhatWasFound) {
    const std::vector<std::uint8_t> full = DescriptorBuilder::typicalCamera().bytes();
    const auto total = static_cast<std::uint16_t>(full.size());
    // The MJPEG format and its two frames (11 + 30 + 34 bytes) lie just before the three alternate
    // settings (9 + 7 bytes each).
    std::vector<std::uint8_t> head = full;
    // From the end: 3 alternates of 9 + 7 bytes (48), then frames of 30 + 34 bytes (64), then the
    // 11-byte format, so mjpegAt = size - 123.
    const std::size_t mjpegAt = full.size() - 3 * (9 + 7) - (30 + 34) - 11;
    ASSERT_EQ(full[mjpegAt + 2], 6);  // VS_FORMAT_MJPEG
    // head holds everything before the MJPEG format; yuvOnly cases stop walking there.
    head.resize(mjpegAt);

    // Puts tail between head and the original MJPEG part, so the damage sits right where the MJPEG
    // format would start.
    auto withTail = [&](std::vector<std::uint8_t> tail) {
        std::vector<std::uint8_t> b = head;
        b.insert(b.end(), tail.begin(), tail.end());
        b.insert(b.end(), full.begin() + static_cast<std::ptrdiff_t>(mjpegAt), full.end());
        return b;
    };
    auto plus = [](std::vector<std::uint8_t> b, std::vector<std::uint8_t> tail) {
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };

    const Survivors all{"YUV:3 MJPEG:2", {1, 2, 3}};
    const Survivors yuvOnly{"YUV:3 -:0", {}};
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint16_t length;
        Survivors expected;
    } cases[] = {
        {"declared length runs 2 bytes past the last descriptor", full, static_cast<std::uint16_t>(total + 2), all},
        {"2 trailing bytes inside the declared length", plus(full, {9, 4}), static_cast<std::uint16_t>(total + 2), all},
        {"declared length far beyond the bytes held", full, 0xFFFF, all},
        {"declared length shorter than the bytes", full, static_cast<std::uint16_t>(mjpegAt), yuvOnly},
        {"bytes held end inside a descriptor", std::vector<std::uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(mjpegAt) + 5), total, yuvOnly},
        {"zero bLength in the middle", withTail({0, 0x24, 6, 2}), static_cast<std::uint16_t>(total + 4), yuvOnly},
        {"bLength running past the end", plus(head, {200, 0x24, 6, 2, 2}), static_cast<std::uint16_t>(mjpegAt + 5), yuvOnly},
        {"nothing held", {}, total, {"", {}}},
        {"declared length 0", full, 0, {"", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parseGuarded(c.bytes, c.length);
        // None of these truncations prints a line; they end the walk quietly.
        EXPECT_EQ(p.lines, Lines{});
        EXPECT_EQ(formatSummary(*p.desc), c.expected.formats);
        EXPECT_EQ(endpointAlternates(*p.desc), c.expected.alternates);
    }
}

// The fixed part of a frame is 26 bytes. A discrete frame with 3 intervals needs 26 + 12 = 38
// bytes but declares 30, and a continuous one also needs 38 but declares 34, so each frame is
// dropped and YUV keeps 0 frames.
TEST(ConfdescTest, NoFieldIsReadPastItsDescriptor) {
    // Each case ends the bytes with a descriptor too short for some field, so reading that
    // field would touch the guard page behind the bytes.
    auto streaming = [] {
        DescriptorBuilder b;
        b.config().videoStreaming(1, 0).inputHeader(1, 0).uncompressedFormat(1, 1);
        return b;
    };
    auto control = [] {
        DescriptorBuilder b;
        b.config().videoControl(0).vcHeader(0x0100);
        return b;
    };
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::function<void(const confdesc&)> check;
    } cases[] = {
        {"discrete frame missing its last interval",
         streaming().raw({30, 0x24, 5, 1, 0, 0x80, 2, 0xe0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3, 4}).bytes(),
         [](const confdesc& d) { EXPECT_EQ(formatSummary(d), "YUV:0"); }},
        {"continuous frame missing its step",
         streaming().raw({34, 0x24, 5, 1, 0, 0x80, 2, 0xe0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          1, 2, 3, 4, 5, 6, 7, 8}).bytes(),
         [](const confdesc& d) { EXPECT_EQ(formatSummary(d), "YUV:0"); }},
        {"frame shorter than its fixed part", streaming().raw({25, 0x24, 5, 1}).raw(std::vector<std::uint8_t>(21, 0)).bytes(),
         [](const confdesc& d) { EXPECT_EQ(formatSummary(d), "YUV:0"); }},
        {"uncompressed format without bits per pixel",
         DescriptorBuilder().config().videoStreaming(1, 0).inputHeader(1, 0).raw({21, 0x24, 4, 1, 1}).raw(std::vector<std::uint8_t>(16, 0xee)).bytes(),
         [](const confdesc& d) {
             EXPECT_EQ(formatSummary(d), "YUV:0");
             // The uncompressed format declares 21 bytes, so bits per pixel is left at 0 instead
             // of being read from beyond.
             EXPECT_EQ(d.getAt(0)->bBitsPerPixel, 0);
         }},
        {"format without an index", DescriptorBuilder().config().videoStreaming(1, 0).inputHeader(1, 0).raw({3, 0x24, 6}).bytes(),
         [](const confdesc& d) { EXPECT_EQ(formatSummary(d), "-:0"); }},
        {"colour matching cut short", streaming().raw({5, 0x24, 13, 1, 1}).bytes(),
         [](const confdesc& d) { EXPECT_FALSE(d.getAt(0)->colour.has_value()); }},
        {"input header without its fixed part", DescriptorBuilder().config().videoStreaming(1, 0).raw({12, 0x24, 1, 5, 0, 0, 0x81, 0, 0, 0, 1, 0}).bytes(),
         [](const confdesc& d) {
             // Twelve bytes cannot hold the 13-byte fixed part of an input header, so no formats
             // are created and the trigger byte is not read.
             EXPECT_EQ(d.num_formats(), 0);
             EXPECT_FALSE(d.mIsSupportHandwareTrigger());
         }},
        {"input header with fewer control bytes than formats",
         DescriptorBuilder().config().videoStreaming(1, 0).raw({15, 0x24, 1, 4, 0, 0, 0x81, 0, 0, 0, 1, 0, 1, 0x11, 0x22}).bytes(),
         [](const confdesc& d) {
             // Four formats with 1 control byte each would need 17 bytes, but only 2 control bytes
             // are held: format 2 gets 0x22, and format 4 gets 0. The trigger comes from byte 10,
             // which is 1.
             ASSERT_EQ(d.num_formats(), 4);
             EXPECT_EQ(d.getAt(1)->controls, 0x22);
             EXPECT_EQ(d.getAt(3)->controls, 0);
             EXPECT_TRUE(d.mIsSupportHandwareTrigger());
         }},
        {"endpoint without wMaxPacketSize", DescriptorBuilder().config().videoStreaming(1, 1, 1).raw({5, 5, 0x81, 5, 0x00}).bytes(),
         [](const confdesc& d) { EXPECT_TRUE(d.stream_eps().empty()); }},
        {"camera terminal with fewer control bytes than bControlSize",
         control().raw({17, 0x24, 2, 7, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0x0e, 0x20}).bytes(),
         [](const confdesc& d) {
             // bControlSize is 4, but the 17-byte descriptor holds only 2 control bytes, so the
             // controls read only those bytes: 0x0e, 0x20.
             EXPECT_EQ(d.terminal_unit_id(), 7);
             EXPECT_EQ(d.input_terminal_controls(), 0x200eu);
         }},
        {"input terminal that is not a camera", control().cameraTerminal(1, {0xff, 0xff}).raw({8, 0x24, 2, 4, 1, 4, 0, 0}).bytes(),
         [](const confdesc& d) {
             // The later non-camera terminal still sets the terminal id to 4 but resets the
             // controls the camera terminal had set to 0.
             EXPECT_EQ(d.terminal_unit_id(), 4);
             EXPECT_EQ(d.input_terminal_controls(), 0u);
         }},
        {"processing unit without controls", control().raw({9, 0x24, 5, 2, 1, 0, 0, 2, 0x7f}).bytes(),
         [](const confdesc& d) {
             // With a 2-byte control size the controls need bytes 8 and 9, but only 9 bytes are
             // held, so neither the id nor the controls are taken.
             EXPECT_EQ(d.processing_unit_id(), 0);
             EXPECT_EQ(d.processing_unit_controls(), 0);
         }},
        {"video-control header without bcdUVC", DescriptorBuilder().config().videoControl(0).raw({4, 0x24, 1, 0x10}).bytes(),
         [](const confdesc& d) { EXPECT_EQ(d.vdc(), 0); }},
        {"interface descriptor without its class", DescriptorBuilder().config().raw({6, 4, 0, 0, 0, 14}).bytes(),
         [](const confdesc& d) { EXPECT_EQ(d.num_formats(), 0); }},
        {"descriptors of one and two bytes", streaming().raw({1, 2, 0x24, 1, 0x24}).bytes(),
         [](const confdesc& d) { EXPECT_EQ(formatSummary(d), "YUV:0"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parseGuarded(c.bytes);
        c.check(*p.desc);
    }
}

TEST(ConfdescTest, SubParsersReportBytesConsumedUpToNextInterface) {
    const auto bytes = DescriptorBuilder()
                           .videoControl(0)
                           .vcHeader(0x0100)
                           .processingUnit(5, 0x0001)
                           .videoStreaming(1, 0)
                           .inputHeader(1, 0)
                           .mjpegFormat(1, 1)
                           .frame(kMjpegFrame, 1, 640, 480, {333333})
                           .raw({0xAA, 0xBB})  // fewer than 3 bytes left: never consumed
                           .bytes();
    confdesc d;
    const std::span<const std::uint8_t> all(bytes);
    const auto size = static_cast<std::uint16_t>(bytes.size());
    // Interface 9 + video-control header 13 + processing unit 11 = 33 bytes, ending where the
    // streaming interface starts.
    EXPECT_EQ(d.parse_videocontrol(all, size), 9 + 13 + 11);
    EXPECT_EQ(d.processing_unit_id(), 5);
    const std::uint16_t rest = static_cast<std::uint16_t>(size - 33);
    // Interface 9 + input header 14 (13 fixed + 1 control byte) + format 11 + frame 30 = 64. The
    // two trailing bytes are too few for a descriptor and are not counted.
    EXPECT_EQ(d.parse_videostream(all.subspan(33), rest, 0), 9 + 14 + 11 + 30);
    // A length that claims more than the span holds is cut to the span.
    confdesc fresh;
    // Cut to 20 bytes, the 13-byte header after the 9-byte interface no longer fits, so only the
    // interface is consumed and bcdUVC is never read.
    EXPECT_EQ(fresh.parse_videocontrol(all.first(20), size), 9);
    EXPECT_EQ(fresh.vdc(), 0);
    // An interface descriptor that does not fit gives 0.
    EXPECT_EQ(d.parse_videostream(all.first(5), 5, 0), 0);
}

// A second initConfdesc on the same object must drop the formats, endpoints and vdc of the first
// parse. The trigger follows the new header.
TEST(ConfdescTest, ParsingAgainStartsAfresh) {
    confdesc d;
    const std::vector<std::uint8_t> typical = DescriptorBuilder::typicalCamera().bytes();
    d.initConfdesc(typical, static_cast<std::uint16_t>(typical.size()));
    const auto other = DescriptorBuilder().config().videoStreaming(1, 0).inputHeader(1, 1).mjpegFormat(1, 0).bytes();
    LogCapture capture;
    d.initConfdesc(other, static_cast<std::uint16_t>(other.size()));
    EXPECT_EQ(capture.lines(), Lines{});
    EXPECT_EQ(formatSummary(d), "MJPEG:0");
    EXPECT_TRUE(d.stream_eps().empty());
    EXPECT_EQ(d.vdc(), 0);
    EXPECT_TRUE(d.mIsSupportHandwareTrigger());
}

}  // namespace
