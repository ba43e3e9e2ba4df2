// The device, resolution and language boxes: their data source, a choice made in them, and the
// titles the device and resolution boxes show.
#include "app/AppController.h"

#include "app/AppInternal.h"
#include "platform/foundation/System.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QWidget>

namespace {

using appinternal::movieSizeText;
using appinternal::qs;

}  // namespace

// Answers per box: the device box counts the device list (under the controller lock), the language
// box the language list, the resolution box the resolution list; any other box has no items.
std::int32_t AppController::numberOfItemsInComboBox(QComboBox* box) {
    if (!box) return 0;
    if (box == deviceComboBox) return countDevices();
    if (box == languageComboBox) return static_cast<std::int32_t>(viewSettingParam->langArray()->size());
    if (box == resolutionComboBox) return static_cast<std::int32_t>(resolutionArray.size());
    return 0;
}

// A device index outside the list yields an empty name rather than no value, while the language
// and resolution boxes answer no value for an index out of range.
std::optional<std::string> AppController::comboBoxObjectValueForItemAtIndex(QComboBox* box, std::int32_t index) {
    if (!box) return std::nullopt;
    if (box == deviceComboBox) {
        platform::systemLog("com one here");
        const std::string name = getDeviceNameByIndex(index);
        platform::systemLog("device name is %s", name.c_str());
        return name;
    }
    if (box == languageComboBox) {
        const SharedLanguageArray list = viewSettingParam->langArray();
        if (index < 0 || index >= static_cast<std::int32_t>(list->size())) return std::nullopt;
        return (*list)[static_cast<std::size_t>(index)]->langShow();
    }
    if (box == resolutionComboBox) {
        if (index < 0 || index >= static_cast<std::int32_t>(resolutionArray.size())) return std::nullopt;
        const CaptureResolution& entry = *resolutionArray[static_cast<std::size_t>(index)];
        std::string text = entry.getPixelFormatString();
        // An interpolated resolution shows its text followed by the localized word in parentheses,
        // so it stays apart from a native entry of the same text.
        if (entry.isInterpolation())
            text += " (" + myNSLocationString("ui_setting_comobo_item_interpolation", "Interpolation") + ")";
        return text;
    }
    return std::nullopt;
}

void AppController::reloadComboBox(QComboBox* box) {
    if (!box) return;
    // Signals are blocked so that clearing and refilling the box never reaches
    // comboBoxSelectionDidChange as a choice.
    const QSignalBlocker quiet(box);
    const QString shown = appinternal::boxText(box);
    box->clear();
    const std::int32_t count = numberOfItemsInComboBox(box);
    // A missing value becomes an empty item, so each item's index still matches the index of its
    // list entry.
    for (std::int32_t i = 0; i < count; ++i) box->addItem(qs(comboBoxObjectValueForItemAtIndex(box, i).value_or("")));
    // No item stays selected; the device, resolution and movie-size boxes get back the text they
    // showed before the reload.
    box->setCurrentIndex(-1);
    if (box == deviceComboBox || box == resolutionComboBox || box == mMovieSizeEnumComboBox)
        appinternal::showBoxText(box, shown);
}

void AppController::comboBoxSelectionDidChange(QComboBox* box) {
    if (!box) return;
    const int index = box->currentIndex();
    // An index of -1 (a cleared or reloaded box) is no choice.
    if (index < 0) return;
    if (box == deviceComboBox) {
        if (defaultSettingParam->wetherToHaveWifi()) {
            setHiddenToUIAboutWifi(true);
            if (captureView) captureView->show();
        }
        // Choosing the camera already previewed keeps its session; another camera starts at the
        // default resolution.
        if (index == mCurrentPreviewDeviceIndex) return;
        releaseMyView();
        captureMyView(index, *CaptureResolution::getDefaultResolution());
    } else if (box == resolutionComboBox) {
        // Guards against a box holding more items than the resolution list.
        if (index >= static_cast<int>(resolutionArray.size())) return;
        const std::shared_ptr<CaptureResolution> entry = resolutionArray[static_cast<std::size_t>(index)];
        appinternal::showBoxText(mMovieSizeEnumComboBox, movieSizeText(*entry));
        changeSampleResolution(*entry);
    } else if (box == languageComboBox) {
        viewSettingParam->setLanuageSelector(index);
    }
}

void AppController::showDeviceBoxText(const std::string& text) {
    if (!deviceComboBox) return;
    // Blocked so that showing a title is not taken as a choice.
    const QSignalBlocker quiet(deviceComboBox);
    appinternal::showBoxText(deviceComboBox, qs(text));
}

void AppController::showResolutionBoxText(const std::string& text) {
    if (!resolutionComboBox) return;
    const QSignalBlocker quiet(resolutionComboBox);
    appinternal::showBoxText(resolutionComboBox, qs(text));
}
