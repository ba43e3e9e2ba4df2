// The settings panel: filling it from the working record and taking its fields back, Apply
// with its checks, Undo, Default, the folder chooser, the hidden Wi-Fi fields, the placement
// of the panels on the main window and the way into the camera-adjust panel.
#include "app/AppController.h"

#include "app/AppInternal.h"
#include "app/DesktopSeams.h"
#include "app/LocalizedText.h"
#include "app/MainViewer.h"
#include "app/WindowFit.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/System.h"
#include "settings/SavingLocationManage.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>

#include <algorithm>
#include <functional>

namespace {

using appinternal::bringToFront;
using appinternal::fieldInteger;
using appinternal::qs;

std::string fieldText(const QLineEdit* field) { return field ? field->text().toStdString() : std::string(); }

// The movie size limit as typed: thousands separators are dropped before the number is read.
std::int32_t movieLimitOfText(std::string text) {
    std::erase(text, ',');
    return platform::leadingInteger32(text);
}

void setFieldInteger(QLineEdit* field, std::int64_t value) {
    if (field) field->setText(QString::number(value));
}

void setFieldText(QLineEdit* field, const std::optional<std::string>& text) {
    if (field) field->setText(qs(text.value_or("")));
}

void setRadioStates(std::int32_t unit, QRadioButton* first, QRadioButton* second, QRadioButton* third) {
    QRadioButton* on = unit == 0 ? first : unit == 1 ? second : third;
    for (QRadioButton* cell : {first, second, third})
        if (cell) cell->setChecked(cell == on);
}

std::int32_t unitOfRadios(const QRadioButton* first, const QRadioButton* second) {
    if (first && first->isChecked()) return 0;
    if (second && second->isChecked()) return 1;
    return 2;
}

// A range label shows the maximum of the chosen unit and keeps the room of the widest of the
// three units' texts ("(max.86400)" of a day against "(max.60)" of a minute), so that the panel
// is as wide whichever unit is chosen.
void showRangeOfUnit(QLabel* label, std::int32_t unit, const std::function<QString(std::int32_t)>& textOf) {
    if (!label) return;
    int widest = 0;
    for (std::int32_t each = 0; each < 3; ++each) {
        label->setText(textOf(each));
        widest = std::max(widest, label->sizeHint().width());
    }
    label->setMinimumWidth(widest);
    label->setText(textOf(unit));
}

}  // namespace

// --- Opening, filling and reading the panel ---------------------------------------------------

void AppController::setSetting(QObject*) {
    updateValueToUI();
    if (!mSettingDlg) return;
    windowfit::fitPanel(mSettingDlg);
    bringToFront(mSettingDlg);
    setWindowPositionInCenterOfMainWindow(mSettingDlg);
}

void AppController::updateValueToUI() {
    SettingParams& record = *viewSettingParam;
    setFieldInteger(shotsForMinuteTextField, record.currentShotsTimedShotSetting()->nCurrentValueForTimedShot());
    setFieldInteger(minutesForShotTextField, record.currentTimesTimedShotSetting()->nCurrentValueForTimedShot());

    const std::int32_t shotsUnit = record.mTimeTypeOfShotsForTimedShot();
    setRadioStates(shotsUnit, lShotsTakingPreMinuteRadioCell, lShotsTakingPreHourRadioCell,
                   lShotsTakingPreDayRadioCell);
    selectShotsToTimedShots(shotsUnit);
    const std::int32_t timesUnit = record.mTimeTypeOfTimesForTimedShot();
    setRadioStates(timesUnit, lTimesOfTakingMinuteRadioCell, lTimesOfTakingHourRadioCell, lTimesOfTakingDayRaidoCell);
    selectTimesToTimedShots(timesUnit);

    setFieldInteger(movieSavingSizeLimitTextField, record.movieSavingSizeLimit());
    if (mMovieTypeEnumComboBox && record.movieTypeEnum() < mMovieTypeEnumComboBox->count())
        mMovieTypeEnumComboBox->setCurrentIndex(std::max(record.movieTypeEnum(), -1));
    setFieldText(resourcesSavingLocationTextField, record.resourcesSavingLocation());
    if (mAutoCreatingFolderComboBox) {
        // The relabel may have left the box empty; its two items always stand in this order.
        if (mAutoCreatingFolderComboBox->count() < 2) {
            const QSignalBlocker quiet(mAutoCreatingFolderComboBox);
            mAutoCreatingFolderComboBox->clear();
            mAutoCreatingFolderComboBox->addItem(
                qs(myNSLocationString("ui_setting_comobo_not_auto_creating_folder", "不创建文件夹")));
            mAutoCreatingFolderComboBox->addItem(
                qs(myNSLocationString("ui_setting_comobo_auto_creating_folder", "创建文件夹")));
        }
        mAutoCreatingFolderComboBox->setCurrentIndex(record.isAutoCreatingResourcesFolder() ? 1 : 0);
    }
    showLanuageInComboBox(record.lanuageSelector());
    setFieldText(tfWifiDeviceIp, record.wifiDeviceIp());
    setFieldInteger(tfWifiDevicePort, record.wifiDevicePort());
    updateSettingUIWhetherViewingWifi();
}

void AppController::updateValueFromUI() {
    SettingParams& record = *viewSettingParam;
    record.currentShotsTimedShotSetting()->setNCurrentValueForTimedShot(fieldInteger(shotsForMinuteTextField));
    record.currentTimesTimedShotSetting()->setNCurrentValueForTimedShot(fieldInteger(minutesForShotTextField));
    record.setMTimeTypeOfShotsForTimedShot(unitOfRadios(lShotsTakingPreMinuteRadioCell, lShotsTakingPreHourRadioCell));
    record.setMTimeTypeOfTimesForTimedShot(unitOfRadios(lTimesOfTakingMinuteRadioCell, lTimesOfTakingHourRadioCell));
    record.setMovieSavingSizeLimit(movieLimitOfText(fieldText(movieSavingSizeLimitTextField)));
    if (mMovieTypeEnumComboBox) record.setMovieTypeEnum(mMovieTypeEnumComboBox->currentIndex());
    if (resourcesSavingLocationTextField)
        record.setResourcesSavingLocation(fieldText(resourcesSavingLocationTextField));
    if (mAutoCreatingFolderComboBox && mAutoCreatingFolderComboBox->currentIndex() >= 0)
        record.setIsAutoCreatingResourcesFolder(mAutoCreatingFolderComboBox->currentIndex() == 1);
    if (languageComboBox) {
        const QString shown = languageComboBox->currentText();
        record.setLanuageSelector(
            getLanuageIndex(shown.isEmpty() ? std::nullopt : std::optional<std::string>(shown.toStdString())));
    }
    if (tfWifiDeviceIp) record.setWifiDeviceIp(fieldText(tfWifiDeviceIp));
    if (tfWifiDevicePort) record.setWifiDevicePort(fieldInteger(tfWifiDevicePort));
}

void AppController::showLanuageInComboBox(std::int32_t index) {
    if (!languageComboBox) return;
    // The box reads its items from the working record's language list.
    bool same = languageComboBox->count() == numberOfItemsInComboBox(languageComboBox);
    for (int i = 0; same && i < languageComboBox->count(); ++i)
        same = languageComboBox->itemText(i).toStdString() ==
               comboBoxObjectValueForItemAtIndex(languageComboBox, i).value_or("");
    if (!same) reloadComboBox(languageComboBox);
    const QSignalBlocker quiet(languageComboBox);
    const std::string name = getLanuageName(index);
    languageComboBox->setCurrentIndex(
        name.empty() ? -1 : languageComboBox->findText(qs(name), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void AppController::selectShotsToTimedShots(std::int32_t unit) {
    const std::shared_ptr<ItemTimedShotSetting> item = viewSettingParam->shotsItemTimedShotSetting(unit);
    showRangeOfUnit(lShotsTakingPreTimeRangeLab, unit, [this](std::int32_t u) {
        return qs(myNSLocationFormat("ui_setting_lab_shots_range", "(max.%d)",
                                     {viewSettingParam->shotsItemTimedShotSetting(u)->nMaxValueForTimedShot()}));
    });
    setFieldInteger(shotsForMinuteTextField, item->nCurrentValueForTimedShot());
    viewSettingParam->setMTimeTypeOfShotsForTimedShot(unit);
}

void AppController::selectTimesToTimedShots(std::int32_t unit) {
    const std::shared_ptr<ItemTimedShotSetting> item = viewSettingParam->timesItemTimedShotSetting(unit);
    showRangeOfUnit(lTimesOfRangeLab, unit, [this](std::int32_t u) {
        return qs(myNSLocationFormat("ui_setting_lab_times_range", "(max.%d)",
                                     {viewSettingParam->timesItemTimedShotSetting(u)->nMaxValueForTimedShot()}));
    });
    setFieldInteger(minutesForShotTextField, item->nCurrentValueForTimedShot());
    viewSettingParam->setMTimeTypeOfTimesForTimedShot(unit);
}

std::string AppController::getLanuageName(std::int32_t index) const {
    const SharedLanguageArray list = viewSettingParam->langArray();
    if (index < 0 || index >= static_cast<std::int32_t>(list->size())) return std::string();
    return (*list)[static_cast<std::size_t>(index)]->langShow().value_or("");
}

std::int32_t AppController::getLanuageIndex(const std::optional<std::string>& text) const {
    if (!text) return -1;
    const SharedLanguageArray list = viewSettingParam->langArray();
    for (std::size_t i = 0; i < list->size(); ++i)
        if ((*list)[i]->langShow() == *text) return static_cast<std::int32_t>(i);
    return -1;
}

// --- Apply, Undo, Default ---------------------------------------------------------------------

void AppController::applySetting(QObject*) {
    platform::systemLog("true using setting");

    const std::int32_t limit = movieLimitOfText(fieldText(movieSavingSizeLimitTextField));
    if (limit < 16 || limit > 4096) {
        mySystemWarning(
            myNSLocationString("ui_alert_movie_maxinum_file", "Size of saving file is in range of 16 - 4096"));
        setFieldInteger(movieSavingSizeLimitTextField, defaultSettingParam->movieSavingSizeLimit());
        return;
    }
    if (!isCorrectTimedShotSetting()) {
        reportedTimedShotSettingError();
        const bool shotsWrong = !isCorrectTimedShotSettingForShots();
        const bool minutesWrong = !isCorrectTimedShotSettingForMinutes();
        if (shotsWrong)
            setFieldInteger(
                shotsForMinuteTextField,
                defaultSettingParam->shotsItemTimedShotSetting(viewSettingParam->mTimeTypeOfShotsForTimedShot())
                    ->nCurrentValueForTimedShot());
        if (minutesWrong)
            setFieldInteger(
                minutesForShotTextField,
                defaultSettingParam->timesItemTimedShotSetting(viewSettingParam->mTimeTypeOfTimesForTimedShot())
                    ->nCurrentValueForTimedShot());
        return;
    }
    if (!isCorrectWifiPort()) {
        mySystemWarning(myNSLocationString("ui_alert_wifi_port", "Wifi port is incorrect;out of range."));
        setFieldInteger(tfWifiDevicePort, defaultSettingParam->wifiDevicePort());
        return;
    }
    // A folder named by its whole path: what a start takes as a saving location.
    const std::string location = fieldText(resourcesSavingLocationTextField);
    if (SavingLocationManage::savingLocationProblem(location)) {
        mySystemWarning(myNSLocationFormat("ui_alert_not_exist_resource_location",
                                           "Don't location %@ existed in setting", {location}));
        setFieldText(resourcesSavingLocationTextField, defaultSettingParam->resourcesSavingLocation());
        return;
    }

    updateValueFromUI();
    if (viewSettingParam->getResourcesLocationWithLumetra() !=
            preUsingSettingParam->getResourcesLocationWithLumetra() ||
        viewSettingParam->isAutoCreatingResourcesFolder() != preUsingSettingParam->isAutoCreatingResourcesFolder()) {
        mSavingLocationManage->createLocationsOfAllResources(*viewSettingParam);
        if (mResourcesTreeController)
            mResourcesTreeController->showResourcesTree(viewSettingParam->getResourcesLocationWithLumetra());
        emit resourcesTreeShown(qs(viewSettingParam->getResourcesLocationWithLumetra()));
    }
    const bool stored = viewSettingParam->setSettingParamToUserConfig();
    const std::int32_t language = viewSettingParam->lanuageSelector();
    if (preUsingSettingParam->lanuageSelector() != language) changedUIBySelectedLanuage(language);
    preUsingSettingParam->copySetting(*viewSettingParam);
    // Settings that could not be written still apply for this run; the panel stays open so
    // that the user sees they will not last.
    if (stored) cancelSetting(nullptr);
    if (IsCaptureDevice()) {
        CaptureResolution current;
        copyResolutionOfCapturing(current);
        saveWebcamPropriters(false, locationID(), current);
    }
    if (!stored)
        mySystemWarning(myNSLocationString("ui_alert_setting_not_saved",
                                           "The settings could not be saved; they apply until the program ends."));
}

void AppController::cancelSetting(QObject*) {
    viewSettingParam->copySetting(*preUsingSettingParam);
    if (mSettingDlg) mSettingDlg->hide();
}

void AppController::setDefaultSetting(QObject*) {
    platform::systemLog("set default setting");
    viewSettingParam->copySetting(*defaultSettingParam);
    updateValueToUI();
}

void AppController::getResourcesSavingLocation(QObject*) {
    // The chooser opens at the location the field names, else at the one in force.
    std::string start = fieldText(resourcesSavingLocationTextField);
    if (start.empty() || !locationExists(start)) start = viewSettingParam->resourcesSavingLocation().value_or("");
    const std::optional<std::string> folder = chooseFolder(mSettingDlg, start);
    if (folder && resourcesSavingLocationTextField) resourcesSavingLocationTextField->setText(qs(*folder));
}

void AppController::reportedLocationSettingError() {
    mySystemWarning(myNSLocationFormat("ui_alert_not_exist_resource_location", "Don't location %@ existed in setting",
                                       {viewSettingParam->resourcesSavingLocation().value_or("")}));
}

void AppController::reportedTimedShotSettingError() {
    mySystemWarning(myNSLocationString("ui_alert_timed_shot_setting", "Error of time setting to take timed shot"));
}

// --- Placement --------------------------------------------------------------------------------

// Where the desktop lets a window be placed (X11), the panels open centred on the main window;
// they fit the screen by their size alone (fitPanel), wherever a compositor puts them.
void AppController::setWindowPositionInCenterOfMainWindow(QWidget* panel) {
    if (!panel || !mMainWindow) return;
    const QRect main = mMainWindow->frameGeometry();
    const QRect own = panel->frameGeometry();
    const int dx = (main.width() - own.width()) / 2;  // whole points, cut toward zero
    const int dy = (main.height() - own.height()) / 2;
    int x = panel == adjustPanel ? main.x() : main.x() + dx;
    int y = main.y() + dy;
    // Never with its title bar or its lower part off the screen's available area (a panel
    // taller than the main window, a main window near an edge).
    if (const QScreen* screen = panel->screen()) {
        const QRect area = windowfit::availableArea(screen);
        x = std::max(area.left(), std::min(x, area.right() + 1 - own.width()));
        y = std::max(area.top(), std::min(y, area.bottom() + 1 - own.height()));
    }
    panel->move(x, y);
}

// --- The camera-adjust panel ------------------------------------------------------------------

void AppController::setAdjustCaerma(QObject*) {
    if (!IsCaptureDevice()) {
        reportedNotCaptureDevice();
        return;
    }
    cancelSetting(nullptr);
    if (!adjustPanel) return;
    // The sliders show what the USB camera control read when the camera was bound; opening
    // the panel reads nothing from the camera.
    windowfit::fitPanel(adjustPanel);
    bringToFront(adjustPanel);
    setWindowPositionInCenterOfMainWindow(adjustPanel);
}

// --- The Wi-Fi camera, never offered ----------------------------------------------------------

void AppController::setHiddenToUIAboutWifi(bool hidden) {
    for (QWidget* control : {static_cast<QWidget*>(tfWifiDeviceIp), static_cast<QWidget*>(tfWifiDevicePort),
                             static_cast<QWidget*>(btConnectWifi), static_cast<QWidget*>(tfWifiHintLab)})
        if (control) control->setHidden(hidden);
}

void AppController::updateSettingUIWhetherViewingWifi() { setHiddenToUIAboutWifi(true); }

bool AppController::isCorrectWifiPort() {
    const std::int32_t port = fieldInteger(tfWifiDevicePort);
    return port >= 1 && port <= 65535;
}

void AppController::viewWifiDevice(QObject*) {
    if (isCorrectWifiPort())
        implementViewingWifiDevice();
    else
        mySystemWarning(myNSLocationString("ui_alert_wifi_port", "Wifi port is incorrect;out of range."));
}

void AppController::implementViewingWifiDevice() {
    // The address and port are read and go no further: no Wi-Fi camera is ever shown.
    (void)fieldText(tfWifiDeviceIp);
    (void)fieldInteger(tfWifiDevicePort);
    releaseMyView();
    setNotViewingWecamState();
    mySystemWarning(
        myNSLocationString("ui_alert_not_connetion_wifi_device", "Failure to connect wifi device,check network is ok"));
}
