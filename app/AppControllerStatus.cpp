// The status line under the picture, refreshed once a second by the main window's timer, and
// the hover texts of the six main buttons, which hold the line while the pointer rests on one.
#include "app/AppController.h"

#include "app/LocalizedText.h"
#include "app/MainViewer.h"
#include "platform/foundation/System.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A point lies in a button's frame on its left and lower edges but not on its right and upper
// ones, so two buttons side by side never both claim a point. Coordinates are the window's
// (y grows downwards); a missing or empty frame holds no point.
bool frameContains(const QWidget* button, double x, double y) {
    if (!button) return false;
    const QRect frame = button->geometry();
    if (frame.width() <= 0 || frame.height() <= 0) return false;
    return x >= frame.x() && x < frame.x() + frame.width() && y > frame.y() && y <= frame.y() + frame.height();
}

// Whole minutes between two wall-clock times, cut toward zero and kept within 32 bits.
std::int64_t wholeMinutesBetween(double from, double to) {
    const double minutes = std::trunc((to - from) / 60000.0);
    if (!std::isfinite(minutes)) return 0;
    return static_cast<std::int64_t>(std::clamp(minutes, double(std::numeric_limits<std::int32_t>::min()),
                                                double(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

void AppController::setPromptWithCaptureResource(const std::string& format, const std::string& defaultFormat) {
    CaptureResolution resolution;
    copyResolutionOfStreaming(resolution);
    if (mPromptContentTextField)
        mPromptContentTextField->setText(
            QString::fromStdString(formatLocalized(format, defaultFormat, {resolution.getPixelFormatString()})));
}

void AppController::doTimerByMainViewer() {
    // While a modal panel or alert runs, the line keeps its last text, except that a camera
    // error gives way as soon as a picture streams (a camera back while the alert waits).
    if (QApplication::activeModalWidget() && !(IsCaptureDevice() && statusLineShowsCameraError())) return;
    auto prompt = [this](const char* key, const char* fallback) {
        setPromptWithCaptureResource(myNSLocationString(key, fallback), fallback);
    };
    if (IsCaptureDevice() && cameraSendsNoPicture()) {
        if (mPromptContentTextField) mPromptContentTextField->setText(QString::fromStdString(messageForSilentCamera()));
    } else if (bTakePhoto) {
        prompt("ui_prompt_doing_taking_a_shot", "正在以分辨率%@进行拍照");
    } else if (bVideoRecording) {
        prompt("ui_prompt_doing_recording", "正在以分辨率%@进行录像");
    } else if (bTakePhotoEachTime) {
        CaptureResolution resolution;
        copyResolutionOfStreaming(resolution);
        const std::int64_t minutes = viewSettingParam->minutesOfTaking();
        const std::int64_t passed = wholeMinutesBetween(pressTakingPhotosButtonTime, platform::monotonicMilliseconds());
        const std::int64_t left = std::clamp<std::int64_t>(minutes - passed, std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max());
        if (mPromptContentTextField)
            mPromptContentTextField->setText(QString::fromStdString(myNSLocationFormat(
                "ui_prompt_doing_timed_shot", "正在以分辨率%@进行定时摄像，定时时间 %d 分钟，剩余时间 %d 分钟",
                {resolution.getPixelFormatString(), minutes, left})));
    } else if (!IsCaptureDevice()) {
        if (mPromptContentTextField)
            mPromptContentTextField->setText(QString::fromStdString(messageForNotCaptureDevice()));
    } else {
        prompt("ui_prompt_doing_preview", "系统正在以分辨率%@进行预览");
    }
}

bool AppController::doMouseMovedByMainViewer(double x, double y) {
    auto plain = [this](const char* key, const char* fallback) {
        if (mPromptContentTextField)
            mPromptContentTextField->setText(QString::fromStdString(myNSLocationString(key, fallback)));
    };
    auto withResolution = [this](const char* key, const char* fallback) {
        setPromptWithCaptureResource(myNSLocationString(key, fallback), fallback);
    };
    auto needsCamera = [this] {
        if (IsCaptureDevice()) return true;
        if (mPromptContentTextField)
            mPromptContentTextField->setText(QString::fromStdString(messageForNotCaptureDevice()));
        return false;
    };

    if (frameContains(lSetSettingButton, x, y)) {
        plain("ui_prompt_in_setting_btn", "打开系统设置");
    } else if (frameContains(lTakingPhotoButton, x, y)) {
        if (needsCamera()) withResolution("ui_prompt_in_take_a_photo_btn", "以分辨率%@进行拍照");
    } else if (frameContains(buttonTakingPhotos, x, y)) {
        if (needsCamera()) {
            if (bTakePhotoEachTime)
                withResolution("ui_prompt_in_stop_timed_shot_btn", "停止定时摄像");
            else
                withResolution("ui_prompt_in_start_timed_shot_btn", "以分辨率%@进行定时摄像");
        }
    } else if (frameContains(buttonVideoRecording, x, y)) {
        if (needsCamera()) {
            if (bVideoRecording)
                plain("ui_prompt_in_stop_recording_btn", "停止录像");
            else
                withResolution("ui_prompt_in_start_recording_btn", "以分辨率%@进行录像");
        }
    } else if (frameContains(lAboutButton, x, y)) {
        plain("ui_prompt_in_about_btn", "打开关于");
    } else if (frameContains(lExitButton, x, y)) {
        plain("ui_prompt_in_exit_btn", "退出系统");
    } else {
        return false;
    }
    return true;
}
