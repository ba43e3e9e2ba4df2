/*
 * Binds to one USB camera by location ID and reads and sets its picture controls through UVC class
 * GET and SET requests, converting between each control's device range and a 0-to-1 slider
 * fraction. A static table of control rows, shared by all instances, holds each row's range and
 * the defaults and previous values that getDefaultValue captures and that setDefaultValue and
 * setPreValue put back. A background reader holds the interface open, listens on its interrupt
 * pipe and tells the delegate when the snapshot button is released. mLock guards the interface and
 * its open flag; mStateMutex guards the reader state and its run loop.
 */
#include "usbcamera/UVCCameraControl.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/capture/Capture.h"
#include "platform/foundation/System.h"
#include "usbcamera/confdesc.h"

using platform::UsbReturn;

namespace {

// The shape of the class requests to the video-control interface.
constexpr std::uint8_t kRequestTypeSet = 0x21;  // host to device, class, interface
constexpr std::uint8_t kRequestTypeGet = 0xA1;  // device to host, class, interface
// The receive buffer of a GET holds two bytes; the value of a SET travels in at most eight.
constexpr std::int32_t kGetBufferLength = 2;
constexpr std::int32_t kSetBufferLength = 8;

// Class and subclass asked for when picking the video-control interface out of the device's
// interfaces.
constexpr std::uint16_t kVideoInterfaceClass = 14;
constexpr std::uint16_t kVideoControlSubclass = 1;

// Each asynchronous interrupt read fills up to this many bytes; a read is acted on only when
// exactly kStatusPacketLength bytes arrive.
constexpr std::uint32_t kInterruptBufferLength = 100;
constexpr std::uint32_t kStatusPacketLength = 4;
// A release reported within this many milliseconds of the reader starting is not passed to the
// delegate.
constexpr double kButtonStartGuardMilliseconds = 100.0;

// Marks a row whose default has not been captured yet; getDefaultValue fills only rows still
// holding it, and clearDefaultValue puts it back.
constexpr float kNoDefaultValue = -1.0f;

// The five panel controls in the order the panel is read and restored.
constexpr UVCControlRow kPanelRows[] = {kUVCSharpness, kUVCSaturation, kUVCContrast, kUVCBrightness, kUVCHue};

// A float cut toward zero to 32 bits; out-of-range values saturate and NaN gives 0, so that an
// odd slider value never reaches the device as an undefined number.
std::int32_t truncateToInt32(float value) {
    if (std::isnan(value)) return 0;
    // 2147483648 is 2^31, the first float past the int32 maximum, so e.g. 3e9 gives 2147483647.
    if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    // -2147483648 itself is representable and goes through the cast below unchanged.
    if (value < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::array<UVCControlEntry, kUVCControlCount>& UVCCameraControl::controlTable() {
    // One function-local static shared by every instance and indexed by the UVCControlRow
    // constants, so remembered defaults and previous values outlive any single object and are the
    // same for every camera bound.
    static std::array<UVCControlEntry, kUVCControlCount> table = {{
        {1, 2, 1, 88, -1.0f, 0.0f, 0, 0},   // auto-exposure mode
        {1, 4, 4, 88, -1.0f, 0.0f, 0, 0},   // exposure time, absolute
        {3, 2, 2, 2, -1.0f, 0.0f, 0, 0},    // brightness
        {3, 3, 2, 3, -1.0f, 0.0f, 0, 0},    // contrast
        {3, 6, 2, 0, -1.0f, 0.0f, 0, 0},    // hue
        {3, 7, 2, 1, -1.0f, 0.0f, 0, 0},    // saturation
        {3, 8, 2, 4, -1.0f, 0.0f, 0, 0},    // sharpness
        {3, 10, 2, 88, -1.0f, 0.0f, 0, 0},  // white-balance temperature
        {3, 11, 1, 88, -1.0f, 0.0f, 0, 0},  // white-balance temperature, automatic
    }};
    return table;
}

// Starts from the same unbound state that releaseControl leaves behind.
UVCCameraControl::UVCCameraControl() { setMemberDefaultValue(); }

// Stops the button reader and closes the interface before the members go.
UVCCameraControl::~UVCCameraControl() { releaseControl(); }

// Resets the per-binding fields; it is run by the constructor and at the end of releaseControl.
void UVCCameraControl::setMemberDefaultValue() {
    {
        std::lock_guard lock(mLock);
        interface_.reset();
    }
    mBuffer_.reset();
    mBufferLength_ = 0;
    // State 2 is the value initReadingInterruptThread waits to see replaced by 1 (running) or 0
    // (ended).
    setStateReadingInterruptThread(2);
    mHaveBeenOpenInterface_.store(false);
    mInputPipe_ = 255;
    mIsSupportHandWareTrigger_ = false;
    // Cleared on every release, so after initWithLocationID rebinds, the delegate has to be set
    // again before button releases reach anyone.
    mAppController.store(nullptr);
    {
        std::lock_guard lock(mStateMutex);
        mCurrentLoop.reset();
    }
    mReadingInterruptThreadStartTime_ = 0.0;
    mMaxResolutionWidth_ = 0;
    mMaxResolutionHeight_ = 0;
}

// Atomic, because interruptReadCallback loads it on the reader's thread.
void UVCCameraControl::setAppController(UVCCameraControlDelegate* controller) { mAppController.store(controller); }

UVCCameraControlDelegate* UVCCameraControl::appController() const { return mAppController.load(); }

bool UVCCameraControl::hasInterface() const {
    std::lock_guard lock(mLock);
    return interface_ != nullptr;
}

// --- Binding and control requests ---------------------------------------------------------

bool UVCCameraControl::initWithLocationID(std::uint32_t locationID) {
    // A reader still running on the old interface would be left with a dangling interface.
    if (hasInterface() || mReaderThread.joinable()) releaseControl();
    // The resolution list is rebuilt for each binding; getMaxResolution below refills it.
    if (mPixelsArray) mPixelsArray->clear();

    std::unique_ptr<platform::UsbDevice> found;
    // Each USB device is opened in turn until one reports the wanted location ID; one that cannot
    // be created is logged and skipped, and one whose ID cannot be read is passed over.
    for (const auto& service : platform::usbDeviceServices()) {
        UsbReturn result = platform::kUsbSuccess;
        auto device = platform::UsbDevice::create(service, &result);
        if (!device) {
            platform::systemLog("CameraControl Error: IOCreatePlugInInterfaceForService returned 0x%08x.",
                                unsigned(result));
            continue;
        }
        std::uint32_t id = 0;
        if (device->getLocationID(id) == platform::kUsbSuccess && id == locationID) {
            found = std::move(device);
            break;
        }
    }
    // No match leaves the object unbound, with any earlier binding already released above.
    if (!found) return false;

    mMaxResolutionWidth_ = 0;
    mMaxResolutionHeight_ = 0;
    if (!mPixelsArray) mPixelsArray = std::make_unique<std::vector<CaptureResolution>>();
    // Reads the matched device's configuration descriptor for the resolution list, the largest
    // width and the hardware-trigger flag.
    getMaxResolution(found.get());
    // May be null when the device has no video-control interface; true is still returned, and
    // later requests then log the missing interface and fail.
    auto controlInterface = getControlInferaceWithDeviceInterface(*found);
    // Built outside the lock and only published under it, because every other user reads
    // interface_ under mLock.
    std::lock_guard lock(mLock);
    interface_ = std::move(controlInterface);
    return true;
}

std::unique_ptr<platform::UsbInterface> UVCCameraControl::getControlInferaceWithDeviceInterface(
    platform::UsbDevice& device) {
    platform::UsbFindInterfaceRequest request;
    request.bInterfaceClass = kVideoInterfaceClass;
    request.bInterfaceSubClass = kVideoControlSubclass;
    std::vector<std::string> interfaces;
    // An iterator error or an empty list gives null; otherwise only the first interface listed is
    // used.
    if (device.createInterfaceIterator(request, interfaces) != platform::kUsbSuccess || interfaces.empty())
        return nullptr;
    UsbReturn result = platform::kUsbSuccess;
    auto controlInterface = platform::UsbInterface::create(interfaces.front(), &result);
    if (!controlInterface) {
        platform::systemWarning("CameraControl Error: Unable to create a plug-in (%08x)\n", unsigned(result));
        return nullptr;
    }
    return controlInterface;
}

void UVCCameraControl::releaseControl() {
    std::shared_ptr<platform::UsbRunLoop> loop;
    {
        std::lock_guard lock(mStateMutex);
        // The loop is copied out so that stop runs without holding mStateMutex.
        loop = mCurrentLoop;
    }
    if (loop) loop->stop();
    {
        // The stop is asked again at every step for as long as the reader runs, so that one that
        // came before the reader began to wait is not lost.
        std::unique_lock lock(mStateMutex);
        // Waits in 1 ms slices while the reader runs (state 1); the reader sets 0 once its loop
        // returns, which also wakes this wait.
        while (mStateReadingInterruptThread_.load() == 1) {
            mStateChanged.wait_for(lock, std::chrono::milliseconds(1));
            if (mCurrentLoop) mCurrentLoop->stop();
        }
    }
    // Joined only after the loop has ended, so the thread no longer touches the interface when it
    // is closed below.
    if (mReaderThread.joinable()) mReaderThread.join();
    {
        std::lock_guard lock(mLock);
        // Closed only after the join, since the reader keeps a raw pointer to the interface and
        // uses it outside the lock.
        if (interface_) {
            (void)interface_->close();
            interface_.reset();
        }
        mHaveBeenOpenInterface_.store(false);
    }
    mBuffer_.reset();
    // This also puts the reader state back to 2 and the delegate to null.
    setMemberDefaultValue();
}

bool UVCCameraControl::sendControlRequest(platform::UsbDeviceRequest request) {
    // The held-open check, the open, the request and the close are one step under the lock, so
    // that the reader cannot close the interface between them.
    std::lock_guard lock(mLock);
    if (!interface_) {
        platform::systemLog("CameraControl Error: No interface to send request");
        return false;
    }
    bool openedHere = false;
    // While the reader holds the interface open, the request uses that open; otherwise the
    // interface is opened for this one request and closed right after.
    if (!mHaveBeenOpenInterface_.load()) {
        const UsbReturn opened = interface_->open();
        if (opened != platform::kUsbSuccess) {
            platform::systemWarning("CameraControl Error: Unable to open interface (%08x)\n", unsigned(opened));
            return false;
        }
        openedHere = true;
    }
    const UsbReturn result = interface_->controlRequest(request);
    // Closed before the result is checked, so a failed request does not leave the interface open.
    if (openedHere) (void)interface_->close();
    if (result != platform::kUsbSuccess) {
        platform::systemLog("CameraControl Error: Control request failed: %08x", unsigned(result));
        return false;
    }
    return true;
}

bool UVCCameraControl::setData(std::int64_t value, std::int32_t length, std::int32_t selector, std::int32_t unit) {
    // Length is the number of bytes sent, 0 to 8.
    if (length < 0 || length > kSetBufferLength) {
        platform::systemWarning("CameraControl Error: Control request failed: %08x", unsigned(platform::kUsbErrorBadArgument));
        return false;
    }
    // The value as it lies in memory, least significant byte first.
    std::uint8_t data[kSetBufferLength];
    // E.g. value 300 with length 2 sends 0x2C 0x01, and -1 sends 0xFF bytes; bytes past length are
    // filled but not sent.
    for (int i = 0; i < kSetBufferLength; ++i) data[i] = std::uint8_t(std::uint64_t(value) >> (8 * i));
    platform::UsbDeviceRequest request;
    request.bmRequestType = kRequestTypeSet;
    request.bRequest = platform::kUvcSetCur;
    // Selector and unit go in the high bytes of wValue and wIndex with the low bytes 0: selector 2
    // and unit 3 give 0x0200 and 0x0300.
    request.wValue = std::uint16_t(selector << 8);
    request.wIndex = std::uint16_t(unit << 8);
    request.wLength = std::uint16_t(length);
    request.pData = data;
    request.wLenDone = 0;
    return sendControlRequest(request);
}

std::int64_t UVCCameraControl::getDataFor(std::int32_t type, std::int32_t length, std::int32_t selector,
                                          std::int32_t unit) {
    // A longer reply would not fit the two-byte receive buffer.
    if (length < 0 || length > kGetBufferLength) {
        platform::systemWarning("CameraControl Error: Control request failed: %08x", unsigned(platform::kUsbErrorBadArgument));
        return 0;
    }
    // Zeroed so that a one-byte reply leaves the high byte 0.
    std::uint8_t data[kGetBufferLength] = {0, 0};
    platform::UsbDeviceRequest request;
    request.bmRequestType = kRequestTypeGet;
    request.bRequest = std::uint8_t(type);
    request.wValue = std::uint16_t(selector << 8);
    request.wIndex = std::uint16_t(unit << 8);
    request.wLength = std::uint16_t(length);
    request.pData = data;
    request.wLenDone = 0;
    // A failed request reads as 0, the same as a real value of 0.
    if (!sendControlRequest(request)) return 0;
    // Two bytes little-endian, read as signed 16-bit: 0xFF 0xFF gives -1 and 0x2C 0x01 gives 300.
    // A one-byte reply is not sign-extended, so 0xFF alone gives 255.
    return std::int16_t(std::uint16_t(data[0] | (data[1] << 8)));
}

// Both bounds come through getDataFor's signed 16-bit path, so they fit the int16 they are stored
// as.
void UVCCameraControl::getRangeFromUsb(UVCControlEntry& control) {
    control.min = std::int16_t(getDataFor(platform::kUvcGetMin, control.size, control.selector, control.unit));
    control.max = std::int16_t(getDataFor(platform::kUvcGetMax, control.size, control.selector, control.unit));
}

std::pair<std::int32_t, std::int32_t> UVCCameraControl::getRangeForControl(const UVCControlEntry& control) const {
    return {std::int32_t(control.min), std::int32_t(control.max)};
}

// Maps a 0-to-1 fraction onto the device range (note the max-then-min order): with min -64 and max
// 64, 0.5 gives 0 and 1 gives 64.
float UVCCameraControl::getUsbNeedingValue(float value, float maxValue, float minValue) {
    return minValue + (maxValue - minValue) * value;
}

// Inverse of getUsbNeedingValue: device 0 in -64..64 gives 0.5; an empty range, max equal to min,
// gives 0 instead of dividing by zero.
float UVCCameraControl::getUiNeedingValue(float value, float maxValue, float minValue) {
    const float range = maxValue - minValue;
    if (range == 0.0f) return 0.0f;
    return (value - minValue) / range;
}

// Reads the current device value, hands the raw value back through deviceValue when asked, and
// returns it as a fraction of the row's stored range, so getRangeFromUsb must have filled that
// range first.
float UVCCameraControl::getValueForControl(const UVCControlEntry& control, std::int32_t* deviceValue) {
    const std::int64_t value = getDataFor(platform::kUvcGetCur, control.size, control.selector, control.unit);
    if (deviceValue) *deviceValue = static_cast<std::int32_t>(value);
    return getUiNeedingValue(float(value), float(control.max), float(control.min));
}

// Fraction to device value, cut toward zero: 0.3 in 0..95 gives 28.5, and 28 is sent.
bool UVCCameraControl::setValue(float value, const UVCControlEntry& control) {
    const float deviceValue = getUsbNeedingValue(value, float(control.max), float(control.min));
    return setData(truncateToInt32(deviceValue), control.size, control.selector, control.unit);
}

// --- Picture controls and the camera-adjust panel -------------------------------------------

void UVCCameraControl::showControl(UVCCameraAdjustPanel::Control control, float value) {
    // Without a panel the value is only kept in the member.
    if (!mAdjustPanel) return;
    mAdjustPanel->setSliderValue(control, value);
    mAdjustPanel->setTextValue(control, value);
}

void UVCCameraControl::setBrightness(float value) { setRow(kUVCBrightness, value); }

void UVCCameraControl::setContrast(float value) { setRow(kUVCContrast, value); }

// Gain drives the hue row, which the panel shows as its Hub control and memberOf keeps in gain_.
void UVCCameraControl::setGain(float value) { setRow(kUVCHue, value); }

void UVCCameraControl::setSaturation(float value) { setRow(kUVCSaturation, value); }

void UVCCameraControl::setSharpness(float value) { setRow(kUVCSharpness, value); }

// The member and panel change only when the device accepted the value, so they do not show a value
// the camera refused.
void UVCCameraControl::setRow(UVCControlRow row, float value) {
    if (!setValue(value, controlTable()[row])) return;
    memberOf(row) = value;
    showControl(panelControlOf(row), value);
}

UVCCameraAdjustPanel::Control UVCCameraControl::panelControlOf(UVCControlRow row) {
    using Control = UVCCameraAdjustPanel::Control;
    switch (row) {
        case kUVCSharpness: return Control::Sharpness;
        case kUVCSaturation: return Control::Saturation;
        case kUVCContrast: return Control::Contrast;
        case kUVCBrightness: return Control::Brightness;
        // Every row other than these four, hue among them, maps to Hub.
        default: return Control::Hub;
    }
}

float& UVCCameraControl::memberOf(UVCControlRow row) {
    switch (row) {
        case kUVCSharpness: return sharpness_;
        case kUVCSaturation: return saturation_;
        case kUVCContrast: return contrast_;
        case kUVCBrightness: return brightness_;
        // Likewise every other row reads and writes gain_.
        default: return gain_;
    }
}

void UVCCameraControl::getDefaultValue() {
    auto& table = controlTable();
    // Ranges are read first, because getValueForControl converts with them.
    for (UVCControlRow row : kPanelRows) getRangeFromUsb(table[row]);
    std::array<std::int32_t, kUVCControlCount> deviceValues{};
    // deviceValues is indexed by row, so it spans the whole table though only the five panel rows
    // are filled.
    for (UVCControlRow row : kPanelRows) memberOf(row) = getValueForControl(table[row], &deviceValues[row]);

    using Control = UVCCameraAdjustPanel::Control;
    const std::pair<Control, float> shown[] = {{Control::Brightness, brightness_},
                                               {Control::Hub, gain_},
                                               {Control::Saturation, saturation_},
                                               {Control::Contrast, contrast_},
                                               {Control::Sharpness, sharpness_}};
    if (mAdjustPanel) {
        // Every slider is set before any text field.
        for (const auto& [control, value] : shown) mAdjustPanel->setSliderValue(control, value);
        for (const auto& [control, value] : shown) mAdjustPanel->setTextValue(control, value);
    }

    // A default is captured only the first time a row is read since clearDefaultValue, so later
    // reads keep the earliest value, while preValue below is overwritten on every call with the
    // values just read.
    for (UVCControlRow row : kPanelRows) {
        if (table[row].defaultValue != kNoDefaultValue) continue;
        table[row].defaultValue = memberOf(row);
        table[row].defaultDeviceValue = deviceValues[row];
    }
    for (UVCControlRow row : kPanelRows) {
        table[row].preValue = memberOf(row);
        table[row].preDeviceValue = deviceValues[row];
    }
}

void UVCCameraControl::clearDefaultValue() {
    // Makes the next getDefaultValue capture fresh defaults.
    for (UVCControlRow row : kPanelRows) controlTable()[row].defaultValue = kNoDefaultValue;
}

void UVCCameraControl::restoreControl(UVCControlRow row, float value, std::int32_t deviceValue) {
    const UVCControlEntry& entry = controlTable()[row];
    // Restores by the raw device value kept beside the fraction, so the camera gets back exactly
    // what it reported, with no rounding through the range.
    if (!setData(deviceValue, entry.size, entry.selector, entry.unit)) return;
    memberOf(row) = value;
    showControl(panelControlOf(row), value);
}

void UVCCameraControl::setPreValue() {
    auto& table = controlTable();
    // Puts back the values read by the last getDefaultValue, in kPanelRows order.
    for (UVCControlRow row : kPanelRows) restoreControl(row, table[row].preValue, table[row].preDeviceValue);
}

void UVCCameraControl::setDefaultValue() {
    auto& table = controlTable();
    for (UVCControlRow row : kPanelRows) {
        if (table[row].defaultValue == kNoDefaultValue) {
            // Nothing remembered yet: the value goes through the row's setter as it stands.
            setRow(row, table[row].defaultValue);
            continue;
        }
        restoreControl(row, table[row].defaultValue, table[row].defaultDeviceValue);
    }
}

void UVCCameraControl::changedLanuage(UVCCameraControlDelegate* controller, std::int32_t lanuageIndex) {
    (void)lanuageIndex;
    if (!mAdjustPanel) return;
    // Text comes from the controller's lookup by key, or the given default when there is no
    // controller; the language index is not read.
    auto text = [controller](const char* key, const char* defaultText) {
        return controller ? controller->myNSLocationString(key, defaultText) : std::string(defaultText);
    };
    using Control = UVCCameraAdjustPanel::Control;
    using Button = UVCCameraAdjustPanel::Button;
    mAdjustPanel->setLabelText(Control::Brightness, text("ui_adjust_lab_brightness", "Brightness:"));
    mAdjustPanel->setLabelText(Control::Hub, text("ui_adjust_lab_hub", "Hub:"));
    mAdjustPanel->setLabelText(Control::Saturation, text("ui_adjust_lab_saturation", "Saturation:"));
    mAdjustPanel->setLabelText(Control::Sharpness, text("ui_adjust_lab_sharpness", "Sharpness:"));
    mAdjustPanel->setLabelText(Control::Contrast, text("ui_adjust_lab_contrast", "Contrast:"));
    mAdjustPanel->setButtonTitle(Button::Ok, text("ui_adjust_btn_ok", "Ok"));
    mAdjustPanel->setButtonTitle(Button::Cancel, text("ui_adjust_btn_cancel", "Cancel"));
    mAdjustPanel->setButtonTitle(Button::SetDefault, text("ui_adjust_btn_setdefault", "Set Default"));
}

// --- Snapshot-button reader -----------------------------------------------------------------

// A clock that never steps: a step of the wall clock after the reader started would otherwise
// hold the button back (a step back) or let the first release through (a step forward).
double UVCCameraControl::getCurrentMiliseseconds() { return platform::monotonicMilliseconds(); }

// Changed under mStateMutex and every waiter woken after, so a wait checking its predicate under
// the same mutex cannot miss the change.
void UVCCameraControl::setStateReadingInterruptThread(std::uint8_t state) {
    {
        std::lock_guard lock(mStateMutex);
        mStateReadingInterruptThread_.store(state);
    }
    mStateChanged.notify_all();
}

void UVCCameraControl::initReadingInterruptThread() {
    // Only a running reader (state 1) is refused; states 0 and 2 go on to a fresh start.
    if (mStateReadingInterruptThread_.load() == 1) {
        // A reader of this binding already runs; a second would share its buffer.
        platform::systemWarning("CameraControl Error: the button reader already runs");
        return;
    }
    if (mReaderThread.joinable()) mReaderThread.join();  // an earlier reader that has ended
    mBufferLength_ = kInterruptBufferLength;
    // A fresh buffer on each start; the reader and interruptReadCallback reach it through
    // mBuffer_.
    mBuffer_ = std::make_unique<std::uint8_t[]>(kInterruptBufferLength);
    // Set to 2 before the thread starts, so the wait below cannot take a 0 or 1 left by an earlier
    // reader as this one's answer.
    setStateReadingInterruptThread(2);
    try {
        mReaderThread = std::thread([this] { readingInterruptsThread(nullptr); });
    } catch (const std::system_error&) {
        // State 0 records that no reader runs; returning here skips the wait, which would
        // otherwise block for good.
        setStateReadingInterruptThread(0);
        return;
    }
    std::unique_lock lock(mStateMutex);
    // Returns once the reader reports running (1) or ended (0).
    mStateChanged.wait(lock, [this] { return mStateReadingInterruptThread_.load() != 2; });
}

// After this, control requests go back to opening and closing the interface themselves.
void UVCCameraControl::closeInterfaceHeldByReader() {
    std::lock_guard lock(mLock);
    if (interface_) (void)interface_->close();
    mHaveBeenOpenInterface_.store(false);
}

void UVCCameraControl::readingInterruptsThread(void* argument) {
    (void)argument;
    platform::UsbInterface* controlInterface = nullptr;
    {
        // The open and the held-open flag change together under the lock, so that a control
        // request never opens or closes the interface in between.
        std::lock_guard lock(mLock);
        if (!interface_) {
            platform::systemLog("CameraControl Error: No interface to send request");
            setStateReadingInterruptThread(0);
            return;
        }
        const UsbReturn opened = interface_->open();
        if (opened != platform::kUsbSuccess) {
            platform::systemWarning("CameraControl Error: Unable to open interface (%08x)\n", unsigned(opened));
            setStateReadingInterruptThread(0);
            return;
        }
        mHaveBeenOpenInterface_.store(true);
        // The pipe is searched afresh on each start; if no interrupt-in pipe is found it stays
        // 255.
        mInputPipe_ = 255;
        controlInterface = interface_.get();
    }
    // The interface stays alive until releaseControl, which waits for this thread first.
    std::uint8_t endpoints = 0;
    if (controlInterface->getNumEndpoints(endpoints) == platform::kUsbSuccess) {
        // Pipes are numbered from 1; the last interrupt-in pipe listed wins, and a pipe whose
        // properties cannot be read ends the search.
        for (unsigned pipe = 1; pipe <= endpoints; ++pipe) {
            platform::UsbPipeProperties properties;
            if (controlInterface->getPipeProperties(std::uint8_t(pipe), properties) != platform::kUsbSuccess) break;
            if (properties.transferType == platform::kUsbInterrupt && properties.direction == platform::kUsbIn)
                mInputPipe_ = std::uint8_t(pipe);
        }
    }
    std::shared_ptr<platform::UsbAsyncEventSource> source;
    if (controlInterface->createAsyncEventSource(source) != platform::kUsbSuccess || !source) {
        // Without an event source, the interface opened above is closed again before reporting the
        // end.
        closeInterfaceHeldByReader();
        setStateReadingInterruptThread(0);
        return;
    }
    auto loop = platform::UsbRunLoop::current();
    loop->addSource(source);
    // A failed first read has already closed the interface inside readingInterruptAsync.
    if (!readingInterruptAsync()) {
        loop->removeSource(source);
        setStateReadingInterruptThread(0);
        return;
    }
    // Start time for the release guard in interruptReadCallback, taken before the state turns 1.
    mReadingInterruptThreadStartTime_ = getCurrentMiliseseconds();
    {
        std::lock_guard lock(mStateMutex);
        // Published only once the first read is queued and together with state 1, which is what
        // releaseControl's wait loop checks.
        mCurrentLoop = loop;
        mStateReadingInterruptThread_.store(1);
    }
    mStateChanged.notify_all();
    // Blocks until a stop from releaseControl, or from the callback when a new read cannot be
    // queued.
    loop->run();
    loop->removeSource(source);
    // State 0 ends releaseControl's wait; an interface still held open is closed there.
    setStateReadingInterruptThread(0);
}

bool UVCCameraControl::readingInterruptAsync() {
    std::lock_guard lock(mLock);
    // The read is queued under mLock so it cannot overlap a control request's open or close; the
    // callback runs later on the reader's loop.
    const UsbReturn result = interface_ ? interface_->readPipeAsync(mInputPipe_, mBuffer_.get(), mBufferLength_,
                                                                    interruptReadCallback, this)
                                        : platform::kUsbErrorNotOpen;
    if (result != platform::kUsbSuccess) {
        // On failure the interface is closed and the held-open flag cleared, so control requests
        // open it themselves again.
        if (interface_) (void)interface_->close();
        mHaveBeenOpenInterface_.store(false);
        platform::systemLog("CameraControl Error: Control request failed: %08x", unsigned(result));
        return false;
    }
    return true;
}

void interruptReadCallback(void* refCon, UsbReturn result, std::uint32_t bytesRead) {
    (void)result;
    auto* self = static_cast<UVCCameraControl*>(refCon);
    // Anything but a status packet (a failed or aborted read, a longer packet) ends the reading.
    if (bytesRead != kStatusPacketLength || !self->mBuffer_) return;
    const std::uint8_t* packet = self->mBuffer_.get();
    // A release is a packet whose byte 0 has 2 in its low three bits and whose bytes 2 and 3 are
    // 0: 02 01 00 00 counts, 02 01 00 01 does not.
    const bool released = (packet[0] & 0x07) == 0x02 && packet[2] == 0x00 && packet[3] == 0x00;
    if (released) {
        UVCCameraControlDelegate* controller = self->mAppController.load();
        // A release within 100 ms of the reader starting is dropped, and nothing is sent without a
        // delegate.
        if (controller && UVCCameraControl::getCurrentMiliseseconds() - self->mReadingInterruptThreadStartTime_ >
                              kButtonStartGuardMilliseconds)
            controller->setMIsHandwareTrigger(true);
    }
    // After each status packet the next read is queued; if that fails the loop is stopped so the
    // reader thread can end.
    if (!self->readingInterruptAsync()) {
        std::shared_ptr<platform::UsbRunLoop> loop;
        {
            std::lock_guard lock(self->mStateMutex);
            loop = self->mCurrentLoop;
        }
        if (loop) loop->stop();
    }
}

// --- Resolution list ------------------------------------------------------------------------

bool UVCCameraControl::initWithAVDevice(const platform::CaptureDevice* device) {
    // Rebuilds the list from the capture device's formats; a null device leaves it empty and still
    // returns true.
    if (mPixelsArray)
        mPixelsArray->clear();
    else
        mPixelsArray = std::make_unique<std::vector<CaptureResolution>>();
    if (!device) return true;
    for (const auto& format : device->formats()) {
        // Compressed formats are listed as MJPEG and the rest as YUV; a width, height and kind
        // already listed is skipped, so two YUV 640x480 formats give one entry.
        const std::string kind = format.isCompressed ? "MJPEG" : "YUV";
        bool listed = false;
        for (const auto& entry : *mPixelsArray) {
            if (entry.nResolutionWidth() == format.width && entry.nResolutionHeight() == format.height &&
                entry.format() == kind)
                listed = true;
        }
        if (!listed) addCaptureResolution(format.width, format.height, false, kind);
    }
    return true;
}

void UVCCameraControl::getMaxResolution(platform::UsbDevice* device) {
    if (!device) return;
    std::uint8_t configurations = 0;
    if (device->getNumberOfConfigurations(configurations) != platform::kUsbSuccess || configurations == 0) return;
    std::span<const std::uint8_t> descriptor;
    // At least 4 bytes are needed to read the total length from bytes 2 and 3.
    if (device->getConfigurationDescriptor(0, descriptor) != platform::kUsbSuccess || descriptor.size() < 4) return;
    // Little-endian: bytes 0x29 0x01 give 297.
    const std::uint16_t totalLength = std::uint16_t(descriptor[2] | (descriptor[3] << 8));
    confdesc parser;
    parser.initConfdesc(descriptor, totalLength);
    mIsSupportHandWareTrigger_ = parser.mIsSupportHandwareTrigger();
    for (std::int32_t index = 0; index < std::int32_t(parser.num_formats()); ++index) {
        const video_format_t* format = parser.getAt(index);
        if (!format) continue;
        for (const mydata& holder : format->frames) {
            const video_frame_t* frame = holder.video_frame_t();
            if (!frame) continue;
            // Frames with continuous frame intervals (type 0) are logged and left out of both the
            // list and the maximum.
            if (frame->bFrameIntervalType == 0) {
                platform::standardOutputLog("Continuus FPS unsupported for now :(\n");
                continue;
            }
            // Strictly wider wins, keeping the height of the first frame of that width: 1920x1080
            // then 1920x1200 keeps 1080.
            if (mMaxResolutionWidth_ < frame->wWidth) {
                mMaxResolutionWidth_ = frame->wWidth;
                mMaxResolutionHeight_ = frame->wHeight;
            }
            // Added without a duplicate check, unlike in initWithAVDevice.
            addCaptureResolution(frame->wWidth, frame->wHeight, false, format->name);
        }
    }
}

void UVCCameraControl::addCaptureResolution(std::int32_t width, std::int32_t height, bool isInterpolation,
                                            const std::optional<std::string>& format) {
    CaptureResolution resolution;
    resolution.setNResolutionWidth(width);
    resolution.setNResolutionHeight(height);
    resolution.setIsInterpolation(isInterpolation ? 1 : 0);
    resolution.setFormat(format);
    addCaptureResolutionByDes(resolution);
}

void UVCCameraControl::addCaptureResolutionByDes(const CaptureResolution& resolution) {
    if (!mPixelsArray) mPixelsArray = std::make_unique<std::vector<CaptureResolution>>();
    auto& list = *mPixelsArray;
    auto place = list.begin();
    // Inserts before the first entry wider or taller than the new one, so the list runs small to
    // large and an equal entry goes after its twins: 1280x720 added to 640x480 and 1920x1080 lands
    // between them.
    for (; place != list.end(); ++place) {
        if (place->nResolutionWidth() > resolution.nResolutionWidth() ||
            place->nResolutionHeight() > resolution.nResolutionHeight())
            break;
    }
    list.insert(place, resolution);
}
