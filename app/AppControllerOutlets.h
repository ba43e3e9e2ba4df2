// The controller's outlets: the widgets of the main window and of the settings, camera-adjust
// and About panels, found by name when the interface files are loaded (loadInterface,
// AppControllerWindow.cpp). Plain pointers into widget trees the controller owns; none of them
// owns what it points at. Main thread only.
#pragma once

class CaptureLayer;
class MainViewer;
class NSTextFieldClickable;
class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSplitter;
class QTextBrowser;
class QTreeView;
class QWidget;

struct AppControllerOutlets {
    // Outlets: the main window.
    MainViewer* mMainWindow = nullptr;
    QSplitter* mVSplitView = nullptr;
    QWidget* captureView = nullptr;
    CaptureLayer* captureLayer = nullptr;
    QComboBox* deviceComboBox = nullptr;
    QComboBox* resolutionComboBox = nullptr;
    QPushButton* lSetSettingButton = nullptr;
    QPushButton* lTakingPhotoButton = nullptr;
    QPushButton* buttonTakingPhotos = nullptr;
    QPushButton* buttonVideoRecording = nullptr;
    QPushButton* lAboutButton = nullptr;
    QPushButton* lExitButton = nullptr;
    QPushButton* lButtonOfFullScreen = nullptr;
    QPushButton* mMoreResourcesBtn = nullptr;
    QLabel* mPromptHintTextField = nullptr;
    QLabel* mPromptContentTextField = nullptr;
    QGroupBox* lDevicesSettingLab = nullptr;
    QLabel* lDevicesLab = nullptr;
    QLabel* lResolutionsLab = nullptr;
    QTreeView* myOutlineView = nullptr;       // the resource tree's outline view
    QWidget* mFileBrowserView = nullptr;      // the thumbnail column
    QScrollArea* fileBrowserScrollView = nullptr;
    // Outlets: the settings panel.
    QDialog* mSettingDlg = nullptr;
    QLineEdit* shotsForMinuteTextField = nullptr;
    QLineEdit* minutesForShotTextField = nullptr;
    QLineEdit* movieSavingSizeLimitTextField = nullptr;
    QLineEdit* resourcesSavingLocationTextField = nullptr;
    QPushButton* lResourcesSavingLocationButton = nullptr;
    QComboBox* mMovieSizeEnumComboBox = nullptr;
    QComboBox* mMovieTypeEnumComboBox = nullptr;
    QComboBox* mAutoCreatingFolderComboBox = nullptr;
    QComboBox* languageComboBox = nullptr;
    QRadioButton* lShotsTakingPreMinuteRadioCell = nullptr;
    QRadioButton* lShotsTakingPreHourRadioCell = nullptr;
    QRadioButton* lShotsTakingPreDayRadioCell = nullptr;
    QRadioButton* lTimesOfTakingMinuteRadioCell = nullptr;
    QRadioButton* lTimesOfTakingHourRadioCell = nullptr;
    QRadioButton* lTimesOfTakingDayRaidoCell = nullptr;
    QGroupBox* lTimedShotSettingsBox = nullptr;
    QLabel* lShotsTakingPreTimeFrontHintLab = nullptr;
    QLabel* lShotsTakingPreTimeLaterHintLab = nullptr;
    QLabel* lShotsTakingPreTimeRangeLab = nullptr;
    QLabel* lTimesOfTakingFrontHintLab = nullptr;
    QLabel* lTimesOfRangeLab = nullptr;
    QGroupBox* lMovieSettingParamLab = nullptr;
    QLabel* lMovieSizeHintLab = nullptr;
    QLabel* lMovieSavingSizeLimitFrontHintLab = nullptr;
    QLabel* lMovieSavingSizeLimitLaterHintLab = nullptr;
    QLabel* lMovieTypeHintLab = nullptr;
    QGroupBox* lResourcesSavingLocationSettingLab = nullptr;
    QLabel* mCreatingFolderHintTextField = nullptr;
    QGroupBox* lLanguageSettingLab = nullptr;
    QPushButton* lApplyingButton = nullptr;
    QPushButton* lCancelButton = nullptr;
    QPushButton* lUploadButton = nullptr;
    QPushButton* lDefaultButton = nullptr;
    QLineEdit* tfWifiDeviceIp = nullptr;
    QLineEdit* tfWifiDevicePort = nullptr;
    QPushButton* btConnectWifi = nullptr;
    QLabel* tfWifiHintLab = nullptr;
    // Outlets: the camera-adjust panel (its sliders, fields and labels are found by name by
    // the USB camera control).
    QDialog* adjustPanel = nullptr;
    // Outlets: the About panel.
    QDialog* mAboutDlg = nullptr;
    QLabel* compareLogImageView = nullptr;
    QLabel* lProduceNameTextFiled = nullptr;
    QLabel* compareNameTextField = nullptr;
    NSTextFieldClickable* hyperlinkTextField = nullptr;
    QLabel* lCopyRightTextField = nullptr;
    QLabel* lVersionTextField = nullptr;
    QTextBrowser* licenseAgreementText = nullptr;
    NSTextFieldClickable* seeMoreBtn = nullptr;
    QPushButton* mSureButtonForAboutDlg = nullptr;
};
