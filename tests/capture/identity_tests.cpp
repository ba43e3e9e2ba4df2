// USB port paths to location IDs and unique IDs, the "0x%8x" reading, and the test picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/capture/Capture.h"
#include "platform/capture/UsbIdentity.h"
#include "platform/sim/SimulatedKernel.h"

namespace {

using platform::UsbIdentity;

// One row of the port table: the bus number and devpath fed in, the vendor and product IDs, and
// the unique and location IDs expected back.
struct PortCase {
    int bus;
    const char* devpath;
    std::uint16_t vid;
    std::uint16_t pid;
    const char* uniqueID;
    std::uint32_t locationID;
};

// The unique ID is "0x", seven hex digits of the port path, then the vendor and the product as
// four digits each; the location ID is those seven digits followed by the vendor's first hex
// digit. For bus 1, "1-2.3", vendor 0x046d: digits 0123000, unique ID "0x0123000" "046d" "0825",
// location 0x01230000. The bus takes two digits (300 clamps to ff), each port one digit (16 and 20
// clamp to f), and only five ports fit.
TEST(UsbIdentity, PortPathsPackIntoUniqueAndLocationIDs) {
    const PortCase cases[] = {
        {1, "1-2.3", 0x046d, 0x0825, "0x0123000046d0825", 0x01230000},
        {1, "2.3", 0x046d, 0x0825, "0x0123000046d0825", 0x01230000},  // sysfs form, no bus prefix
        {1, "1", 0xabcd, 0x0001, "0x0110000abcd0001", 0x0110000a},
        {12, "12-4", 0x1bcf, 0x2c99, "0x0c400001bcf2c99", 0x0c400001},
        {3, "3-1.2.3", 0x05a3, 0x9331, "0x031230005a39331", 0x03123000},
        {2, "2-1.2.3.4", 0x0c45, 0x6366, "0x02123400c456366", 0x02123400},
        {2, "2-1.2.3.4.5", 0x0c45, 0x6366, "0x0212345" "0c456366", 0x02123450},
        {2, "2-1.2.3.4.5.6", 0x0c45, 0x6366, "0x0212345" "0c456366", 0x02123450},  // sixth level dropped
        {1, "1-16", 0x8086, 0x0b07, "0x01f0000" "80860b07", 0x01f00008},        // port above 15 counts as 15
        {1, "1-3.20.2", 0x8086, 0x0b07, "0x013f200" "80860b07", 0x013f2008},
        {4, "0", 0x1d6b, 0x0002, "0x0400000" "1d6b0002", 0x04000001},           // a root hub: no ports
        {300, "1", 0x0001, 0x0002, "0xff10000" "00010002", 0xff100000},          // bus clamped to two digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.devpath);
        // The last member is left empty; the IDs depend only on bus, devpath, vendor and product.
        UsbIdentity identity{c.bus, c.devpath, c.vid, c.pid, {}};
        EXPECT_EQ(platform::usbUniqueID(identity), c.uniqueID);
        EXPECT_EQ(platform::usbLocationID(identity), c.locationID);
        // The location ID is what "0x%8x" reads from the unique ID.
        EXPECT_EQ(platform::locationIDFromUniqueID(platform::usbUniqueID(identity)), c.locationID);
        // The vendor ID stands at positions 9 to 12.
        char vendor[5];
        // Lowercase and zero-padded to four digits, as it must appear after "0x" and the seven
        // port digits.
        std::snprintf(vendor, sizeof vendor, "%04x", unsigned(c.vid));
        EXPECT_EQ(platform::usbUniqueID(identity).substr(9, 4), vendor);
    }
}

// The bus sits in bits 20 and up, and port k of the path in the nibble at 4*(5-k); for "3-2.3"
// that is 3<<20 | 2<<16 | 3<<12 = 0x323000. The sixth port lengthens the path but adds no digit.
// The location ID shifts the digits one nibble left and adds the vendor's top digit, 0x9 for
// 0x9abc.
TEST(UsbIdentity, BusNumbersOneToTwelveAtEveryDepth) {
    for (int bus = 1; bus <= 12; ++bus) {
        std::string devpath = std::to_string(bus) + "-";
        std::uint32_t expectedDigits = std::uint32_t(bus) << 20;
        for (int depth = 1; depth <= 6; ++depth) {
            devpath += (depth > 1 ? "." : "") + std::to_string(depth + 1);
            if (depth <= 5) expectedDigits |= std::uint32_t(depth + 1) << (4 * (5 - depth));
            SCOPED_TRACE(devpath);
            EXPECT_EQ(platform::portPathDigits(bus, devpath), expectedDigits);
            EXPECT_EQ(platform::usbLocationID(bus, devpath, 0x9abc), (expectedDigits << 4) | 0x9);
        }
    }
}

// Up to eight hex digits after a leading "0x" are read, in either case; every string with no hex
// digit there gets the same fixed fallback value.
TEST(UsbIdentity, LocationIDReadingFromUniqueIDs) {
    const struct {
        const char* uniqueID;
        std::uint32_t expected;
    } cases[] = {
        {"0x0102300046d0825", 0x01023000},
        {"0x1", 0x1},
        {"0xABCdef12", 0xabcdef12},
        {"0x12z", 0x12},           // reading stops at the first non-hex character
        {"0xz123", 0x3200000},     // no hex digit after 0x
        {"0x", 0x3200000},
        {"v4l2:platform:simcam", 0x3200000},
        {"", 0x3200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uniqueID);
        EXPECT_EQ(platform::locationIDFromUniqueID(c.uniqueID), c.expected);
    }
}

TEST(UsbIdentity, ReadsSysfsAndFindsTheUsbParent) {
    platform::sim::SimulatedKernel kernel;
    platform::sim::CameraSpec spec;
    spec.busnum = 3;
    spec.devpath = "3-1.4";
    spec.vid = 0x1bcf;
    spec.pid = 0x2c99;
    spec.formats = {platform::sim::SimFormat::yuyv({{160, 120}})};
    auto& camera = kernel.addCamera(spec);

    auto identity = platform::readUsbIdentity(camera.sysfsUsbDeviceFolder());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->busnum, 3);
    // The spec's "3-" bus prefix does not come back in the devpath read from sysfs.
    EXPECT_EQ(identity->devpath, "1.4");
    EXPECT_EQ(identity->idVendor, 0x1bcf);
    EXPECT_EQ(identity->idProduct, 0x2c99);
    // 3<<20 | 1<<16 | 4<<12 = 0x314000, shifted a nibble and joined with 1, the top digit of
    // vendor 0x1bcf, gives 0x03140001.
    EXPECT_EQ(platform::locationIDOfUsbDevice(camera.sysfsUsbDeviceFolder()), 0x03140001u);
    // The interface folder is not a USB device; its parent is.
    EXPECT_FALSE(platform::readUsbIdentity(camera.sysfsInterfaceFolder()));
    // The lookup starts at the video node's device link, which is the interface, and must land on
    // the USB device above it; it runs between install and uninstall of the simulated kernel.
    kernel.install();
    auto parent = platform::findUsbParent(kernel.sysfsRoot() + "/class/video4linux/video0/device");
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->idVendor, 0x1bcf);
    kernel.uninstall();

    // A malformed attribute makes the folder unreadable rather than guessed.
    std::ofstream(camera.sysfsUsbDeviceFolder() + "/idVendor") << "zz\n";
    EXPECT_FALSE(platform::readUsbIdentity(camera.sysfsUsbDeviceFolder()));
}

// Numbers up to 0xfffff are drawn into the picture and read back; a picture holding no number (all
// black, all white), one too small to hold it, or no buffer at all reads as -1.
TEST(TestPicture, FrameNumbersReadBack) {
    const int width = 160, height = 120;
    std::vector<std::uint8_t> bgra(width * height * 4);
    for (std::uint32_t number : {0u, 1u, 2u, 77u, 4095u, 0xfffffu}) {
        platform::sim::drawTestPictureBGRA(bgra.data(), width, height, width * 4, number);
        EXPECT_EQ(platform::sim::readFrameNumber(bgra.data(), width, height, width * 4), int(number));
    }
    std::fill(bgra.begin(), bgra.end(), 0);
    EXPECT_EQ(platform::sim::readFrameNumber(bgra.data(), width, height, width * 4), -1);
    std::fill(bgra.begin(), bgra.end(), 255);
    EXPECT_EQ(platform::sim::readFrameNumber(bgra.data(), width, height, width * 4), -1);
    EXPECT_EQ(platform::sim::readFrameNumber(bgra.data(), 32, 8, 32 * 4), -1);
    EXPECT_EQ(platform::sim::readFrameNumber(nullptr, width, height, width * 4), -1);
}

}  // namespace
