// UVCCameraControl on the simulated kernel: binding, the picture controls and the panel, the
// snapshot-button reader and the resolution list.
#include <cerrno>
#include <algorithm>

#include "../usbcamera/DescriptorBuilder.h"
#include "UsbTestSupport.h"

namespace usb_test {
namespace {

using Control = UVCCameraAdjustPanel::Control;
using Button = UVCCameraAdjustPanel::Button;

using UVCCameraControlTest = UsbTest;

// Formats the setup fields of a traced request as fixed-width hex (wLength in decimal), so a whole
// header can be compared as one string such as "21 01 0200 0300 2".
std::string header(const TracedRequest& r) {
    char text[64];
    std::snprintf(text, sizeof text, "%02X %02X %04X %04X %d", r.bmRequestType, r.bRequest, r.wValue, r.wIndex,
                  r.wLength);
    return text;
}

TEST_F(UVCCameraControlTest, BindingReadsRangesAndValuesIntoThePanelAndTheRememberedValues) {
    // The brightness row is given a 0..255 range holding 128, so the bound fraction is 128/255
    // rather than the 0.5 the default camera would give.
    auto spec = controlCamera();
    spec.controls[0] = {V4L2_CID_BRIGHTNESS, "Brightness", 0, 255, 1, 128, 128};
    auto& camera = kernel.addCamera(spec);
    UVCCameraControl control;
    RecordingPanel panel;
    control.setAdjustPanel(&panel);
    RecordingController controller;
    // Binding reads every panel control's range and current value, stores the 0-to-1 fraction in
    // the member and both table slots, and pushes it to the panel's slider and field.
    bind(control, camera, &controller);

    auto& table = UVCCameraControl::controlTable();
    // The first pair is the range set on the spec above. The second comes from controlCamera
    // unchanged, so hue spans -180..180.
    EXPECT_EQ(control.getRangeForControl(table[kUVCBrightness]), std::make_pair(0, 255));
    EXPECT_EQ(control.getRangeForControl(table[kUVCHue]), std::make_pair(-180, 180));
    EXPECT_FLOAT_EQ(control.brightness(), 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(control.contrast(), 128.0f / 255.0f);
    // Gain is the fraction of the hue row: 0 within -180..180 is (0 + 180) / 360 = 0.5.
    EXPECT_FLOAT_EQ(control.gain(), 0.5f);
    EXPECT_FLOAT_EQ(control.saturation(), 0.5f);
    // Sharpness stands at 3 in a range of 0..7, so the fraction is 3/7.
    EXPECT_FLOAT_EQ(control.sharpness(), 3.0f / 7.0f);
    // Gain is shown on the panel's Hub control; every other member has its own panel control.
    const std::pair<Control, float> shown[] = {{Control::Brightness, control.brightness()},
                                               {Control::Hub, control.gain()},
                                               {Control::Saturation, control.saturation()},
                                               {Control::Sharpness, control.sharpness()},
                                               {Control::Contrast, control.contrast()}};
    for (const auto& [which, value] : shown) {
        EXPECT_FLOAT_EQ(panel.sliders[which], value);
        EXPECT_FLOAT_EQ(panel.fields[which], value);
    }
    // At binding, defaultValue and preValue of a row both take the fraction just read, so Cancel
    // and Set Default start from the same point.
    EXPECT_FLOAT_EQ(table[kUVCBrightness].defaultValue, control.brightness());
    EXPECT_FLOAT_EQ(table[kUVCBrightness].preValue, control.brightness());
    EXPECT_FLOAT_EQ(table[kUVCHue].defaultValue, 0.5f);
    // Rows the panel does not use keep their values.
    EXPECT_EQ(table[kUVCAutoExposureMode].min, 0);
    // The -1 written here is kept because the binding never touches this row.
    EXPECT_FLOAT_EQ(table[kUVCWhiteBalanceTemperature].defaultValue, -1.0f);
    // The ranges are read in the order sharpness, saturation, contrast, brightness, hue.
    std::vector<std::uint16_t> selectors;
    // Only requests with bRequest 0x82 are kept. The selector sits in the high byte of wValue, so
    // 0x0800 yields 8.
    for (const auto& request : tracedRequests())
        if (request.bRequest == 0x82) selectors.push_back(request.wValue >> 8);
    EXPECT_EQ(selectors, (std::vector<std::uint16_t>{8, 7, 3, 2, 6}));
    control.releaseControl();
}

// The default camera has brightness in -64..64, hue (gain) in -180..180 and contrast in 0..255.
// The setters map a fraction f to min + f * (max - min) and send it as two little-endian bytes.
TEST_F(UVCCameraControlTest, SettersSendTheirRequestsByteForByte) {
    auto& camera = kernel.addCamera(controlCamera());
    UVCCameraControl control;
    RecordingPanel panel;
    control.setAdjustPanel(&panel);
    bind(control, camera, nullptr);
    // The bound brightness of 0 sits in the middle of -64..64, which reads as 0.5.
    EXPECT_FLOAT_EQ(control.getValueForControl(UVCCameraControl::controlTable()[kUVCBrightness]), 0.5f);
    clearRecords();

    control.setBrightness(0.25f);
    control.setGain(1.0f);
    // 0.5 * 255 = 127.5 is cut to 127, which is 0x7F.
    control.setContrast(0.5f);  // 127.5 cut toward zero
    const auto requests = tracedRequests();
    ASSERT_EQ(requests.size(), 3u);
    // Brightness 0.25 gives -64 + 0.25 * 128 = -32, sent as 0xFFE0 low byte first. Selector 2 is
    // in the high byte of wValue, and unit 3 is in the high byte of wIndex.
    EXPECT_EQ(header(requests[0]), "21 01 0200 0300 2");
    EXPECT_EQ(requests[0].data, (std::vector<std::uint8_t>{0xE0, 0xFF}));
    EXPECT_EQ(header(requests[1]), "21 01 0600 0300 2");
    // Gain 1.0 gives hue 180 = 0xB4, sent with selector 6.
    EXPECT_EQ(requests[1].data, (std::vector<std::uint8_t>{0xB4, 0x00}));
    EXPECT_EQ(requests[2].data, (std::vector<std::uint8_t>{0x7F, 0x00}));
    EXPECT_EQ(camera.controlValue(V4L2_CID_BRIGHTNESS), -32);
    EXPECT_EQ(camera.controlValue(V4L2_CID_HUE), 180);
    EXPECT_EQ(camera.controlValue(V4L2_CID_CONTRAST), 127);
    EXPECT_FLOAT_EQ(control.brightness(), 0.25f);
    EXPECT_FLOAT_EQ(control.gain(), 1.0f);
    EXPECT_FLOAT_EQ(panel.sliders[Control::Hub], 1.0f);
    EXPECT_FLOAT_EQ(panel.fields[Control::Brightness], 0.25f);

    // A GET as sent: class, interface, unit in the high byte of wIndex.
    clearRecords();
    // The arguments are request code, length, selector and unit, as the traced header shows: A1
    // 81, selector 7 in wValue, unit 3 in wIndex, length 2.
    control.getDataFor(0x81, 2, 7, 3);
    ASSERT_EQ(tracedRequests().size(), 1u);
    EXPECT_EQ(header(tracedRequests()[0]), "A1 81 0700 0300 2");
    control.releaseControl();
}

TEST_F(UVCCameraControlTest, FailedRequestsGiveZeroAndKeepTheMembers) {
    auto& camera = kernel.addCamera(controlCamera());
    UVCCameraControl control;
    RecordingPanel panel;
    control.setAdjustPanel(&panel);

    // A brightness whose every request fails while the camera is bound: range 0..0, value 0.
    camera.setControlError(V4L2_CID_BRIGHTNESS, EIO);
    // The error is set only for the duration of the bind, so the later setter requests for
    // brightness reach the device.
    bind(control, camera, nullptr);
    camera.setControlError(V4L2_CID_BRIGHTNESS, 0);
    // With the range reads failed, both ends read as 0, and the value read as 0 too.
    EXPECT_EQ(control.getRangeForControl(UVCCameraControl::controlTable()[kUVCBrightness]), std::make_pair(0, 0));
    EXPECT_FLOAT_EQ(control.brightness(), 0.0f);
    EXPECT_FLOAT_EQ(panel.sliders[Control::Brightness], 0.0f);
    // At least three failures are logged, one for each failed read of this control during binding.
    EXPECT_GE(loggedCount("CameraControl Error: Control request failed: "), 3);
    // Moving the slider sends 0 whatever it shows.
    clearRecords();
    // With a range of 0..0, min + f * (max - min) is 0 for any f, so both moves send two zero
    // bytes.
    control.setBrightness(0.9f);
    control.setBrightness(0.1f);
    for (const auto& request : tracedRequests()) EXPECT_EQ(request.data, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(tracedRequests().size(), 2u);

    // A failed setter leaves its member, the other controls still go through.
    camera.setControlError(V4L2_CID_SATURATION, EIO);
    // The failing SET leaves saturation at its bound 0.5, and the device keeps 50. Sharpness,
    // which has no error set, is stored and sent.
    control.setSaturation(0.9f);
    control.setSharpness(1.0f);
    EXPECT_FLOAT_EQ(control.saturation(), 0.5f);
    EXPECT_FLOAT_EQ(control.sharpness(), 1.0f);
    EXPECT_EQ(camera.controlValue(V4L2_CID_SATURATION), 50);

    // A GET longer than its two-byte buffer is not sent.
    clearRecords();
    // The read is refused before anything is sent, and the return value is 0.
    EXPECT_EQ(control.getDataFor(0x81, 4, 4, 1), 0);
    EXPECT_TRUE(tracedRequests().empty());
    control.releaseControl();
}

TEST_F(UVCCameraControlTest, WithoutTheDeviceEveryRequestFailsAndReadsZero) {
    kernel.addCamera(controlCamera());
    UVCCameraControl control;
    // No added camera has this location ID, so initialisation fails and no interface is held.
    EXPECT_FALSE(control.initWithLocationID(0x0199999));
    EXPECT_FALSE(control.hasInterface());
    // Without an interface, setValue returns false and logs exactly one line; getValueForControl
    // then reads 0.
    EXPECT_FALSE(control.setValue(0.5f, UVCCameraControl::controlTable()[kUVCBrightness]));
    EXPECT_EQ(loggedCount("CameraControl Error: No interface to send request"), 1);
    EXPECT_FLOAT_EQ(control.getValueForControl(UVCCameraControl::controlTable()[kUVCBrightness]), 0.0f);
    control.releaseControl();  // harmless on an object that was never bound
    // After releaseControl the reader state is 2, whether or not a reader ever ran. The release
    // tests below see the same value.
    EXPECT_EQ(control.mStateReadingInterruptThread(), 2);
}

TEST_F(UVCCameraControlTest, CancelAndSetDefaultRestoreTheBoundValuesInOrder) {
    auto& camera = kernel.addCamera(controlCamera());
    UVCCameraControl control;
    RecordingPanel panel;
    control.setAdjustPanel(&panel);
    bind(control, camera, nullptr);
    // These moves change brightness, contrast and hue away from their bound values, so each
    // restore has something to undo.
    control.setBrightness(1.0f);
    control.setContrast(0.0f);
    control.setGain(0.0f);
    clearRecords();

    // Both restore paths run through the same checks via pointers to member functions: setPreValue
    // (Cancel), then setDefaultValue (Set Default).
    for (auto restore : {&UVCCameraControl::setPreValue, &UVCCameraControl::setDefaultValue}) {
        clearRecords();
        (control.*restore)();
        std::vector<std::uint16_t> selectors;
        for (const auto& request : tracedRequests()) selectors.push_back(request.wValue >> 8);
        // Restores send the rows in the same order in which binding read the ranges.
        EXPECT_EQ(selectors, (std::vector<std::uint16_t>{8, 7, 3, 2, 6}));
        // The bound values are put back on the device: brightness 0, contrast 128 and hue 0. The
        // member and the panel show 0.5 again.
        EXPECT_EQ(camera.controlValue(V4L2_CID_BRIGHTNESS), 0);
        EXPECT_EQ(camera.controlValue(V4L2_CID_CONTRAST), 128);
        EXPECT_EQ(camera.controlValue(V4L2_CID_HUE), 0);
        EXPECT_FLOAT_EQ(control.brightness(), 0.5f);
        EXPECT_FLOAT_EQ(panel.sliders[Control::Brightness], 0.5f);
        EXPECT_FLOAT_EQ(panel.fields[Control::Hub], 0.5f);
    }
    // Set Default keeps the values of the first binding while clearDefaultValue is not called.
    control.setBrightness(1.0f);
    control.releaseControl();
    control.initWithLocationID(locationOf(camera));
    // After the rebind, getDefaultValue refreshes preValue to the current 1.0. defaultValue keeps
    // the first binding's 0.5, so Set Default sends brightness 0 again.
    control.getDefaultValue();
    EXPECT_FLOAT_EQ(UVCCameraControl::controlTable()[kUVCBrightness].preValue, 1.0f);
    control.setDefaultValue();
    EXPECT_EQ(camera.controlValue(V4L2_CID_BRIGHTNESS), 0);
    control.releaseControl();
}

TEST_F(UVCCameraControlTest, BoundValuesAreReadWithTheirSignAndRestoredOnTheirDeviceStep) {
    // A control bound below zero is read with its sign: it shows where it stands within its
    // range. The 0-to-1 value does not always map back onto the same device step; the restores
    // must land on the bound step exactly, over small, signed and wide ranges.
    struct Case {
        const char* name;
        const char* devpath;
        std::uint32_t id;
        UVCControlRow row;
        std::int32_t min, max;
        std::vector<std::int32_t> bound;
    };
    // Every 61st step from -18000 gives 591 values up to 17990. They cover the wide hue range
    // densely, so rounding misses would show.
    std::vector<std::int32_t> wide;
    for (std::int32_t v = -18000; v <= 18000; v += 61) wide.push_back(v);
    const Case cases[] = {
        {"brightness 0..100", "1-3", V4L2_CID_BRIGHTNESS, kUVCBrightness, 0, 100, {53, 0, 100, 29, 57, 58}},
        {"brightness -64..64", "1-6", V4L2_CID_BRIGHTNESS, kUVCBrightness, -64, 64, {-32, -64, 64, 0, -1}},
        {"hue -180..180", "1-4", V4L2_CID_HUE, kUVCHue, -180, 180, {1, -1, -180, 180, 0, 7}},
        {"hue -18000..18000", "1-5", V4L2_CID_HUE, kUVCHue, -18000, 18000, wide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto spec = controlCamera(c.devpath);
        for (auto& control : spec.controls)
            if (control.id == c.id) {
                // The minimum, maximum, default and current value are set on the one control the
                // case is about. Binding therefore starts at the bottom of the range.
                control.minimum = c.min;
                control.maximum = c.max;
                control.defaultValue = c.min;
                control.value = c.min;
            }
        auto& camera = kernel.addCamera(spec);
        UVCCameraControl control;
        RecordingPanel panel;
        control.setAdjustPanel(&panel);
        bind(control, camera, nullptr);
        const UVCControlEntry& entry = UVCCameraControl::controlTable()[c.row];
        std::vector<std::int32_t> offByCancel, offByDefault;
        for (const std::int32_t bound : c.bound) {
            // setData writes the raw device step directly, skipping the 0-to-1 mapping, so each
            // step in the list becomes the value that binding sees.
            ASSERT_TRUE(control.setData(bound, entry.size, entry.selector, entry.unit));
            // Clearing first lets getDefaultValue record the new step as defaultValue. Without it,
            // the first binding's default would stay, as the test above shows.
            control.clearDefaultValue();
            control.getDefaultValue();
            const float read = c.row == kUVCHue ? control.gain() : control.brightness();
            // For example, brightness 0..100 bound at 53 reads (53 - 0) / 100 = 0.53. Hue
            // -180..180 bound at -1 reads 179/360.
            EXPECT_FLOAT_EQ(read, float(bound - c.min) / float(c.max - c.min)) << bound;
            // The user moves the slider to the far end, then restores.
            c.row == kUVCHue ? control.setGain(bound == c.max ? 0.0f : 1.0f)
                             : control.setBrightness(bound == c.max ? 0.0f : 1.0f);
            control.setPreValue();
            // Misses are collected rather than asserted one by one, so a failure lists every step
            // that did not land back exactly.
            if (camera.controlValue(c.id) != bound) offByCancel.push_back(bound);
            c.row == kUVCHue ? control.setGain(bound == c.max ? 0.0f : 1.0f)
                             : control.setBrightness(bound == c.max ? 0.0f : 1.0f);
            control.setDefaultValue();
            if (camera.controlValue(c.id) != bound) offByDefault.push_back(bound);
            // Member and panel show the value of the binding again.
            const float member = c.row == kUVCHue ? control.gain() : control.brightness();
            EXPECT_FLOAT_EQ(member, entry.defaultValue);
            EXPECT_FLOAT_EQ(panel.sliders[c.row == kUVCHue ? Control::Hub : Control::Brightness], member);
        }
        // Both lists must be empty: every bound step is restored exactly by Cancel and by Set
        // Default.
        EXPECT_EQ(offByCancel, std::vector<std::int32_t>{});
        EXPECT_EQ(offByDefault, std::vector<std::int32_t>{});
        control.releaseControl();
        camera.unplug();
    }
}

TEST_F(UVCCameraControlTest, LabelsComeFromTheControllerWithTheirDefaults) {
    UVCCameraControl control;
    RecordingPanel panel;
    control.setAdjustPanel(&panel);
    RecordingController controller;
    // Only the Hub label and the OK button get texts from the controller. Every other label and
    // button must keep the English text shown below.
    controller.texts = {{"ui_adjust_lab_hub", "Farbton:"}, {"ui_adjust_btn_ok", "OK!"}};
    control.changedLanuage(&controller, 3);
    EXPECT_EQ(panel.labels[Control::Hub], "Farbton:");
    EXPECT_EQ(panel.labels[Control::Brightness], "Brightness:");
    EXPECT_EQ(panel.labels[Control::Saturation], "Saturation:");
    EXPECT_EQ(panel.labels[Control::Sharpness], "Sharpness:");
    EXPECT_EQ(panel.labels[Control::Contrast], "Contrast:");
    EXPECT_EQ(panel.buttons[Button::Ok], "OK!");
    EXPECT_EQ(panel.buttons[Button::Cancel], "Cancel");
    EXPECT_EQ(panel.buttons[Button::SetDefault], "Set Default");
}

// --- The snapshot-button reader -----------------------------------------------------------

TEST_F(UVCCameraControlTest, ReleaseSetsTheTriggerOnlyAfterTheStartGuard) {
    struct Case {
        // The time since the reader started, as read on the monotonic clock `now` when the first
        // release arrives.
        double elapsed;
        int triggers;  // after this release and one at 1000 ms
    };
    // 50 and 100 ms are inside the start guard, so only the release at 1000 ms triggers. 100.5 and
    // 150 ms pass the guard, so both releases trigger.
    for (const Case c : {Case{50, 1}, Case{100, 1}, Case{100.5, 2}, Case{150, 2}}) {
        SCOPED_TRACE(c.elapsed);
        // The path is built from the elapsed time: 50 gives "1-12", 100 and 100.5 give "1-10", and
        // 150 gives "1-8".
        auto& camera = kernel.addCamera(controlCamera(("1-" + std::to_string(int(c.elapsed) % 13 + 1)).c_str()));
        UVCCameraControl control;
        RecordingController controller;
        const double start = now.load();
        bind(control, camera, &controller);
        ASSERT_EQ(control.mStateReadingInterruptThread(), 1);
        // The reader records the monotonic time at which it started. The guard is measured from
        // this time.
        EXPECT_DOUBLE_EQ(control.mReadingInterruptThreadStartTime(), start);
        EXPECT_TRUE(control.mHaveBeenOpenInterface());

        camera.pressButton();  // changes nothing
        now = start + c.elapsed;
        const int reads = clockReads.load();
        camera.releaseButton();
        // The reader reads the clock for a release only; wait until it has, then move on.
        ASSERT_TRUE(eventually([&] { return clockReads.load() > reads; }));
        // A second release, far past the guard, always triggers. Waiting for at least one trigger
        // makes sure it was handled before the release.
        now = start + 1000;
        camera.releaseButton();
        ASSERT_TRUE(eventually([&] { return clockReads.load() > reads + 1 && controller.triggers.load() >= 1; }));
        control.releaseControl();  // every read that arrived has been handled
        EXPECT_EQ(controller.triggers.load(), c.triggers);
        camera.unplug();
        // The clock moves far ahead, so the next case starts well after this one.
        now = start + 1.0e6;
    }
}

TEST_F(UVCCameraControlTest, StartGuardIgnoresStepsOfTheWallClock) {
    struct Case {
        double wallStep;  // right after the reader started
        double elapsed;   // on the monotonic clock, at the release
        int triggers;
    };
    // Stepping the wall clock back while 150 ms pass on the monotonic clock still triggers.
    // Stepping it forward while only 50 ms pass does not. The guard follows the monotonic clock.
    for (const Case c : {Case{-3.6e6, 150, 1}, Case{3.6e6, 50, 0}}) {
        SCOPED_TRACE(c.wallStep);
        auto& camera = kernel.addCamera(controlCamera(c.wallStep < 0 ? "1-5" : "1-6"));
        UVCCameraControl control;
        RecordingController controller;
        const double start = now.load();
        bind(control, camera, &controller);
        ASSERT_EQ(control.mStateReadingInterruptThread(), 1);
        // The wall clock is stepped after the reader has started, so a start guard based on wall
        // time would see a wrong elapsed time.
        wallNow = wallNow.load() + c.wallStep;
        now = start + c.elapsed;
        const int reads = clockReads.load();
        camera.releaseButton();
        ASSERT_TRUE(eventually([&] { return clockReads.load() > reads; }));
        control.releaseControl();  // every read that arrived has been handled
        EXPECT_EQ(controller.triggers.load(), c.triggers);
        camera.unplug();
        now = start + 1.0e6;
    }
}

TEST_F(UVCCameraControlTest, CompletionsAreJudgedByLengthAndStatusBytes) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> packet;
        bool trigger;
        bool readsOn;  // a next read is queued
    };
    // Each packet varies one status byte or the length from the release packet. Only the two
    // four-byte releases trigger. A read of five bytes or of nothing triggers nothing and queues
    // no next read.
    const Case cases[] = {
        {"release", {0x02, 0x01, 0x00, 0x00}, true, true},
        {"release, status type 0x0A", {0x0A, 0x01, 0x00, 0x00}, true, true},
        {"press", {0x02, 0x01, 0x00, 0x01}, false, true},
        {"control-interface status", {0x01, 0x01, 0x00, 0x00}, false, true},
        {"another event", {0x02, 0x01, 0x01, 0x00}, false, true},
        {"five bytes", {0x02, 0x01, 0x00, 0x00, 0x00}, false, false},
        {"nothing read", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UVCCameraControl control;
        control.initReadingInterruptThread();  // unbound: the reader ends at once, the buffer stays
        ASSERT_EQ(control.mStateReadingInterruptThread(), 0);
        ASSERT_TRUE(control.mBuffer());
        RecordingController controller;
        control.setAppController(&controller);
        // The start time is set 500 ms back, so the guard has already passed and only the packet
        // decides whether a trigger happens.
        control.setMReadingInterruptThreadStartTime(now.load() - 500);
        clearRecords();
        std::copy(c.packet.begin(), c.packet.end(), control.mBuffer());
        // The completion is driven directly with a success status and the packet length, without a
        // device.
        interruptReadCallback(&control, platform::kUsbSuccess, std::uint32_t(c.packet.size()));
        EXPECT_EQ(controller.triggers.load(), c.trigger ? 1 : 0);
        // Without an interface a next read is refused with a logged line.
        EXPECT_EQ(loggedCount("CameraControl Error: Control request failed: "), c.readsOn ? 1 : 0);
    }
}

TEST_F(UVCCameraControlTest, LastInterruptInPipeIsRead) {
    struct Case {
        const char* devpath;
        // Each endpoint gives address, attributes, max packet size and interval. 0x03 marks
        // interrupt, 0x02 bulk, and addresses without 0x80 are OUT.
        std::vector<SimEndpoint> endpoints;
        std::uint8_t pipe;
    };
    const Case cases[] = {
        {"1-2", {{0x81, 0x03, 16, 6}, {0x83, 0x03, 16, 6}}, 2},
        {"1-3", {{0x81, 0x03, 16, 6}, {0x85, 0x02, 64, 0}, {0x03, 0x03, 8, 6}}, 2},
        {"1-4", {{0x81, 0x03, 16, 6}, {0x85, 0x02, 64, 0}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.devpath);
        auto spec = controlCamera(c.devpath);
        spec.controlEndpoints = c.endpoints;
        auto& camera = kernel.addCamera(spec);
        UVCCameraControl control;
        RecordingController controller;
        bind(control, camera, &controller);
        ASSERT_EQ(control.mStateReadingInterruptThread(), 1);
        // The reader's pipe index must match the case, and a release must still trigger through
        // that pipe.
        EXPECT_EQ(control.mInputPipe(), c.pipe);
        // The clock moves one second on, so the release falls past the start guard.
        now = now.load() + 1000;
        camera.releaseButton();
        EXPECT_TRUE(eventually([&] { return controller.triggers.load() == 1; }));
        control.releaseControl();
    }
}

TEST_F(UVCCameraControlTest, ReaderEndsWhenNoReadCanBeQueued) {
    struct Case {
        const char* what;
        std::vector<SimEndpoint> endpoints;
        bool accessDenied;
    };
    const Case cases[] = {
        {"no interrupt-IN endpoint", {}, false},
        {"input device readable by root only", {{0x83, 0x03, 16, 6}}, true},
    };
    // Each case uses its own device path, starting at "1-2".
    int devpath = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto spec = controlCamera(("1-" + std::to_string(devpath++)).c_str());
        spec.controlEndpoints = c.endpoints;
        auto& camera = kernel.addCamera(spec);
        // The second case has an interrupt-IN endpoint but cannot open the input device, so
        // queuing still fails.
        camera.setInputAccessDenied(c.accessDenied);
        UVCCameraControl control;
        RecordingController controller;
        clearRecords();
        bind(control, camera, &controller);
        // State 0 marks a reader that ended without reading. One failed request is logged, and
        // nothing is left open.
        EXPECT_EQ(control.mStateReadingInterruptThread(), 0);
        EXPECT_FALSE(control.mHaveBeenOpenInterface());
        EXPECT_EQ(loggedCount("CameraControl Error: Control request failed: "), 1);
        EXPECT_EQ(camera.openFileCount(), 0);
        EXPECT_EQ(camera.openInputFileCount(), 0);
        // Control requests open and close the interface themselves again.
        control.setSharpness(1.0f);
        // Sharpness 1.0 sends the top of 0..7. The interface is opened for the request and closed
        // after it.
        EXPECT_EQ(camera.controlValue(V4L2_CID_SHARPNESS), 7);
        EXPECT_EQ(camera.openFileCount(), 0);
        control.releaseControl();
        EXPECT_EQ(control.mStateReadingInterruptThread(), 2);
    }
}

TEST_F(UVCCameraControlTest, RequestsUseTheInterfaceTheReaderHoldsOpen) {
    auto& camera = kernel.addCamera(controlCamera());
    UVCCameraControl control;
    RecordingController controller;
    bind(control, camera, &controller);
    ASSERT_EQ(control.mStateReadingInterruptThread(), 1);
    // The reader holds the interface open, and the brightness request reuses it, so one open file
    // stays.
    EXPECT_EQ(camera.openFileCount(), 1);
    control.setBrightness(1.0f);
    EXPECT_EQ(camera.controlValue(V4L2_CID_BRIGHTNESS), 64);
    EXPECT_EQ(camera.openFileCount(), 1);
    // A failed request leaves the interface open and the reader reading.
    camera.setControlFailure(EIO);
    control.setBrightness(0.0f);
    camera.setControlFailure(0);
    // The failed SET keeps the member at the last value that went through.
    EXPECT_FLOAT_EQ(control.brightness(), 1.0f);
    EXPECT_TRUE(control.mHaveBeenOpenInterface());
    now = now.load() + 1000;
    camera.releaseButton();
    EXPECT_TRUE(eventually([&] { return controller.triggers.load() == 1; }));
    control.releaseControl();
    EXPECT_EQ(camera.openFileCount(), 0);
    EXPECT_EQ(camera.openInputFileCount(), 0);
}

TEST_F(UVCCameraControlTest, UnpluggedCameraStopsTheReadingUntilReleased) {
    // The seam counts every wait of the reader loop on the input device, so the test can tell when
    // the loop has come back round.
    const auto inputSeam = WaitCountingInputSeam::install();
    auto& camera = kernel.addCamera(controlCamera());
    UVCCameraControl control;
    RecordingController controller;
    bind(control, camera, &controller);
    ASSERT_EQ(control.mStateReadingInterruptThread(), 1);
    ASSERT_TRUE(inputSeam->waitsAgainAfter(0));  // the reader's loop waits for the button
    const int waitsBeforeUnplug = inputSeam->waits.load();
    camera.unplug();
    // The input file stays open after the unplug until the control is released.
    ASSERT_TRUE(eventually([&] { return camera.openInputFileCount() == 1; }));
    // The loop has handed on the failed read and waits again, idle, or the reader has ended.
    ASSERT_TRUE(eventually([&] {
        return inputSeam->waits.load() > waitsBeforeUnplug || control.mStateReadingInterruptThread() != 1;
    }));
    camera.replug();
    now = now.load() + 1000;
    // After the replug, the release is not read: the reader stays idle in state 1, and the trigger
    // count stays at 0 until releaseControl.
    camera.releaseButton();
    EXPECT_EQ(control.mStateReadingInterruptThread(), 1);  // idles until released
    control.releaseControl();
    EXPECT_EQ(controller.triggers.load(), 0);
    EXPECT_EQ(control.mStateReadingInterruptThread(), 2);
    EXPECT_EQ(camera.openInputFileCount(), 0);
}

TEST_F(UVCCameraControlTest, ReleasingWhileIdleStopsTheReaderAndSetsTheIdleValues) {
    auto& camera = kernel.addCamera(controlCamera());
    UVCCameraControl control;
    RecordingController controller;
    // Bound and released many times in a row: a stop never gets lost, nothing is left open.
    for (int round = 0; round < 25; ++round) {
        bind(control, camera, &controller);
        ASSERT_EQ(control.mStateReadingInterruptThread(), 1);
        control.releaseControl();
        ASSERT_EQ(control.mStateReadingInterruptThread(), 2);
    }
    EXPECT_FALSE(control.hasInterface());
    EXPECT_FALSE(control.mBuffer());
    EXPECT_EQ(control.appController(), nullptr);
    // After the release, the pipe index is 255, the buffer is freed, the controller is cleared and
    // the opened flag is reset.
    EXPECT_EQ(control.mInputPipe(), 255);
    EXPECT_FALSE(control.mHaveBeenOpenInterface());
    EXPECT_EQ(camera.openFileCount(), 0);
    EXPECT_EQ(camera.openInputFileCount(), 0);
}

TEST_F(UVCCameraControlTest, SecondCameraIsBoundAfterTheFirstIsLetGo) {
    auto firstSpec = controlCamera("1-2");
    // The first camera offers a single 640x480 format, so its list has one entry.
    firstSpec.formats = {SimFormat::yuyv({{640, 480}})};
    auto& first = kernel.addCamera(firstSpec);
    auto& second = kernel.addCamera(controlCamera("2-1.4"));
    UVCCameraControl control;
    RecordingController controller;
    bind(control, first, &controller);
    const std::vector<CaptureResolution>* list = control.getPixelsArray();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
    EXPECT_EQ(first.openInputFileCount(), 1);

    // Binding the second camera releases the first: its files close, and the second camera's input
    // opens.
    bind(control, second, &controller);
    EXPECT_EQ(first.openFileCount(), 0);
    EXPECT_EQ(first.openInputFileCount(), 0);
    EXPECT_EQ(second.openInputFileCount(), 1);
    // getPixelsArray returns the same vector object, refilled with the second camera's three
    // entries.
    EXPECT_EQ(control.getPixelsArray(), list);  // the same list, now the second camera's
    EXPECT_EQ(list->size(), 3u);
    now = now.load() + 1000;
    // Releases on both cameras are sent, but only the second camera's release is read, so exactly
    // one trigger arrives.
    first.releaseButton();
    second.releaseButton();
    EXPECT_TRUE(eventually([&] { return controller.triggers.load() == 1; }));
    control.setBrightness(1.0f);
    EXPECT_EQ(second.controlValue(V4L2_CID_BRIGHTNESS), 64);
    // The setter reaches only the second camera. The first keeps its bound brightness 0.
    EXPECT_EQ(first.controlValue(V4L2_CID_BRIGHTNESS), 0);
    control.releaseControl();
    EXPECT_EQ(controller.triggers.load(), 1);
}

// --- The resolution list --------------------------------------------------------------------

std::vector<std::string> shown(const std::vector<CaptureResolution>& list) {
    std::vector<std::string> texts;
    for (const auto& entry : list) texts.push_back(entry.getPixelFormatString());
    return texts;
}

TEST_F(UVCCameraControlTest, ResolutionListFromTheCaptureFormatsIsAscending) {
    // 1280x720 MJPEG, 640x480 YUV, 640x480 MJPEG, 1920x1080 MJPEG, 320x240 YUV, 1280x720 YUV
    // (the driver's JPEG counts as MJPEG), and a second uncompressed kind of 640x480.
    CameraSpec spec = controlCamera();
    spec.formats = {SimFormat::mjpeg({{1280, 720}}), SimFormat::yuyv({{640, 480}}),
                    SimFormat{V4L2_PIX_FMT_JPEG, "JFIF JPEG", {{640, 480}, {1920, 1080}}, std::nullopt},
                    SimFormat::nv12({{320, 240}, {1280, 720}}), SimFormat{V4L2_PIX_FMT_UYVY, "UYVY", {{640, 480}}, std::nullopt}};
    auto& camera = kernel.addCamera(spec);
    UVCCameraControl control;
    // No list exists before the first initialisation.
    EXPECT_EQ(control.getPixelsArray(), nullptr);
    EXPECT_TRUE(control.initWithAVDevice(deviceOf(camera).get()));
    // Both NV12 and YUYV show as YUV, and the UYVY 640x480 adds no second line. The expected order
    // rises by height, and equal heights follow the order of the formats.
    EXPECT_EQ(shown(*control.getPixelsArray()),
              (std::vector<std::string>{"320X240 YUV", "640X480 YUV", "640X480 MJPEG", "1280X720 MJPEG",
                                        "1280X720 YUV", "1920X1080 MJPEG"}));
    for (const auto& entry : *control.getPixelsArray()) EXPECT_FALSE(entry.isInterpolation());

    // A taller entry of a narrower size goes first.
    UVCCameraControl other;
    // Entries are added directly, without a device.
    other.addCaptureResolution(640, 480, false, "YUV");
    other.addCaptureResolution(800, 400, false, "YUV");
    // 800x400 comes before 640x480: the lower height goes first even though it is wider.
    EXPECT_EQ(shown(*other.getPixelsArray()), (std::vector<std::string>{"800X400 YUV", "640X480 YUV"}));
    // A null device still returns true and leaves an empty list.
    EXPECT_TRUE(other.initWithAVDevice(nullptr));
    EXPECT_TRUE(other.getPixelsArray()->empty());
}

TEST_F(UVCCameraControlTest, DescriptorPassRecordsTheWidestFrameAndTriggerSupport) {
    auto spec = controlCamera();
    // Two formats hold frames of width 1280. The YUYV 1280x960 frame comes first in the
    // descriptors.
    spec.formats = {SimFormat::yuyv({{640, 480}, {1280, 960}}), SimFormat::mjpeg({{1280, 720}, {320, 240}})};
    spec.triggerSupport = true;
    auto& camera = kernel.addCamera(spec);
    UVCCameraControl control;
    ASSERT_TRUE(control.initWithLocationID(locationOf(camera)));
    EXPECT_EQ(control.mMaxResolutionWidth(), 1280);
    // The widest width is 1280, and its height comes from the first frame found at that width
    // (960), not from a later one (720).
    EXPECT_EQ(control.mMaxResolutionHeight(), 960);  // the first frame of the widest width
    EXPECT_TRUE(control.mIsSupportHandWareTrigger());
    EXPECT_EQ(shown(*control.getPixelsArray()),
              (std::vector<std::string>{"320X240 MJPEG", "640X480 YUV", "1280X720 MJPEG", "1280X960 YUV"}));
    control.releaseControl();
    // Releasing resets the widest width and the trigger flag, but the resolution list survives.
    EXPECT_EQ(control.mMaxResolutionWidth(), 0);
    EXPECT_FALSE(control.mIsSupportHandWareTrigger());
    EXPECT_EQ(control.getPixelsArray()->size(), 4u);  // kept between bindings
}

TEST_F(UVCCameraControlTest, ContinuousIntervalFramesAreSkippedWithALine) {
    DescriptorBuilder builder;
    // Both MJPEG frames use continuous frame intervals rather than a list of discrete intervals.
    builder.config()
        .videoControl(0)
        .vcHeader(0x0100)
        .cameraTerminal(1, {0, 0, 0})
        .processingUnit(3, 0x005f)
        .outputTerminal(4, 3)
        .endpoint(0x83, 0x03, 16)
        .videoStreaming(1, 0)
        .inputHeader(1, 0)
        .mjpegFormat(1, 2)
        .continuousFrame(DescriptorBuilder::kMjpegFrame, 1, 1280, 720, 333333, 666666, 333333)
        .continuousFrame(DescriptorBuilder::kMjpegFrame, 2, 640, 480, 333333, 666666, 333333);
    auto spec = controlCamera();
    spec.configurationDescriptor = builder.bytes();
    auto& camera = kernel.addCamera(spec);
    UVCCameraControl control;
    control.initWithLocationID(locationOf(camera));
    // One line is logged for each continuous frame, and neither frame reaches the list or the
    // widest-frame values.
    EXPECT_EQ(loggedCount("Continuus FPS unsupported for now :("), 2);
    EXPECT_EQ(control.mMaxResolutionWidth(), 0);
    EXPECT_TRUE(control.getPixelsArray()->empty());
    // The capture-format path does not read these descriptors. It lists the formats of the default
    // camera spec, which gives three entries.
    control.initWithAVDevice(deviceOf(camera).get());
    EXPECT_EQ(control.getPixelsArray()->size(), 3u);
}

}  // namespace
}  // namespace usb_test
