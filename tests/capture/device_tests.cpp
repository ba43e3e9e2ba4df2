// The device list, formats, unique IDs and the configuration lock on the simulated kernel.
#include "CaptureTestSupport.h"

#include "platform/capture/UsbIdentity.h"

namespace {

using namespace capture_test;

// Runs on the SimulatedKernelTest fixture, so each test starts with an empty kernel and an empty
// log.
class DeviceListTest : public SimulatedKernelTest {};

TEST_F(DeviceListTest, ListsCaptureNodesInNodeOrderSkippingMetadataNodes) {
    auto& first = kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}, "1-2"));  // video0, meta video1
    kernel.addMetadataOnlyNode("Some Metadata");                                       // video2
    auto spec = smallCamera({SimFormat::yuyv({{160, 120}})}, "");
    spec.name = "Built-in Camera";
    auto& builtIn = kernel.addCamera(spec);  // video3, meta video4
    // Six more cameras without metadata nodes take the node numbers past ten, which the ordering
    // check below needs.
    for (int i = 0; i < 6; ++i) {
        auto more = smallCamera({SimFormat::yuyv({{160, 120}})}, ("2-" + std::to_string(i + 1)).c_str());
        more.withMetadataNode = false;
        kernel.addCamera(more);  // video5 .. video10
    }
    auto list = platform::devices();
    // Eight devices: the two named cameras and the six others. Neither the metadata-only node nor
    // the metadata nodes are listed.
    ASSERT_EQ(list.size(), 8u);
    std::vector<int> nodes;
    for (auto& device : list) nodes.push_back(device->nodeNumber());
    EXPECT_EQ(nodes, (std::vector<int>{0, 3, 5, 6, 7, 8, 9, 10}));  // video10 after video9, not after video1

    EXPECT_EQ(list[0]->localizedName(), "Test Camera");
    EXPECT_EQ(list[0]->devicePath(), first.devicePath());
    EXPECT_EQ(list[0]->uniqueID(), "0x0120000046d0825");
    EXPECT_EQ(list[0]->locationID(), platform::locationIDOfUsbDevice(first.sysfsUsbDeviceFolder()));
    EXPECT_EQ(list[1]->localizedName(), builtIn.spec().name);
    // rfind with position 0 tests for a prefix, so this checks that the built-in camera, which has
    // an empty devpath, gets an ID that does not start with "0x".
    EXPECT_NE(list[1]->uniqueID().rfind("0x", 0), 0u) << list[1]->uniqueID();
    EXPECT_EQ(list[1]->locationID(), 0x3200000u);
}

TEST_F(DeviceListTest, EmptyWithoutCamerasAndAfterUnplug) {
    EXPECT_TRUE(platform::devices().empty());
    auto& camera = kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}));
    EXPECT_EQ(platform::devices().size(), 1u);
    // Unplugging removes the camera from the next listing and replugging brings it back. Listing
    // leaves no file open on the kernel.
    camera.unplug();
    EXPECT_TRUE(platform::devices().empty());
    camera.replug();
    EXPECT_EQ(platform::devices().size(), 1u);
    EXPECT_EQ(kernel.openFileCount(), 0);
}

TEST_F(DeviceListTest, FormatsAreEveryPixelFormatTimesEveryFrameSize) {
    // Four pixel formats with 2, 1, 1 and 1 sizes give five entries, one per size, in driver
    // order. The V4L2_PIX_FMT_JPEG entry shows that a second JPEG code is also reported as
    // compressed.
    kernel.addCamera(smallCamera({SimFormat::mjpeg({{1280, 720}, {640, 480}}), SimFormat::yuyv({{640, 480}}),
                                  SimFormat::nv12({{320, 240}}),
                                  SimFormat{V4L2_PIX_FMT_JPEG, "JFIF JPEG", {{320, 240}}, std::nullopt}}));
    auto list = platform::devices();
    ASSERT_EQ(list.size(), 1u);
    const auto& formats = list[0]->formats();
    ASSERT_EQ(formats.size(), 5u);
    const struct {
        int width, height;
        const char* text;
        std::uint32_t code;
        bool compressed;
    } expected[] = {
        {1280, 720, "MJPG", 0x4D4A5047, true}, {640, 480, "MJPG", 0x4D4A5047, true},
        {640, 480, "YUYV", 0x59555956, false}, {320, 240, "NV12", 0x4E563132, false},
        {320, 240, "jpeg", 0x6A706567, true},
    };
    for (std::size_t i = 0; i < formats.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(formats[i].width, expected[i].width);
        EXPECT_EQ(formats[i].height, expected[i].height);
        EXPECT_EQ(formats[i].subtypeText, expected[i].text);
        EXPECT_EQ(formats[i].mediaSubType, expected[i].code);
        EXPECT_EQ(formats[i].isCompressed, expected[i].compressed);
    }
    EXPECT_EQ(platform::fourCharText(formats[0].mediaSubType), "MJPG");
}

// A driver that reports a range of sizes offers the usual sizes that fit it and its steps, never
// only its largest; no size whose frame exceeds 64 MB is offered.
TEST_F(DeviceListTest, SizeRangesOfferTheUsualSizesInsideThemAndNoHugeFrames) {
    using Sizes = std::vector<std::pair<int, int>>;
    // Only usual sizes whose width and height both sit a multiple of 32 above 96 are offered. For
    // example, 640x360 is left out because 360 - 96 = 264 is not a multiple of 32.
    platform::sim::SimSizeRange steps32;  // 96x96 to 1920x1080 in steps of 32
    steps32.minWidth = steps32.minHeight = 96;
    steps32.maxWidth = 1920;
    steps32.maxHeight = 1080;
    steps32.stepWidth = steps32.stepHeight = 32;
    // Usual sizes that fit inside 320x240 to 1280x720 are offered, so 1280x960 is left out because
    // 960 exceeds 720.
    platform::sim::SimSizeRange continuous;
    continuous.minWidth = 320;
    continuous.minHeight = 240;
    continuous.maxWidth = 1280;
    continuous.maxHeight = 720;
    continuous.continuous = true;
    platform::sim::SimSizeRange odd;  // holds none of the usual sizes
    odd.minWidth = odd.minHeight = 100;
    odd.maxWidth = 150;
    odd.maxHeight = 110;
    odd.continuous = true;
    const struct {
        const char* what;
        SimFormat format;
        Sizes offered;
        bool logsLeftOut;
    } cases[] = {
        {"a test driver's range, 16x16 to 16384x8640 in steps of 2", SimFormat::ranged(V4L2_PIX_FMT_NV12),
         Sizes{{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 360}, {640, 480}, {800, 600}, {1024, 768},
               {1280, 720}, {1280, 960}, {1280, 1024}, {1600, 1200}, {1920, 1080}, {2560, 1440}, {3840, 2160},
               {4096, 2160}},
         true},
        {"steps that only some sizes meet", SimFormat::ranged(V4L2_PIX_FMT_YUYV, steps32),
         Sizes{{352, 288}, {640, 480}, {1024, 768}, {1280, 960}, {1280, 1024}}, false},
        {"a continuous range", SimFormat::ranged(V4L2_PIX_FMT_MJPEG, continuous),
         Sizes{{320, 240}, {352, 288}, {640, 360}, {640, 480}, {800, 600}, {1280, 720}}, false},
        {"a range without a usual size: its smallest and largest", SimFormat::ranged(V4L2_PIX_FMT_YUYV, odd),
         Sizes{{100, 100}, {150, 110}}, false},
        {"a discrete size too large to hold", SimFormat::yuyv({{640, 480}, {8192, 4352}}), Sizes{{640, 480}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the log lets each case's logsLeftOut expectation see only the lines of its own
        // camera.
        logCapture->clear();
        auto& camera = kernel.addCamera(smallCamera({c.format}));
        auto device = deviceOf(camera);
        ASSERT_TRUE(device);
        Sizes offered;
        for (const auto& format : device->formats()) offered.emplace_back(format.width, format.height);
        EXPECT_EQ(offered, c.offered);
        EXPECT_EQ(logged("left out: a frame would exceed 64 MB"), c.logsLeftOut);
        // Unplugging keeps this case's camera out of the listing the next case reads.
        camera.unplug();
    }
}

// The camera streams at a size taken from its range.
TEST_F(DeviceListTest, ASizeFromARangeStreams) {
    // Uses ranged's default range, with no SimSizeRange given, and picks 640x480 from what is
    // offered.
    auto& camera = kernel.addCamera(smallCamera({SimFormat::ranged(V4L2_PIX_FMT_YUYV)}));
    auto device = deviceOf(camera);
    ASSERT_TRUE(device);
    std::optional<std::size_t> vga;
    for (std::size_t i = 0; i < device->formats().size(); ++i)
        if (device->formats()[i].width == 640 && device->formats()[i].height == 480) vga = i;
    ASSERT_TRUE(vga);
    // setActiveFormat fails without the lock. The lock is held through startRunning and released
    // only after it.
    ASSERT_TRUE(device->lockForConfiguration());
    ASSERT_TRUE(device->setActiveFormat(*vga));
    platform::CaptureSession session;
    RecordingDelegate delegate(true);
    session.addInput(device);
    auto queue = std::make_shared<platform::SerialQueue>("myQueue");
    session.setSampleBufferDelegate(&delegate, queue);
    ASSERT_TRUE(session.startRunning());
    device->unlockForConfiguration();
    ASSERT_TRUE(delegate.waitForFrames(1));
    session.stopRunning();
    // Read under the delegate's mutex because deliveries go through the serial queue's thread.
    // Only the frame's size is checked, plus that its number is not negative.
    std::lock_guard lock(delegate.mutex_);
    EXPECT_EQ(delegate.frames[0].frame->width, 640);
    EXPECT_EQ(delegate.frames[0].frame->height, 480);
    EXPECT_GE(delegate.frames[0].numberInPixels, 0);
}

// A driver that lists pixel formats but no sizes for them (vivid's TV input answers EINVAL to
// VIDIOC_ENUM_FRAMESIZES, a driver without the call ENOTTY) is offered at the size the driver
// gives each format, and streams at it.
TEST_F(DeviceListTest, FormatsWithoutListedSizesAreOfferedAtTheSizeTheDriverGives) {
    for (const int error : {EINVAL, ENOTTY}) {
        SCOPED_TRACE(error == EINVAL ? "EINVAL" : "ENOTTY");
        SimFormat yuyv = SimFormat::yuyv({{720, 576}});
        SimFormat nv12 = SimFormat::nv12({{720, 576}});
        // Both formats fail size enumeration with the same error, so neither one has a listed
        // size.
        yuyv.frameSizesError = nv12.frameSizesError = error;
        auto spec = smallCamera({yuyv, nv12}, "");
        spec.name = "TV Input";
        auto& camera = kernel.addCamera(spec);
        auto device = deviceOf(camera);
        // The streamed message "left out" names the failure if the node was dropped from the list.
        ASSERT_TRUE(device) << "left out";
        ASSERT_EQ(device->formats().size(), 2u);
        EXPECT_EQ(device->formats()[0].subtypeText, "YUYV");
        EXPECT_EQ(device->formats()[1].subtypeText, "NV12");
        for (const auto& format : device->formats()) {
            EXPECT_EQ(format.width, 720);
            EXPECT_EQ(format.height, 576);
        }
        EXPECT_TRUE(logged("lists no frame sizes for YUYV; offered at 720x576"));

        ASSERT_TRUE(device->lockForConfiguration());
        // Index 1 is NV12, so streaming is checked on a format other than the first.
        ASSERT_TRUE(device->setActiveFormat(1));
        platform::CaptureSession session;
        RecordingDelegate delegate(true);
        session.addInput(device);
        session.setSampleBufferDelegate(&delegate, std::make_shared<platform::SerialQueue>("myQueue"));
        ASSERT_TRUE(session.startRunning());
        device->unlockForConfiguration();
        ASSERT_TRUE(delegate.waitForFrames(1));
        session.stopRunning();
        {
            std::lock_guard lock(delegate.mutex_);
            EXPECT_EQ(delegate.frames[0].frame->width, 720);
            EXPECT_EQ(delegate.frames[0].frame->height, 576);
            EXPECT_GE(delegate.frames[0].numberInPixels, 0);
        }
        camera.unplug();
    }
}

// A node that captures only through the multi-planar interface is left out, and the log says why.
TEST_F(DeviceListTest, MultiPlanarOnlyNodeIsLeftOutWithAReason) {
    auto spec = smallCamera({SimFormat::yuyv({{640, 480}})}, "1-3");
    // Leaving the node out must not leave a file open, as the last check shows.
    spec.multiplanarOnly = true;
    auto& camera = kernel.addCamera(spec);
    EXPECT_TRUE(platform::devices().empty());
    EXPECT_TRUE(logged(camera.devicePath() + " captures only through the multi-planar interface"));
    EXPECT_EQ(kernel.openFileCount(), 0);
}

TEST_F(DeviceListTest, OnlyFormatsThatCanBeShownAreOffered) {
    // A dual-stream camera: one node with raw and encoded streams, one with encoded only.
    const SimFormat h264{V4L2_PIX_FMT_H264, "H.264", {{1920, 1080}}, std::nullopt};
    // Both nodes share devpath "1-2". The list holds one device because H.264 is not offered and
    // the encoded-only node has nothing left to offer.
    kernel.addCamera(smallCamera({h264, SimFormat::yuyv({{640, 480}})}, "1-2"));
    auto encodedOnly = smallCamera({h264}, "1-2");
    encodedOnly.name = "Encoded Stream";
    kernel.addCamera(encodedOnly);
    auto list = platform::devices();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0]->formats().size(), 1u);
    EXPECT_EQ(list[0]->formats()[0].subtypeText, "YUYV");
    EXPECT_EQ(kernel.openFileCount(), 0);
}

TEST_F(DeviceListTest, ConfigurationLockAndActiveFormat) {
    auto& camera = kernel.addCamera(smallCamera({SimFormat::mjpeg({{320, 240}}), SimFormat::yuyv({{160, 120}})}));
    auto device = deviceOf(camera);
    ASSERT_TRUE(device);
    // Setting a format without the configuration lock fails.
    EXPECT_FALSE(device->setActiveFormat(1)) << "the lock is needed";
    ASSERT_TRUE(device->lockForConfiguration());
    EXPECT_TRUE(device->lockForConfiguration());  // nests
    // With two formats, the valid indices are 0 and 1.
    EXPECT_FALSE(device->setActiveFormat(2));     // out of range
    EXPECT_TRUE(device->setActiveFormat(1));
    ASSERT_TRUE(device->activeFormat());
    EXPECT_EQ(device->activeFormat()->subtypeText, "YUYV");
    // The lock nests, so two unlocks are needed before isLockedForConfiguration turns false, after
    // which the camera has no open file.
    device->unlockForConfiguration();
    EXPECT_TRUE(device->isLockedForConfiguration());
    device->unlockForConfiguration();
    EXPECT_FALSE(device->isLockedForConfiguration());
    EXPECT_EQ(camera.openFileCount(), 0);
}

TEST_F(DeviceListTest, LockFailsWhenAnotherApplicationHoldsTheCameraOrItIsGone) {
    auto& camera = kernel.addCamera(smallCamera({SimFormat::yuyv({{160, 120}})}));
    auto device = deviceOf(camera);
    ASSERT_TRUE(device);
    // While the camera is busy, lockForConfiguration fails and logs the reason. Once it is free
    // again the lock succeeds. After an unplug it fails, still leaving no file open.
    camera.setBusy(true);
    EXPECT_FALSE(device->lockForConfiguration());
    EXPECT_TRUE(logged("in use by another application"));
    camera.setBusy(false);
    EXPECT_TRUE(device->lockForConfiguration());
    device->unlockForConfiguration();
    camera.unplug();
    EXPECT_FALSE(device->lockForConfiguration());
    EXPECT_EQ(kernel.openFileCount(), 0);
}

}  // namespace
