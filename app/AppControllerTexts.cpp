// Localized texts: the lookup of a text by key in the chosen language's table, the texts used
// as formats, the two job tooltips and the relabelling of every window and panel.
#include "app/AppController.h"

#include "app/AppInternal.h"
#include "app/LocalizedText.h"
#include "app/MainViewer.h"
#include "app/RotateSample.h"
#include "app/WindowFit.h"
#include "platform/foundation/System.h"
#include "usbcamera/UVCCameraControl.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

namespace {

// Appended to a localization folder's path to name its strings table, so "en" is looked up at
// getFilePath("en.lproj") followed by this name.
constexpr const char* kTableName = "/Localizable.strings";
// The localization the application falls back on when none of the user's languages has one.
constexpr const char* kDevelopmentLocalization = "en";

using appinternal::qs;

// "en-GB" gives "en-GB" then "en"; "zh-Hans-CN" gives itself, "zh-Hans", then "zh".
std::vector<std::string> localizationCandidates(const std::string& language) {
    // Each pass keeps the current name and then cuts it at its last '-' or '_'; a name without
    // either ends the list, and an empty language gives an empty list.
    std::vector<std::string> names;
    std::string name = language;
    while (!name.empty()) {
        names.push_back(name);
        const std::size_t cut = name.find_last_of("-_");
        if (cut == std::string::npos) break;
        name.resize(cut);
    }
    return names;
}

}  // namespace

// The stored selector index, not a parameter, picks the branch: a negative index searches the
// platform's preferred languages, and any other index reads the one folder the settings name for
// it. In the first branch a missing text yields the key, in the second the caller's defaultValue.
std::string AppController::myNSLocationString(const std::string& key, const std::string& defaultValue) const {
    LocalizedTables* const tables = mLocalizedTables.get();
    const std::int32_t index = viewSettingParam->lanuageSelector();

    if (index < 0) {
        // Only a stored index below -1 comes here: the localization the platform picks for the
        // user from the bundle's own folders answers, and the key itself where it has no text.
        std::vector<std::string> languages = platform::preferredLanguages();
        // Appended last, so it is tried only after every preferred language and each of its
        // shorter forms has no table.
        languages.push_back(kDevelopmentLocalization);
        for (const std::string& language : languages) {
            for (const std::string& name : localizationCandidates(language)) {
                // A null table means no table exists for that candidate, so the search moves on to
                // the next, shorter name or the next language.
                const std::shared_ptr<const TextTable> table = tables->table(getFilePath(name + ".lproj") + kTableName);
                if (!table) continue;
                const auto found = table->find(key);
                // The first candidate with a table ends the search even when it lacks the key: a
                // key missing from "en-GB" is not looked for in "en".
                return found != table->end() ? found->second : key;
            }
        }
        // Reached only when no candidate, the development localization included, has a table.
        return key;
    }

    const std::optional<std::string> folder = viewSettingParam->getLocalizedFolder(index);
    // An index with no folder, a folder with no table, and a table without the key all give
    // defaultValue.
    if (!folder) return defaultValue;
    const std::shared_ptr<const TextTable> table = tables->table(getFilePath(*folder) + kTableName);
    if (!table) return defaultValue;
    const auto found = table->find(key);
    return found != table->end() ? found->second : defaultValue;
}

std::string AppController::myNSLocationFormat(const std::string& key, const std::string& defaultValue,
                                              const std::vector<TextArg>& args) const {
    // defaultValue serves twice: as the lookup's fallback text and as formatLocalized's second
    // argument, the same pair the status line passes through setPromptWithCaptureResource.
    return formatLocalized(myNSLocationString(key, defaultValue), defaultValue, args);
}

void AppController::setTakeTimedShotBtnString() {
    // Only the tooltip is set here; the event filter turns each tooltip change on a watched main
    // button into its elided caption, so the button's text follows the job.
    if (!buttonTakingPhotos) return;
    buttonTakingPhotos->setToolTip(qs(bTakePhotoEachTime
                                          ? myNSLocationString("ui_view_btn_stop_timed_shot", "Stop Timed Shot")
                                          : myNSLocationString("ui_view_btn_take_timed_shot", "Start Timed Shot")));
}

void AppController::setRecordingMovieBtnString() {
    if (!buttonVideoRecording) return;
    buttonVideoRecording->setToolTip(qs(bVideoRecording
                                            ? myNSLocationString("ui_view_btn_stop_recording", "Stop Recording")
                                            : myNSLocationString("ui_view_btn_take_recording", "Start Recording")));
}

// Every text lookup here reads the stored selector through myNSLocationString; lanuageIndex itself
// reaches only the camera control, so the new choice must already be stored when this runs.
void AppController::changedUIBySelectedLanuage(std::int32_t lanuageIndex) {
    auto text = [this](const std::string& key, const std::string& fallback) {
        return qs(myNSLocationString(key, fallback));
    };
    auto tip = [&](QWidget* control, const char* key, const char* fallback) {
        if (control) control->setToolTip(text(key, fallback));
    };
    // Captions longer than a caption may be are cut short; the whole text shows on hover.
    auto whole = [](QWidget* control, const QString& full, const QString& shown) {
        // An empty tooltip when the caption fits whole: "Apply" shown as "Apply" gets none, while
        // a caption cut to "Maximum Movie…" carries its full text on hover.
        control->setToolTip(shown == full ? QString() : full);
        return shown;
    };
    auto label = [&](QLabel* control, const char* key, const char* fallback) {
        const QString full = text(key, fallback);
        if (control) control->setText(whole(control, full, appinternal::elidedCaption(control, full)));
    };
    auto title = [&](QAbstractButton* control, const char* key, const char* fallback) {
        const QString full = text(key, fallback);
        if (control) control->setText(whole(control, full, appinternal::elidedCaption(control, full)));
    };
    auto box = [&](QGroupBox* control, const char* key, const char* fallback) {
        const QString full = text(key, fallback);
        if (control) control->setTitle(whole(control, full, appinternal::elidedCaption(control, full)));
    };
    auto window = [&](QWidget* control, const char* key, const char* fallback) {
        if (control) control->setWindowTitle(text(key, fallback));
    };

    // The main window.
    showLanuageInComboBox(viewSettingParam->lanuageSelector());
    // These tooltips also become the buttons' captions, through the event filter's ToolTipChange
    // handling.
    tip(lExitButton, "ui_view_btn_exit_system", "Exit");
    setTakeTimedShotBtnString();
    setRecordingMovieBtnString();
    tip(lTakingPhotoButton, "ui_view_btn_take_a_shot", "Take a Photo");
    tip(lSetSettingButton, "ui_view_btn_settings", "Settings");
    tip(lAboutButton, "ui_view_btn_about", "About");
    tip(lButtonOfFullScreen, "ui_view_btn_full_screen", "Full Screen");
    label(mPromptHintTextField, "ui_view_lab_prompt", "Prompt:");
    title(mMoreResourcesBtn, "ui_view_btn_more_resources", "More...");
    box(lDevicesSettingLab, "ui_setting_lab_device_setting", "Devices Settting");
    label(lDevicesLab, "ui_setting_lab_device", "Devices");
    label(lResolutionsLab, "ui_setting_lab_resolution", "Resolution:");

    // The settings panel.
    box(lTimedShotSettingsBox, "ui_setting_lab_timed_shot_settings", "Timed Shot Settings");
    // The lookup runs even for a null label; only the setText is skipped.
    label(lShotsTakingPreTimeFrontHintLab, "ui_setting_lab_shots_front_hint", "Take");
    label(lShotsTakingPreTimeLaterHintLab, "ui_setting_lab_shots_later_hint", "Photos pre Minute");
    title(lShotsTakingPreMinuteRadioCell, "ui_setting_radio_shots_preminute_taking", "minute");
    title(lShotsTakingPreHourRadioCell, "ui_setting_radio_shots_prehour_taking", "hour");
    title(lShotsTakingPreDayRadioCell, "ui_setting_radio_shots_preday_taking", "day");
    // Re-selects the stored unit, one of 0, 1 or 2 for minute, hour or day, the same values the
    // radio cells send when clicked.
    selectShotsToTimedShots(viewSettingParam->mTimeTypeOfShotsForTimedShot());
    label(lTimesOfTakingFrontHintLab, "ui_setting_lab_times_front_hint", "For");
    title(lTimesOfTakingMinuteRadioCell, "ui_setting_radio_times_minute_taking", "minute(s)");
    title(lTimesOfTakingHourRadioCell, "ui_setting_radio_times_hour_taking", "hour(s)");
    title(lTimesOfTakingDayRaidoCell, "ui_setting_radio_times_day_taking", "day(s)");
    selectTimesToTimedShots(viewSettingParam->mTimeTypeOfTimesForTimedShot());
    box(lMovieSettingParamLab, "ui_setting_lab_movie_setting", "Movie Setting");
    label(lMovieSizeHintLab, "ui_setting_lab_movie_size", "Size:");
    label(lMovieSavingSizeLimitFrontHintLab, "ui_setting_lab_maximum_movie_size_front_hint", "Maximum Movie file size");
    label(lMovieSavingSizeLimitLaterHintLab, "ui_setting_lab_maximum_movie_size_later_hint", "MB(16-4096)");
    label(lMovieTypeHintLab, "ui_setting_lab_movie_type", "Type:");
    box(lResourcesSavingLocationSettingLab, "ui_setting_lab_location_setting", "Location:");
    label(mCreatingFolderHintTextField, "ui_setting_lab_creating_folder", "文件夹:");
    if (mAutoCreatingFolderComboBox) {
        // Item 0: no numbered folders; item 1: numbered folders. No item stays selected until
        // the panel is filled again.
        const QSignalBlocker quiet(mAutoCreatingFolderComboBox);
        // The blocker keeps the box's change signals quiet while it is emptied and refilled, and
        // releases them when it goes out of scope at the closing brace.
        mAutoCreatingFolderComboBox->clear();
        mAutoCreatingFolderComboBox->insertItem(0, text("ui_setting_comobo_not_auto_creating_folder", "不创建文件夹"));
        mAutoCreatingFolderComboBox->insertItem(1, text("ui_setting_comobo_auto_creating_folder", "创建文件夹"));
        // An index of -1 leaves both new items unselected.
        mAutoCreatingFolderComboBox->setCurrentIndex(-1);
    }
    box(lLanguageSettingLab, "ui_setting_lab_lanuage_setting", "Language Setting");
    title(lApplyingButton, "ui_setting_btn_apply", "Apply");
    title(lCancelButton, "ui_setting_btn_undo", "Undo");
    title(lUploadButton, "ui_setting_btn_upload", "More...");
    title(lDefaultButton, "ui_setting_btn_reset", "Default");

    // Window and panel titles.
    window(mMainWindow, "ui_dlg_viewer", "Default View");
    window(mSettingDlg, "ui_dlg_setting", "设置");
    title(mSureButtonForAboutDlg, "ui_alert_ok", "Ok");
    // This title is a fixed string, not looked up, so it stays the same in every language.
    if (adjustPanel) adjustPanel->setWindowTitle("Norvique Lumetra");
    window(mAboutDlg, "ui_dlg_about", "关于");

    // The camera-adjust panel: the USB camera control labels its own outlets.
    if (cameraControl) cameraControl->changedLanuage(cameraControlDelegate(), lanuageIndex);

    // The rotation popup.
    if (_rotateSampleImp) _rotateSampleImp->updateUI();

    // Other captions, another least size of the main window; each panel at least as large as
    // its new texts need.
    updateMainWindowMinimumSize();
    // A null panel is passed through to fitPanel as it is.
    for (QDialog* panel : {mSettingDlg, adjustPanel, mAboutDlg}) windowfit::fitPanel(panel);
}
