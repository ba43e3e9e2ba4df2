// The descriptor parser on five real cameras' configuration descriptors, checked against what a
// reference decoder reads from the same bytes (<name>.expected.json beside each <name>.bin).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/FixtureFiles.h"
#include "tests/usbcamera/MiniJson.h"
#include "tests/usbcamera/ParseHelpers.h"
#include "usbcamera/confdesc.h"

namespace {

namespace fs = std::filesystem;

// The fixture directory comes from the LUMETRA_UVC_DESCRIPTORS_DIR macro.
const fs::path kFixtureDir = LUMETRA_UVC_DESCRIPTORS_DIR;

std::vector<std::string> cameraNames() {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload turns a missing directory into an empty list instead of an
    // exception; HoldsEveryCameraWithItsExpectedResult reports that case.
    for (const auto& entry : fs::directory_iterator(kFixtureDir, ec))
        if (entry.path().extension() == ".bin") names.push_back(entry.path().stem().string());
    // Sorting keeps the order of test instances stable across runs.
    std::sort(names.begin(), names.end());
    return names;
}

using testsupport::readBytes;
using testsupport::readText;

// "1.10" is 0x0110.
std::uint16_t bcdFromText(const std::string& text) {
    // Both parts are read as hexadecimal, so "1.10" gives 0x01 << 8 | 0x10 = 0x0110. Without a
    // dot, npos + 1 wraps to 0, so "1" gives 0x0101.
    const auto dot = text.find('.');
    return static_cast<std::uint16_t>((std::stoi(text.substr(0, dot), nullptr, 16) << 8) |
                                      std::stoi(text.substr(dot + 1), nullptr, 16));
}

// Joins the first count bytes with the lowest byte first; [0x0e, 0x20, 0x00] with count 3 gives
// 0x00200e. Callers keep count at 4 or less, so shifts stay within 32 bits.
std::uint32_t littleEndian(const std::vector<Json>& bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < std::min(count, bytes.size()); ++i)
        value |= static_cast<std::uint32_t>(bytes[i].number()) << (8 * i);
    return value;
}

TEST(ConfdescCameraFolderTest, HoldsEveryCameraWithItsExpectedResult) {
    ASSERT_TRUE(fs::is_directory(kFixtureDir)) << "descriptor fixtures missing: " << kFixtureDir;
    const std::vector<std::string> names = cameraNames();
    ASSERT_FALSE(names.empty()) << "no .bin descriptors in " << kFixtureDir;
    for (const std::string& name : names)
        EXPECT_TRUE(fs::exists(kFixtureDir / (name + ".expected.json"))) << name;
}

class ConfdescCameraTest : public testing::TestWithParam<std::string> {};

TEST_P(ConfdescCameraTest, ParserFindsWhatTheDescriptorDeclares) {
    const std::vector<std::uint8_t> bytes = readBytes(kFixtureDir / (GetParam() + ".bin"));
    const Json expected = Json::parse(readText(kFixtureDir / (GetParam() + ".expected.json")));
    ASSERT_GE(bytes.size(), 9u);
    // The declared length comes from the descriptor's own bytes 2-3, just as the fuzzer takes it.
    const Parsed p = parseGuarded(bytes, declaredTotalLength(bytes));
    const confdesc& d = *p.desc;

    EXPECT_EQ(d.vdc(), bcdFromText(expected["bcdUVC"].text()));

    // The parser keeps the last terminal and unit it meets.
    const Json& terminal = expected["input_terminals"].items().back();
    EXPECT_EQ(d.terminal_unit_id(), terminal["bTerminalID"].number());
    EXPECT_EQ(d.input_terminal_controls(),
              littleEndian(terminal["bmControls"].items(), static_cast<std::size_t>(std::min<std::int64_t>(terminal["bControlSize"].number(), 4))));
    const Json& unit = expected["processing_units"].items().back();
    EXPECT_EQ(d.processing_unit_id(), unit["bUnitID"].number());
    // Only the first two bmControls bytes of the processing unit are compared.
    EXPECT_EQ(d.processing_unit_controls(), littleEndian(unit["bmControls_first2"].items(), 2));

    const std::vector<Json>& streams = expected["streaming_interfaces"].items();
    ASSERT_FALSE(streams.empty());
    // Trigger support is compared against the last streaming interface only.
    EXPECT_EQ(d.mIsSupportHandwareTrigger(), streams.back()["bTriggerSupport"].number() != 0);

    // Every input header appends its formats; each format descriptor fills the entry at its
    // bFormatIndex in the whole list.
    std::int64_t announced = 0;
    for (const Json& stream : streams) {
        announced += stream["bNumFormats"].number();
        for (const Json& format : stream["formats"].items()) {
            const std::int64_t formatIndex = format["bFormatIndex"].number();
            SCOPED_TRACE(testing::Message() << "interface " << stream["bInterfaceNumber"].number() << " format "
                                            << formatIndex);
            // getAt is zero-based, so bFormatIndex 1 is read as getAt(0).
            const video_format_t* parsed = d.getAt(static_cast<std::int32_t>(formatIndex - 1));
            ASSERT_NE(parsed, nullptr);
            EXPECT_EQ(parsed->name, format["name"].text());
            EXPECT_EQ(parsed->bFormatIndex, formatIndex);
            const std::vector<Json>& frames = format["frames"].items();
            // An ASSERT, because the loop below indexes parsed->frames[i] and needs the sizes to
            // match.
            ASSERT_EQ(parsed->frames.size(), frames.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "frame " << i);
                const video_frame_t& got = *parsed->frames[i].video_frame_t();
                const Json& want = frames[i];
                EXPECT_EQ(got.bFrameIndex, want["bFrameIndex"].number());
                EXPECT_EQ(got.wWidth, want["wWidth"].number());
                EXPECT_EQ(got.wHeight, want["wHeight"].number());
                EXPECT_EQ(got.bFrameIntervalType, want["bFrameIntervalType"].number());
                // Continuous frames (type 0) are checked by min, max and step and must hold no
                // interval list. Discrete frames must hold exactly the listed intervals.
                if (want["bFrameIntervalType"].number() == 0) {
                    EXPECT_EQ(got.dwMinFrameInterval, want["dwMinFrameInterval"].number());
                    EXPECT_EQ(got.dwMaxFrameInterval, want["dwMaxFrameInterval"].number());
                    EXPECT_EQ(got.dwFrameIntervalStep, want["dwFrameIntervalStep"].number());
                    EXPECT_FALSE(got.intervals.has_value());
                } else {
                    std::vector<std::uint32_t> intervals;
                    for (const Json& v : want["dwFrameInterval"].items())
                        intervals.push_back(static_cast<std::uint32_t>(v.number()));
                    EXPECT_EQ(got.intervals, intervals);
                }
            }
        }
    }
    // A count of 300 announced formats would leave num_formats at 44.
    EXPECT_EQ(d.num_formats(), announced % 256);
    // The entry just past the announced count must not exist.
    EXPECT_EQ(d.getAt(static_cast<std::int32_t>(announced)), nullptr);

    const std::vector<Json>& endpoints = expected["iso_in_endpoints"].items();
    ASSERT_EQ(d.stream_eps().size(), endpoints.size());
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "endpoint " << i);
        const stream_ep_t& got = *d.stream_eps()[i].stream_ep_t();
        EXPECT_EQ(got.alternate, endpoints[i]["bAlternateSetting"].number());
        // integer() accepts the "0x.." strings that the expected files may use for addresses and
        // sizes.
        EXPECT_EQ(got.address, endpoints[i]["bEndpointAddress"].integer());
        EXPECT_EQ(got.wMaxPacketSize, endpoints[i]["wMaxPacketSize"].integer());
    }

    // Each input header after the first is reported once; nothing else is.
    const std::vector<std::string> headerLines(streams.size() - 1, "ARGH! This should not happen");
    EXPECT_EQ(p.lines, headerLines);
}

// Test parameter names may hold only letters, digits and underscores, so "cam-01.v2" becomes
// "cam_01_v2".
std::string testNameOf(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

// One test instance is made per .bin file found in the fixture directory.
INSTANTIATE_TEST_SUITE_P(RealCameras, ConfdescCameraTest, testing::ValuesIn(cameraNames()), testNameOf);

}  // namespace
