// The USB camera control: binds to the USB device behind the previewed camera, reads and sets
// its picture controls through video-class requests, fills the camera-adjust panel, keeps the
// camera's resolution list and runs the reader of the camera's snapshot button.
//
// Standard library only: the controller and the panel are reached through the two abstract
// interfaces below, which the application implements.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/usb/Usb.h"
#include "settings/CaptureResolution.h"

namespace platform {
class CaptureDevice;
}

// What the camera control asks of the application controller.
class UVCCameraControlDelegate {
public:
    virtual ~UVCCameraControlDelegate() = default;
    // The hardware-trigger flag; called from the button reader's thread, must not wait.
    virtual void setMIsHandwareTrigger(bool value) = 0;
    // The localized text of key for the chosen language, else defaultValue. Main thread.
    virtual std::string myNSLocationString(const std::string& key, const std::string& defaultValue) = 0;
};

// The camera-adjust panel's outlets, as plain setters. Main thread.
class UVCCameraAdjustPanel {
public:
    // The five picture controls, named as their outlets are: sliderBrightness, textBrightness
    // and labBrightness belong to Brightness; sliderHub, textHub and labHub to Hub (hue); ...
    enum class Control { Brightness, Hub, Saturation, Sharpness, Contrast };
    enum class Button { Ok, Cancel, SetDefault };  // btnOk, btnCancel, btnSetDefault

    virtual ~UVCCameraAdjustPanel() = default;
    // The slider, which runs from 0 to 1.
    virtual void setSliderValue(Control control, float value) = 0;
    // The value field, which shows the same 0-to-1 number as its slider.
    virtual void setTextValue(Control control, float value) = 0;
    virtual void setLabelText(Control control, const std::string& text) = 0;
    virtual void setButtonTitle(Button button, const std::string& title) = 0;
};

// One row of the process-wide control table.
struct UVCControlEntry {
    std::int32_t unit;
    std::int32_t selector;
    std::int32_t size;
    std::int32_t tag;
    float defaultValue;  // what Set Default restores (0-to-1); -1.0 when none is remembered
    float preValue;      // what Cancel restores (0-to-1)
    std::int16_t min;
    std::int16_t max;
    // The device values read when defaultValue and preValue were taken. Cancel and Set Default
    // send these: the 0-to-1 value does not always map back onto the same device step.
    std::int32_t defaultDeviceValue = 0;
    std::int32_t preDeviceValue = 0;
};

// Rows of the control table.
enum UVCControlRow : std::size_t {
    kUVCAutoExposureMode = 0,
    kUVCExposureTimeAbsolute = 1,
    kUVCBrightness = 2,
    kUVCContrast = 3,
    kUVCHue = 4,  // served by setGain and gain
    kUVCSaturation = 5,
    kUVCSharpness = 6,
    kUVCWhiteBalanceTemperature = 7,
    kUVCWhiteBalanceTemperatureAuto = 8,
    kUVCControlCount = 9,
};

// Completion of a read of the button's interrupt pipe; refCon is the UVCCameraControl.
void interruptReadCallback(void* refCon, platform::UsbReturn result, std::uint32_t bytesRead);

class UVCCameraControl {
public:
    // The idle values.
    UVCCameraControl();
    // releaseControl.
    ~UVCCameraControl();
    UVCCameraControl(const UVCCameraControl&) = delete;
    UVCCameraControl& operator=(const UVCCameraControl&) = delete;

    // The one table for the whole process, shared by every object.
    static std::array<UVCControlEntry, kUVCControlCount>& controlTable();

    void setMemberDefaultValue();
    void setAppController(UVCCameraControlDelegate* controller);
    UVCCameraControlDelegate* appController() const;
    // The camera-adjust panel (not owned; null for none).
    void setAdjustPanel(UVCCameraAdjustPanel* panel) { mAdjustPanel = panel; }

    // --- Binding and control requests ------------------------------------------------------

    // Binds to the USB device with this location ID; false when there is none. A binding that
    // is still in place is released first.
    bool initWithLocationID(std::uint32_t locationID);
    std::unique_ptr<platform::UsbInterface> getControlInferaceWithDeviceInterface(platform::UsbDevice& device);
    // Stops the reader, closes and releases the interface, sets the idle values. Harmless when idle.
    void releaseControl();
    bool sendControlRequest(platform::UsbDeviceRequest request);
    bool setData(std::int64_t value, std::int32_t length, std::int32_t selector, std::int32_t unit);
    std::int64_t getDataFor(std::int32_t type, std::int32_t length, std::int32_t selector, std::int32_t unit);
    void getRangeFromUsb(UVCControlEntry& control);
    std::pair<std::int32_t, std::int32_t> getRangeForControl(const UVCControlEntry& control) const;
    static float getUsbNeedingValue(float value, float maxValue, float minValue);
    static float getUiNeedingValue(float value, float maxValue, float minValue);
    // The control's current value on the 0-to-1 scale; deviceValue, when given, receives the
    // value as the device answered it.
    float getValueForControl(const UVCControlEntry& control, std::int32_t* deviceValue = nullptr);
    bool setValue(float value, const UVCControlEntry& control);

    // --- Picture controls and the camera-adjust panel ---------------------------------------

    void setBrightness(float value);
    void setContrast(float value);
    void setGain(float value);  // hue
    void setSaturation(float value);
    void setSharpness(float value);
    float brightness() const { return brightness_; }
    float contrast() const { return contrast_; }
    float gain() const { return gain_; }
    float saturation() const { return saturation_; }
    float sharpness() const { return sharpness_; }

    void getDefaultValue();
    void clearDefaultValue();
    void setPreValue();
    void setDefaultValue();
    void changedLanuage(UVCCameraControlDelegate* controller, std::int32_t lanuageIndex);

    // --- Snapshot-button reader -------------------------------------------------------------

    // Starts the reader and returns once it runs or has ended.
    void initReadingInterruptThread();
    void readingInterruptsThread(void* argument);
    bool readingInterruptAsync();
    static double getCurrentMiliseseconds();

    std::uint8_t* mBuffer() const { return mBuffer_.get(); }
    std::uint32_t mBufferLength() const { return mBufferLength_; }
    bool mHaveBeenOpenInterface() const { return mHaveBeenOpenInterface_.load(); }
    // Keeps only the lowest bit.
    void setMHaveBeenOpenInterface(int value) { mHaveBeenOpenInterface_.store((value & 1) != 0); }
    double mReadingInterruptThreadStartTime() const { return mReadingInterruptThreadStartTime_; }
    void setMReadingInterruptThreadStartTime(double value) { mReadingInterruptThreadStartTime_ = value; }
    // 2 not yet running, 1 running, 0 ended.
    std::uint8_t mStateReadingInterruptThread() const { return mStateReadingInterruptThread_.load(); }
    // The interrupt-IN pipe read (1-based), 255 for none.
    std::uint8_t mInputPipe() const { return mInputPipe_; }
    bool hasInterface() const;

    // --- Resolution list --------------------------------------------------------------------

    // Rebuilds the list from the capture device's formats (none: an empty list). Gives true.
    bool initWithAVDevice(const platform::CaptureDevice* device);
    // The list itself, kept for the object's life; null before the first binding.
    const std::vector<CaptureResolution>* getPixelsArray() const { return mPixelsArray.get(); }
    void getMaxResolution(platform::UsbDevice* device);
    void addCaptureResolution(std::int32_t width, std::int32_t height, bool isInterpolation,
                              const std::optional<std::string>& format);
    void addCaptureResolutionByDes(const CaptureResolution& resolution);
    std::int32_t mMaxResolutionWidth() const { return mMaxResolutionWidth_; }
    std::int32_t mMaxResolutionHeight() const { return mMaxResolutionHeight_; }
    bool mIsSupportHandWareTrigger() const { return mIsSupportHandWareTrigger_; }

private:
    friend void interruptReadCallback(void* refCon, platform::UsbReturn result, std::uint32_t bytesRead);

    void showControl(UVCCameraAdjustPanel::Control control, float value);
    // Sends a remembered device value of a panel row; on success the member takes the 0-to-1
    // value remembered with it and the panel shows it.
    void restoreControl(UVCControlRow row, float value, std::int32_t deviceValue);
    float& memberOf(UVCControlRow row);
    static UVCCameraAdjustPanel::Control panelControlOf(UVCControlRow row);
    // Sends the value (0 to 1) to the row's control and, when the camera took it, keeps and shows it.
    void setRow(UVCControlRow row, float value);
    void setStateReadingInterruptThread(std::uint8_t state);
    void closeInterfaceHeldByReader();

    float brightness_ = 0.0f;
    float contrast_ = 0.0f;
    float gain_ = 0.0f;
    float saturation_ = 0.0f;
    float sharpness_ = 0.0f;
    UVCCameraAdjustPanel* mAdjustPanel = nullptr;

    // Guards interface_ (its open state and every request on it) and the queueing of reads.
    mutable std::recursive_mutex mLock;
    std::unique_ptr<platform::UsbInterface> interface_;
    std::int32_t mMaxResolutionWidth_ = 0;
    std::int32_t mMaxResolutionHeight_ = 0;
    std::unique_ptr<std::vector<CaptureResolution>> mPixelsArray;
    std::unique_ptr<std::uint8_t[]> mBuffer_;
    std::uint32_t mBufferLength_ = 0;
    std::atomic<std::uint8_t> mStateReadingInterruptThread_{2};
    std::atomic<bool> mHaveBeenOpenInterface_{false};
    std::uint8_t mInputPipe_ = 255;
    bool mIsSupportHandWareTrigger_ = false;
    std::atomic<UVCCameraControlDelegate*> mAppController{nullptr};
    std::shared_ptr<platform::UsbRunLoop> mCurrentLoop;  // guarded by mStateMutex
    double mReadingInterruptThreadStartTime_ = 0.0;

    std::thread mReaderThread;
    std::mutex mStateMutex;
    std::condition_variable mStateChanged;
};
