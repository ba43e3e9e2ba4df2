#include "app/AppController.h"

#include "app/Alert.h"
#include "app/AppInternal.h"
#include "app/CaptureLayer.h"
#include "app/FlowLayout.h"
#include "app/LocalizedText.h"
#include "app/MainViewer.h"
#include "app/NSTextFieldClickable.h"
#include "app/RotateSample.h"
#include "app/WindowFit.h"
#include "platform/dispatch/HandOff.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserDefaults.h"
#include "settings/SavingLocationManage.h"

#include "ui_AboutPanel.h"
#include "ui_AdjustPanel.h"
#include "ui_MainViewer.h"
#include "ui_SettingPanel.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMetaObject>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <utility>

namespace {

constexpr std::uint32_t kNoCameraLocationID = 0xFFFFFFFFu;
constexpr std::uint32_t kLocationIDWithoutUsb = 0x3200000u;

// Whether a camera format is of the wanted size and kind: "YUV" asks for an uncompressed
// format, "MJPEG" for a compressed one, any other text takes either.
bool formatMatches(const platform::CaptureFormat& format, const CaptureResolution& wanted) {
    if (format.width != wanted.nResolutionWidth() || format.height != wanted.nResolutionHeight()) return false;
    const std::string kind = wanted.format().value_or("");
    const bool compressed = format.isCompressed;
    if (kind == "YUV" && compressed) return false;
    if (kind == "MJPEG" && !compressed) return false;
    return true;
}

// The format a capture starts with: the first of the wanted size and kind, else the last one.
std::optional<std::size_t> chooseFormat(const std::vector<platform::CaptureFormat>& formats,
                                        const CaptureResolution& wanted) {
    for (std::size_t i = 0; i < formats.size(); ++i)
        if (formatMatches(formats[i], wanted)) return i;
    if (formats.empty()) return std::nullopt;
    return formats.size() - 1;
}

using appinternal::qs;

// The movie-size box shows a resolution as "<width>X<height>".
QString movieSizeText(const CaptureResolution& resolution) {
    return QString("%1X%2").arg(resolution.nResolutionWidth()).arg(resolution.nResolutionHeight());
}

bool onMainThread() { return qApp && QThread::currentThread() == qApp->thread(); }

// A drop-down list that opens on a click anywhere on it and shows a text of its own as its
// title, drawn like an item's text rather than greyed as a hint.
void makeTitledList(QComboBox* box) {
    if (!box) return;
    box->setEditable(false);
    // Sized for a name of some length, not for the longest camera name or resolution.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(16);
    QPalette palette = box->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::PlaceholderText, palette.color(group, QPalette::ButtonText));
    box->setPalette(palette);
}

std::string joinedList(const std::vector<std::string>& items) {
    std::string text = "(";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
    return text + ")";
}

}  // namespace

// --- Construction -----------------------------------------------------------------------------

AppController::AppController(QObject* parent)
    : QObject(parent), mLocalizedTables(std::make_shared<LocalizedTables>()) {
    viewSettingParam = std::make_unique<SettingParams>();
    preUsingSettingParam = std::make_unique<SettingParams>();
    defaultSettingParam = std::make_unique<SettingParams>();
    mSavingLocationManage = std::make_unique<SavingLocationManage>();
    _currentCaptureResolution = CaptureResolution::getDefaultResolution();

    mVenderIdArray = defaultSettingParam->settingParamFromPlist().value_or(std::vector<std::string>{});
    platform::systemLog("vid list=%s", joinedList(mVenderIdArray).c_str());

    viewSettingParam->copySetting(*defaultSettingParam);
    viewSettingParam->settingParamFromUserConfig();
    mSavingLocationManage->createLocationsOfAllResources(*viewSettingParam);
    preUsingSettingParam->copySetting(*viewSettingParam);
    recoverLeftoverMovies();

    bVideoRecording = false;
    bTakePhotoEachTime = false;
    _mCurrentFrame.reset();
    locationID_ = kNoCameraLocationID;
    _rotateSampleImp = std::make_unique<RotateSample>();
}

AppController::~AppController() {
    mDeviceNotifications.reset();
    avCaptureSession.reset();  // stops the session
    captureQueue.reset();
    photoSaver_.reset();  // the photos already taken are saved
    if (mPreviewFullScreen && captureLayer) {
        // The full-screen window goes now, with no event loop left to delete it later.
        const std::unique_ptr<QWidget> window = std::move(mFullScreenWindow);
        returnPreviewFromFullScreen();
    }
    if (mMainWindow) mMainWindow->delegate = nullptr;
    if (captureLayer) captureLayer->delegate = nullptr;
    // The windows are taken down after this body, the panels before the main window; the
    // event filter must not reach into a split view that is half destroyed by then.
    mVSplitView = nullptr;
}

// --- Interface --------------------------------------------------------------------------------

void AppController::loadInterface() {
    mMainWindowOwner = std::make_unique<MainViewer>();
    Ui::MainViewer main;
    main.setupUi(mMainWindowOwner.get());
    mMainWindow = mMainWindowOwner.get();
    mVSplitView = main.mVSplitView;
    captureView = main.captureView;
    captureLayer = main.captureLayer;
    deviceComboBox = main.deviceComboBox;
    resolutionComboBox = main.resolutionComboBox;
    lSetSettingButton = main.lSetSettingButton;
    lTakingPhotoButton = main.lTakingPhotoButton;
    buttonTakingPhotos = main.buttonTakingPhotos;
    buttonVideoRecording = main.buttonVideoRecording;
    lAboutButton = main.lAboutButton;
    lExitButton = main.lExitButton;
    lButtonOfFullScreen = main.lButtonOfFullScreen;
    mMoreResourcesBtn = main.mMoreResourcesBtn;
    mPromptHintTextField = main.mPromptHintTextField;
    mPromptContentTextField = main.mPromptContentTextField;
    lDevicesSettingLab = main.lDevicesSettingLab;
    lDevicesLab = main.lDevicesLab;
    lResolutionsLab = main.lResolutionsLab;
    myOutlineView = main.myOutlineView;
    mFileBrowserView = main.mFileBrowserView;
    fileBrowserScrollView = main.fileBrowserScrollView;
    _rotateSampleImp->_pbOfRotateSample = main._pbOfRotateSample;

    mSettingDlgOwner = std::make_unique<QDialog>(mMainWindow);
    Ui::SettingPanel setting;
    setting.setupUi(mSettingDlgOwner.get());
    mSettingDlg = mSettingDlgOwner.get();
    shotsForMinuteTextField = setting.shotsForMinuteTextField;
    minutesForShotTextField = setting.minutesForShotTextField;
    movieSavingSizeLimitTextField = setting.movieSavingSizeLimitTextField;
    resourcesSavingLocationTextField = setting.resourcesSavingLocationTextField;
    lResourcesSavingLocationButton = setting.lResourcesSavingLocationButton;
    mMovieSizeEnumComboBox = setting.mMovieSizeEnumComboBox;
    mMovieTypeEnumComboBox = setting.mMovieTypeEnumComboBox;
    mAutoCreatingFolderComboBox = setting.mAutoCreatingFolderComboBox;
    languageComboBox = setting.languageComboBox;
    lShotsTakingPreMinuteRadioCell = setting.lShotsTakingPreMinuteRadioCell;
    lShotsTakingPreHourRadioCell = setting.lShotsTakingPreHourRadioCell;
    lShotsTakingPreDayRadioCell = setting.lShotsTakingPreDayRadioCell;
    lTimesOfTakingMinuteRadioCell = setting.lTimesOfTakingMinuteRadioCell;
    lTimesOfTakingHourRadioCell = setting.lTimesOfTakingHourRadioCell;
    lTimesOfTakingDayRaidoCell = setting.lTimesOfTakingDayRaidoCell;
    lTimedShotSettingsBox = setting.lTimedShotSettingsBox;
    lShotsTakingPreTimeFrontHintLab = setting.lShotsTakingPreTimeFrontHintLab;
    lShotsTakingPreTimeLaterHintLab = setting.lShotsTakingPreTimeLaterHintLab;
    lShotsTakingPreTimeRangeLab = setting.lShotsTakingPreTimeRangeLab;
    lTimesOfTakingFrontHintLab = setting.lTimesOfTakingFrontHintLab;
    lTimesOfRangeLab = setting.lTimesOfRangeLab;
    lMovieSettingParamLab = setting.lMovieSettingParamLab;
    lMovieSizeHintLab = setting.lMovieSizeHintLab;
    lMovieSavingSizeLimitFrontHintLab = setting.lMovieSavingSizeLimitFrontHintLab;
    lMovieSavingSizeLimitLaterHintLab = setting.lMovieSavingSizeLimitLaterHintLab;
    lMovieTypeHintLab = setting.lMovieTypeHintLab;
    lResourcesSavingLocationSettingLab = setting.lResourcesSavingLocationSettingLab;
    mCreatingFolderHintTextField = setting.mCreatingFolderHintTextField;
    lLanguageSettingLab = setting.lLanguageSettingLab;
    lApplyingButton = setting.lApplyingButton;
    lCancelButton = setting.lCancelButton;
    lUploadButton = setting.lUploadButton;
    lDefaultButton = setting.lDefaultButton;
    tfWifiDeviceIp = setting.tfWifiDeviceIp;
    tfWifiDevicePort = setting.tfWifiDevicePort;
    btConnectWifi = setting.btConnectWifi;
    tfWifiHintLab = setting.tfWifiHintLab;

    adjustPanelOwner = std::make_unique<QDialog>(mMainWindow);
    Ui::AdjustPanel adjust;
    adjust.setupUi(adjustPanelOwner.get());
    adjustPanel = adjustPanelOwner.get();

    mAboutDlgOwner = std::make_unique<QDialog>(mMainWindow);
    Ui::AboutPanel aboutPanel;
    aboutPanel.setupUi(mAboutDlgOwner.get());
    mAboutDlg = mAboutDlgOwner.get();
    compareLogImageView = aboutPanel.compareLogImageView;
    lProduceNameTextFiled = aboutPanel.lProduceNameTextFiled;
    compareNameTextField = aboutPanel.compareNameTextField;
    hyperlinkTextField = aboutPanel.hyperlinkTextField;
    lCopyRightTextField = aboutPanel.lCopyRightTextField;
    lVersionTextField = aboutPanel.lVersionTextField;
    licenseAgreementText = aboutPanel.licenseAgreementText;
    seeMoreBtn = aboutPanel.seeMoreBtn;
    mSureButtonForAboutDlg = aboutPanel.mSureButtonForAboutDlg;

    arrangeMainWindow(main);

    // The device, resolution and movie-size boxes show a text of their own as their title.
    makeTitledList(deviceComboBox);
    makeTitledList(resolutionComboBox);
    makeTitledList(mMovieSizeEnumComboBox);

    // The product's icon on every window of the application, and the desktop entry that
    // desktops match the windows with.
    const QIcon icon(qs(getFilePath("NorviqueLumetra.png")));
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
    mMainWindow->setWindowIcon(icon);
    QGuiApplication::setDesktopFileName("norvique-lumetra");

    mMainWindow->delegate = this;
    captureLayer->delegate = this;
    connectActions(adjust);

    // Notices for the main thread (hot-plug, alerts found on other threads) go through the
    // application's event loop.
    platform::setMainThreadPoster(
        [](std::function<void()> task) { QMetaObject::invokeMethod(qApp, platform::handedOff(std::move(task)), Qt::QueuedConnection); });

    loadCameraControl();
    loadResourceBrowser();
    awakeFromNib();
    mMainWindow->awakeFromNib();
    // Every window fits the screen's available area by its size (the panels scroll where the
    // screen is shorter than they are), also once the desktop has put its frame around it.
    for (QDialog* panel : {mSettingDlg, adjustPanel, mAboutDlg}) windowfit::makeScrollable(panel);
    windowfit::keepWithinScreen(mMainWindow);
    fitMainWindowToScreen();
}

void AppController::arrangeMainWindow(Ui::MainViewer& main) {
    // The top row wraps: its buttons, the rotation popup and the device box flow into as many
    // rows as the window's width needs, the device box on a row of its own when the window is
    // narrow. The controls stay children of the content view, whose coordinates the hover
    // test uses.
    auto* content = qobject_cast<QBoxLayout*>(main.contentView->layout());
    if (!content || !main.toolbarLayout) return;
    auto* flow = new FlowLayout;
    flow->setSpacing(main.toolbarLayout->spacing());
    flow->setContentsMargins(0, 0, 0, 0);
    while (QLayoutItem* item = main.toolbarLayout->takeAt(0)) {
        if (QWidget* control = item->widget()) flow->addWidget(control);
        delete item;  // the spacer that pushed the device box to the right goes
    }
    const int index = content->indexOf(main.toolbarLayout);
    content->removeItem(main.toolbarLayout);
    delete main.toolbarLayout;
    main.toolbarLayout = nullptr;
    content->insertLayout(std::max(index, 0), flow);
    mToolbarLayout = flow;

    // The status line shows what fits of its text, which never widens the window nor makes
    // the line taller than one line of text.
    if (mPromptContentTextField) {
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        policy.setHorizontalStretch(1);
        mPromptContentTextField->setSizePolicy(policy);
        mPromptContentTextField->setMinimumHeight(mPromptContentTextField->fontMetrics().height());
    }
    if (mPromptHintTextField) mPromptHintTextField->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void AppController::updateMainWindowMinimumSize() {
    if (!mMainWindow || !mMainWindow->centralWidget()) return;
    QLayout* content = mMainWindow->centralWidget()->layout();
    if (!content || !mToolbarLayout || !mVSplitView) return;
    content->activate();
    // Wide enough for the widest control, high enough for the wrapped rows at that width and
    // every other row (the split view, the status line) at its least: every control whole.
    const QMargins margins = content->contentsMargins();
    const int width = content->minimumSize().width();
    int height = margins.top() + margins.bottom();
    int rows = 0;
    for (int i = 0; i < content->count(); ++i) {
        QLayoutItem* item = content->itemAt(i);
        if (item->isEmpty()) continue;
        height += item->layout() == mToolbarLayout
                      ? mToolbarLayout->heightForWidth(width - margins.left() - margins.right())
                      : item->minimumSize().height();
        ++rows;
    }
    height += std::max(0, rows - 1) * content->spacing();
    mMainWindow->setMinimumSize(width, height);
}

void AppController::fitMainWindowToScreen() {
    if (!mMainWindow) return;
    updateMainWindowMinimumSize();
    const QScreen* screen = mMainWindow->screen() ? mMainWindow->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The window opens at the interface file's size, or wider where its top row then fits in
    // one row, within the screen's free area; never smaller than its minimum.
    // The frame the desktop puts around the window, where it is known before the window shows.
    // (Where it is not known yet, the window is made smaller once it is: keepWithinScreen.)
    const QMargins frame = mMainWindow->winId() ? windowfit::frameOf(mMainWindow) : QMargins();
    const QRect area = screen->availableGeometry().marginsRemoved(frame);
    const int oneRow = mMainWindow->centralWidget() && mMainWindow->centralWidget()->layout()
                           ? mMainWindow->centralWidget()->layout()->sizeHint().width()
                           : 0;
    const QSize wanted(std::max(mMainWindow->width(), oneRow), mMainWindow->height());
    const QSize size = wanted.boundedTo(area.size()).expandedTo(mMainWindow->minimumSize());
    mMainWindow->resize(size);
    if (!area.contains(QRect(mMainWindow->pos() + QPoint(frame.left(), frame.top()), size)))
        mMainWindow->move(area.topLeft() - QPoint(frame.left(), frame.top()));
}

void AppController::bringMainWindowToFront() {
    if (!mMainWindow) return;
    mMainWindow->setWindowState(mMainWindow->windowState() & ~Qt::WindowMinimized);
    appinternal::bringToFront(mMainWindow);
    if (QWidget* modal = QApplication::activeModalWidget()) appinternal::bringToFront(modal);
}

void AppController::connectActions(const Ui::AdjustPanel& adjust) {
    auto onClick = [this](QPushButton* button, void (AppController::*action)(QObject*)) {
        if (button)
            QObject::connect(button, &QPushButton::clicked, this, [this, button, action] { (this->*action)(button); });
    };
    onClick(lExitButton, &AppController::exitSystem);
    onClick(lButtonOfFullScreen, &AppController::startFullScreen);
    onClick(lTakingPhotoButton, &AppController::takePhotos);
    onClick(buttonTakingPhotos, &AppController::takePhotosByTimes);
    onClick(buttonVideoRecording, &AppController::takeVideoRecording);
    onClick(lSetSettingButton, &AppController::setSetting);
    onClick(lAboutButton, &AppController::about);
    onClick(lApplyingButton, &AppController::applySetting);
    onClick(lCancelButton, &AppController::cancelSetting);
    onClick(lDefaultButton, &AppController::setDefaultSetting);
    onClick(lUploadButton, &AppController::setAdjustCaerma);
    onClick(lResourcesSavingLocationButton, &AppController::getResourcesSavingLocation);
    onClick(btConnectWifi, &AppController::viewWifiDevice);
    onClick(mSureButtonForAboutDlg, &AppController::sureAboutOk);
    onClick(adjust.btnSetDefault, &AppController::adjustCameraToDefault);
    onClick(adjust.btnCancel, &AppController::adjustCameraToCancel);
    onClick(adjust.btnOk, &AppController::adjustCameraToOk);

    auto onRadio = [this](QRadioButton* cell, void (AppController::*select)(std::int32_t), std::int32_t unit) {
        if (cell)
            QObject::connect(cell, &QRadioButton::clicked, this, [this, select, unit] { (this->*select)(unit); });
    };
    onRadio(lShotsTakingPreMinuteRadioCell, &AppController::selectShotsToTimedShots, 0);
    onRadio(lShotsTakingPreHourRadioCell, &AppController::selectShotsToTimedShots, 1);
    onRadio(lShotsTakingPreDayRadioCell, &AppController::selectShotsToTimedShots, 2);
    onRadio(lTimesOfTakingMinuteRadioCell, &AppController::selectTimesToTimedShots, 0);
    onRadio(lTimesOfTakingHourRadioCell, &AppController::selectTimesToTimedShots, 1);
    onRadio(lTimesOfTakingDayRaidoCell, &AppController::selectTimesToTimedShots, 2);

    for (QComboBox* box : {deviceComboBox, resolutionComboBox, languageComboBox})
        if (box) QObject::connect(box, &QComboBox::activated, this, [this, box](int) { comboBoxSelectionDidChange(box); });

    if (QComboBox* popup = _rotateSampleImp->_pbOfRotateSample)
        QObject::connect(popup, &QComboBox::activated, this,
                         [this, popup](int) { _rotateSampleImp->rotateBySelectPopupItem(popup); });

    if (seeMoreBtn) seeMoreBtn->setAction([this] { openSeeMore(seeMoreBtn); });

    // The split view: the left pane may fold, the preview pane may not; every layout of the
    // panes fits the preview again, and a double click on the divider folds or unfolds.
    if (mVSplitView && mVSplitView->count() >= 2) {
        mVSplitView->setCollapsible(0, splitViewCanCollapseSubview(mVSplitView, mVSplitView->widget(0)));
        mVSplitView->setCollapsible(1, splitViewCanCollapseSubview(mVSplitView, mVSplitView->widget(1)));
        QObject::connect(mVSplitView, &QSplitter::splitterMoved, this,
                         [this](int, int) { splitViewDidResizeSubviews(mVSplitView); });
        mVSplitView->widget(1)->installEventFilter(this);
        mVSplitView->handle(1)->installEventFilter(this);
    }

    // The settings panel has no default button: Return in one of its fields neither applies
    // nor opens the folder chooser. Escape is its close box: unapplied choices are undone.
    if (mSettingDlg) {
        for (QPushButton* button : mSettingDlg->findChildren<QPushButton*>()) {
            button->setAutoDefault(false);
            button->setDefault(false);
        }
        QObject::connect(mSettingDlg, &QDialog::rejected, this, [this] { windowShouldClose(mSettingDlg); });
    }

    // Close boxes of the main window (MainViewer asks itself) and of the panels.
    for (QWidget* panel : {static_cast<QWidget*>(mSettingDlg), static_cast<QWidget*>(mAboutDlg)})
        if (panel) panel->installEventFilter(this);

    // The main buttons carry no pictures here: each shows what its tooltip says, so its
    // caption follows the language and the job ("Start Recording", "Stop Recording") with it.
    for (QPushButton* button : {lSetSettingButton, lTakingPhotoButton, buttonTakingPhotos, buttonVideoRecording,
                                lAboutButton, lExitButton, lButtonOfFullScreen})
        if (button) button->installEventFilter(this);

    // The application's Quit command.
    auto* quit = new QAction(mMainWindow);
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(quit, &QAction::triggered, this, [this] { terminate(); });
    mMainWindow->addAction(quit);
}

bool AppController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTipChange) {
        if (auto* button = qobject_cast<QPushButton*>(watched))
            button->setText(appinternal::elidedCaption(button, button->toolTip()));
        return false;
    }
    if (event->type() == QEvent::Close && mFullScreenWindow && watched == mFullScreenWindow.get()) {
        stopFullScreen();
        event->ignore();
        return true;
    }
    if (event->type() == QEvent::Close && (watched == mSettingDlg || watched == mAboutDlg)) {
        if (!windowShouldClose(static_cast<QWidget*>(watched))) {
            event->ignore();
            return true;
        }
        return false;
    }
    if (mVSplitView && mVSplitView->count() >= 2) {
        if (watched == mVSplitView->widget(1) && event->type() == QEvent::Resize) {
            splitViewDidResizeSubviews(mVSplitView);
        } else if (watched == mVSplitView->handle(1) && event->type() == QEvent::MouseButtonDblClick) {
            QWidget* left = mVSplitView->widget(0);
            if (splitViewShouldCollapseSubview(mVSplitView, left, 0)) {
                const QList<int> sizes = mVSplitView->sizes();
                mVSplitView->setSizes({0, sizes.value(0) + sizes.value(1)});
                splitViewDidResizeSubviews(mVSplitView);
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void AppController::awakeFromNib() {
    _rotateSampleImp->setAppController(this);
    // Also fills the rotation popup.
    changedUIBySelectedLanuage(viewSettingParam->lanuageSelector());
    initLogImage();
    updateValueToUI();
    initAboutDlg();
    if (hyperlinkTextField) hyperlinkTextField->setAction([this] { openUrl(hyperlinkTextField); });

    // The one scan of the cameras at start-up: the notifications and the first capture start
    // take this list.
    platform::CaptureDeviceList present = reloadDeviceList();

    // The notices reach the main thread through the poster installed by loadInterface.
    mDeviceNotifications = std::make_unique<platform::CaptureDeviceNotifications>(
        [this](const platform::CaptureDeviceNotification& notice) {
            // The watch probed the camera on its own thread and hands over the list as it
            // knows it: nothing is opened here.
            if (notice.kind == platform::CaptureDeviceNotification::Kind::DeviceWasConnected)
                deviceWasConnected(notice.devices);
            else
                deviceWasDisconnected(notice.devices);
        },
        platform::MainThreadPoster{}, std::move(present));

    showResourceBrowser();

    setHiddenToUIAboutWifi(true);
}

void AppController::applicationDidFinishLaunching() {
    if (countDevices() == 0) {
        reportedWarningOfNoDevice();
        setNotViewingWecamState();
        return;
    }
    if (isWifiDeviceSavedWebcam()) {
        implementViewingWifiDevice();
        return;
    }
    selectSuitableDeviceToPreviewing();
}

// --- Alerts and texts -------------------------------------------------------------------------

void AppController::mySystemWarning(const std::string& text) {
    if (!onMainThread()) {
        // Found on another thread: the alert waits on the main thread, the caller goes on.
        QMetaObject::invokeMethod(this, platform::handedOff([this, text] { mySystemWarning(text); }), Qt::QueuedConnection);
        return;
    }
    if (mExitingOnSignal) {
        platform::systemLog("not shown at exit: %s", text.c_str());
        return;
    }
    runModalAlert(AlertRequest{text, {myNSLocationString("ui_alert_ok", "Ok")}});
}

std::string AppController::getFilePath(const std::string& name) const {
    return SettingParams::getBundleResourcesPath() + "/" + name;
}

void AppController::initLogImage() {
    mLogImage = std::make_unique<QPixmap>(qs(getFilePath("log.jpg")));
    const QSize size = compareLogImageView ? compareLogImageView->size() : QSize(0, 0);
    if (!mLogImage->isNull() && !size.isEmpty())
        *mLogImage = mLogImage->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (compareLogImageView) compareLogImageView->setPixmap(*mLogImage);
}

void AppController::reportedWarningOfNoDevice() {
    // One such alert at a time: a camera lost again while the alert waits (each unplug of a
    // camera plugged in meanwhile) adds none; the one that waits says it already.
    if (mNoCameraAlertOpen) {
        platform::systemLog("no camera is detected (the alert that says so still waits)");
        return;
    }
    mNoCameraAlertOpen = true;
    mySystemWarning(myNSLocationString("ui_alert_no_camera", "Error,No Camera is Detected"));
    mNoCameraAlertOpen = false;
}

bool AppController::statusLineShowsCameraError() const {
    if (!mPromptContentTextField) return false;
    const std::string shown = mPromptContentTextField->text().toStdString();
    return shown == myNSLocationString("ui_alert_no_camera", "Error,No Camera is Detected") ||
           shown == myNSLocationString("ui_alert_not_preview_device", "摄像头被其他应用程序占用,不能预览");
}

std::string AppController::messageForNotCaptureDevice() {
    if (cameraSendsNoPicture() && countDevices() > 0) return messageForSilentCamera();
    if (countDevices() > 0)
        return myNSLocationString("ui_alert_not_preview_device", "摄像头被其他应用程序占用,不能预览");
    return myNSLocationString("ui_alert_no_camera", "Error,No Camera is Detected");
}

void AppController::reportedNotCaptureDevice() { mySystemWarning(messageForNotCaptureDevice()); }

// --- Exit -------------------------------------------------------------------------------------

bool AppController::questExitSystem() {
    std::string message;
    if (bVideoRecording)
        message = myNSLocationString("ui_alert_exit_system_doing_recording", "正在录像中，确定退出系统吗？");
    else if (bTakePhotoEachTime)
        message = myNSLocationString("ui_alert_exit_system_doing_timedshot", "正在定时拍摄中，确定退出系统吗?");
    else
        message = myNSLocationString("ui_alert_exit_system", "Are you sure exiting system?");
    const int chosen = runModalAlert(AlertRequest{
        message, {myNSLocationString("ui_alert_cancel", "Cancel"), myNSLocationString("ui_alert_ok", "Ok")}, 0});
    return chosen != 0;
}

void AppController::stopForExit() {
    platform::systemLog("exit system");
    stopAllJobs();
    releaseMyView();
    releaseCameraControl();
    mExitUnderway = true;
}

void AppController::doExitSystem() {
    stopForExit();
    terminate();
}

void AppController::exitOnSignal(int signal) {
    platform::systemLog("exit system on signal %d", signal);
    mExitingOnSignal = true;
    if (!isExitSystem()) stopForExit();
    // Every modal run ends, innermost first: an alert (answered as closed without a choice, so
    // a question does nothing), the About panel; the other panels are put away. Each run
    // returns as the stack unwinds to it.
    for (QWidget* modal = QApplication::activeModalWidget(); modal; modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(QDialog::Rejected);
        else modal->hide();
        if (QApplication::activeModalWidget() == modal) break;
    }
    for (QWidget* panel : {static_cast<QWidget*>(mSettingDlg), static_cast<QWidget*>(adjustPanel),
                           static_cast<QWidget*>(mAboutDlg)})
        if (panel) panel->hide();
    // No window is left that keeps itself open on a close request (the panels' close boxes,
    // the full-screen window's), so the end that closes every window is not held back.
    if (mPreviewFullScreen) stopFullScreen();
    terminate();
}

void AppController::exitSystem(QObject*) {
    // A signal that came while the question waited has already stopped everything.
    if (questExitSystem() && !isExitSystem()) doExitSystem();
}

bool AppController::windowShouldClose(QWidget* window) {
    if (window && window == mAboutDlg) {
        sureAboutOk(nullptr);
        return false;
    }
    if (window && window == mSettingDlg) {
        cancelSetting(nullptr);
        return false;
    }
    // Once the orderly stop has run the window goes without another question.
    if (isExitSystem()) return true;
    if (questExitSystem()) {
        doExitSystem();
        return true;
    }
    return false;
}

AppController::TerminateReply AppController::applicationShouldTerminate() {
    if (isExitSystem()) return TerminateReply::TerminateNow;
    if (!questExitSystem()) return TerminateReply::TerminateCancel;
    stopForExit();
    return TerminateReply::TerminateNow;
}

void AppController::terminate() {
    if (applicationShouldTerminate() != TerminateReply::TerminateNow) return;
    mTerminationGranted = true;
    QCoreApplication::quit();
}

// --- Camera list and choice -------------------------------------------------------------------

std::int32_t AppController::countDevices() {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    return static_cast<std::int32_t>(deviceArray.size());
}

std::shared_ptr<platform::CaptureDevice> AppController::getDeviceByIndex(std::int32_t index) {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    if (index < 0 || index >= static_cast<std::int32_t>(deviceArray.size())) return nullptr;
    return deviceArray[static_cast<std::size_t>(index)];
}

std::string AppController::getDeviceNameByIndex(std::int32_t index) {
    std::shared_ptr<platform::CaptureDevice> device = getDeviceByIndex(index);
    return device ? device->localizedName() : std::string();
}

std::uint32_t AppController::locationIDOfUniqueID(const std::string& uniqueID) {
    return platform::locationIDFromUniqueID(uniqueID, kLocationIDWithoutUsb);
}

bool AppController::deviceExisted(std::uint32_t location, const platform::CaptureDeviceList& devices) {
    return deviceIndexByLocationID(location, devices) != -1;
}

std::int32_t AppController::deviceIndexByLocationID(std::uint32_t location, const platform::CaptureDeviceList& devices) {
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i] && devices[i]->locationID() == location) return static_cast<std::int32_t>(i);
    return -1;
}

bool AppController::isSameCamera(const platform::CaptureDevice& a, const platform::CaptureDevice& b) {
    return a.uniqueID() == b.uniqueID() && a.devicePath() == b.devicePath();
}

std::int32_t AppController::previewedDeviceIndexIn(const platform::CaptureDeviceList& devices) const {
    if (!IsCaptureDevice() || !videoDevice) return -1;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i] && isSameCamera(*devices[i], *videoDevice)) return static_cast<std::int32_t>(i);
    return -1;
}

std::optional<std::string> AppController::venderIdOfDevice(const platform::CaptureDevice& device) {
    return venderIdOfUniqueID(device.uniqueID());
}

std::optional<std::string> AppController::venderIdOfUniqueID(const std::string& uniqueID) {
    if (uniqueID.size() < 13) return std::nullopt;
    return uniqueID.substr(9, 4);
}

bool AppController::findThisVenderId(const std::optional<std::string>& venderId) const {
    if (!venderId) return false;
    for (const std::string& entry : mVenderIdArray) {
        if (entry == *venderId) {
            platform::systemLog("find verderid = %s", venderId->c_str());
            return true;
        }
    }
    return false;
}

void AppController::selectSuitableDeviceToPreviewing(const platform::CaptureDevice* excluded) {
    const std::uint32_t savedLocation = locationIDSavedWebcam();
    std::unique_ptr<CaptureResolution> resolution = captureResolutionSavedWebCam();
    platform::CaptureDeviceList devices;
    {
        std::lock_guard<std::recursive_mutex> lock(mControllerLock);
        devices = deviceArray;
    }
    if (devices.empty()) return;

    std::int32_t chosen = deviceIndexByLocationID(savedLocation, devices);
    if (chosen == -1) {
        chosen = 0;
        resolution = CaptureResolution::getDefaultResolution();
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::optional<std::string> vid = venderIdOfDevice(*devices[i]);
        platform::systemLog("vender id = %s", vid ? vid->c_str() : "(null)");
        if (findThisVenderId(vid)) {
            platform::systemLog("find verderid = %s,index=%d", vid->c_str(), static_cast<int>(i));
            chosen = static_cast<std::int32_t>(i);
        }
    }
    if (excluded && isSameCamera(*devices[static_cast<std::size_t>(chosen)], *excluded)) {
        chosen = -1;
        for (std::size_t i = 0; i < devices.size() && chosen == -1; ++i)
            if (!isSameCamera(*devices[i], *excluded)) chosen = static_cast<std::int32_t>(i);
        if (chosen == -1) return;
        resolution = CaptureResolution::getDefaultResolution();
    }
    captureMyView(chosen, *resolution);
}

void AppController::deviceWasConnected(const platform::CaptureDeviceList& present) { changedDevices(present); }

void AppController::deviceWasDisconnected(const platform::CaptureDeviceList& present) { changedDevices(present); }

platform::CaptureDeviceList AppController::reloadDeviceList() { return showDeviceList(platform::devices()); }

platform::CaptureDeviceList AppController::showDeviceList(const platform::CaptureDeviceList& devices) {
    {
        std::lock_guard<std::recursive_mutex> lock(mControllerLock);
        deviceArray = devices;
    }
    reloadComboBox(deviceComboBox);
    return devices;
}

void AppController::changedDevices(const platform::CaptureDeviceList& present) {
    const platform::CaptureDeviceList current = showDeviceList(present);
    if (current.empty()) {
        reportNoDevices();
        return;
    }
    // Found by unique ID and node: another camera at the same location ID (cameras without a
    // USB parent all share one) does not stand in for the previewed one.
    const std::int32_t index = previewedDeviceIndexIn(current);
    if (index == -1) {
        reportSwithDevice();
        return;
    }
    // The previewed camera is still there, perhaps at another place in the new list: the
    // recorded index follows it.
    mCurrentPreviewDeviceIndex = index;
}

void AppController::reportSwithDevice() {
    stopAllJobsForLostCamera();
    releaseMyView();
    selectSuitableDeviceToPreviewing();
}

void AppController::reportNoDevices() {
    // Everything ends before the alert: a recording must not grow while the alert waits for
    // the user, and it is finished quietly now.
    stopAllJobsForLostCamera();
    releaseMyView();
    setNotViewingWecamState();
    showDeviceBoxText("");
    resolutionArray.clear();
    reloadComboBox(resolutionComboBox);
    showResolutionBoxText("");
    reportedWarningOfNoDevice();
    // A camera plugged in while the alert waited is usually chosen by its own notice; one
    // that is listed while none is previewed is chosen now, as at launch.
    if (!IsCaptureDevice() && countDevices() > 0) selectSuitableDeviceToPreviewing();
}

void AppController::captureSessionRuntimeError(std::uint64_t captureStart) {
    if (captureStart != mCaptureStartCount || !avCaptureSession) return;
    platform::systemLog("the stream of %s ended by itself; the preview stops",
                        videoDevice ? videoDevice->devicePath().c_str() : "the camera");
    stopAllJobsForLostCamera();
    releaseMyView();
    setNotViewingWecamState();
    // With no camera listed any more, the notice of its removal follows and tells the user.
    // The list is the hot-plug watch's: a camera still listed there is chosen again.
    const platform::CaptureDeviceList present =
        mDeviceNotifications ? mDeviceNotifications->presentDevices() : platform::devices();
    if (!showDeviceList(present).empty()) selectSuitableDeviceToPreviewing();
}

void AppController::captureSessionSilent(std::uint64_t captureStart) {
    if (captureStart != mCaptureStartCount || !avCaptureSession || !videoDevice) return;
    const bool frameSinceRestart = !mCameraSilent.exchange(true);
    const std::shared_ptr<platform::CaptureDevice> silent = videoDevice;
    if (mSilentCameraRestarted && !frameSinceRestart) {
        platform::systemLog("%s still sends no picture after its session was started again; its stream is ended",
                            silent->devicePath().c_str());
        mSilentCameraRestarted = false;
        stopAllJobsForLostCamera();
        releaseMyView();
        setNotViewingWecamState();
        // Another camera present now is chosen as at launch; this one again only by hand.
        const platform::CaptureDeviceList present =
            mDeviceNotifications ? mDeviceNotifications->presentDevices() : platform::devices();
        if (!showDeviceList(present).empty()) selectSuitableDeviceToPreviewing(silent.get());
        return;
    }
    platform::systemLog("%s sends no picture; its session is started again", silent->devicePath().c_str());
    mSilentCameraRestarted = true;
    CaptureResolution resolution;
    copyResolutionOfCapturing(resolution);
    const std::int32_t index = mCurrentPreviewDeviceIndex;
    releaseMyView();
    if (!captureOneVideo(index, resolution)) setNotViewingWecamState();
}

std::string AppController::messageForSilentCamera() const {
    return myNSLocationString("ui_prompt_camera_sends_no_picture", "The camera sends no picture");
}

std::int32_t AppController::numberOfItemsInComboBox(QComboBox* box) {
    if (!box) return 0;
    if (box == deviceComboBox) return countDevices();
    if (box == languageComboBox) return static_cast<std::int32_t>(viewSettingParam->langArray()->size());
    if (box == resolutionComboBox) return static_cast<std::int32_t>(resolutionArray.size());
    return 0;
}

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
        if (entry.isInterpolation())
            text += " (" + myNSLocationString("ui_setting_comobo_item_interpolation", "Interpolation") + ")";
        return text;
    }
    return std::nullopt;
}

void AppController::reloadComboBox(QComboBox* box) {
    if (!box) return;
    const QSignalBlocker quiet(box);
    const QString shown = appinternal::boxText(box);
    box->clear();
    const std::int32_t count = numberOfItemsInComboBox(box);
    for (std::int32_t i = 0; i < count; ++i) box->addItem(qs(comboBoxObjectValueForItemAtIndex(box, i).value_or("")));
    box->setCurrentIndex(-1);
    if (box == deviceComboBox || box == resolutionComboBox || box == mMovieSizeEnumComboBox)
        appinternal::showBoxText(box, shown);
}

void AppController::comboBoxSelectionDidChange(QComboBox* box) {
    if (!box) return;
    const int index = box->currentIndex();
    if (index < 0) return;
    if (box == deviceComboBox) {
        if (defaultSettingParam->wetherToHaveWifi()) {
            setHiddenToUIAboutWifi(true);
            if (captureView) captureView->show();
        }
        if (index == mCurrentPreviewDeviceIndex) return;
        releaseMyView();
        captureMyView(index, *CaptureResolution::getDefaultResolution());
    } else if (box == resolutionComboBox) {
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
    const QSignalBlocker quiet(deviceComboBox);
    appinternal::showBoxText(deviceComboBox, qs(text));
}

void AppController::showResolutionBoxText(const std::string& text) {
    if (!resolutionComboBox) return;
    const QSignalBlocker quiet(resolutionComboBox);
    appinternal::showBoxText(resolutionComboBox, qs(text));
}

void AppController::saveWebcamPropriters(bool isWifi, std::uint32_t savedLocation,
                                         const CaptureResolution& savedCaptureResolution) {
    platform::UserDefaults& defaults = platform::standardUserDefaults();
    defaults.setDouble("webcamid", static_cast<double>(savedLocation));
    defaults.setBool("iswifidevice", isWifi);
    defaults.setInteger("captureresolution_width", savedCaptureResolution.nResolutionWidth());
    defaults.setInteger("captureresolution_height", savedCaptureResolution.nResolutionHeight());
    defaults.setString("captureresolution_format", savedCaptureResolution.format().value_or(""));
    defaults.setBool("captureresolution_interpolation", savedCaptureResolution.isInterpolation());
}

bool AppController::isWifiDeviceSavedWebcam() { return platform::standardUserDefaults().boolForKey("iswifidevice"); }

std::uint32_t AppController::locationIDSavedWebcam() {
    const double stored = platform::standardUserDefaults().doubleForKey("webcamid");
    // A value that is no 32-bit location (negative, too large, not a number) names no camera.
    if (!std::isfinite(stored) || stored < 0 || stored > 4294967295.0) return 0;
    return static_cast<std::uint32_t>(stored);
}

std::unique_ptr<CaptureResolution> AppController::captureResolutionSavedWebCam() {
    std::unique_ptr<CaptureResolution> resolution = CaptureResolution::getDefaultResolution();
    platform::UserDefaults& defaults = platform::standardUserDefaults();
    if (defaults.objectForKey("captureresolution_width"))
        resolution->setNResolutionWidth(static_cast<std::int32_t>(defaults.integerForKey("captureresolution_width")));
    if (defaults.objectForKey("captureresolution_height"))
        resolution->setNResolutionHeight(static_cast<std::int32_t>(defaults.integerForKey("captureresolution_height")));
    if (defaults.objectForKey("captureresolution_format"))
        resolution->setFormat(defaults.stringForKey("captureresolution_format").value_or(""));
    if (defaults.objectForKey("captureresolution_interpolation"))
        resolution->setIsInterpolation(defaults.boolForKey("captureresolution_interpolation") ? 1 : 0);
    return resolution;
}

// --- Capture session and preview --------------------------------------------------------------

bool AppController::captureOneVideo(std::int32_t index, const CaptureResolution& captureResolution) {
    if (avCaptureSession) {
        avCaptureSession.reset();  // stops the session
        captureQueue.reset();
    }

    // The device list as the last scan left it: it is taken at start-up and again at every
    // connect or disconnect, so scanning once more here would only open every node again.
    std::shared_ptr<platform::CaptureDevice> device = getDeviceByIndex(index);
    if (!device) return false;

    showDeviceBoxText(device->localizedName());

    if (!device->lockForConfiguration()) return false;

    // Only the chosen format is made active: on this driver every activation may reset the
    // camera, and the outcome is the same as activating each visited format in turn.
    const std::optional<std::size_t> format = chooseFormat(device->formats(), captureResolution);
    if (!format || !device->setActiveFormat(*format)) {
        platform::systemLog("no usable format on %s", device->devicePath().c_str());
        device->unlockForConfiguration();
        return false;
    }

    auto session = std::make_unique<platform::CaptureSession>();
    if (!session->addInput(device)) {
        device->unlockForConfiguration();
        return false;
    }
    captureQueue = std::make_shared<platform::SerialQueue>("myQueue");
    session->setSampleBufferDelegate(this, captureQueue);
    // A stream that ends by itself is reported on the capture queue; the main thread handles it.
    const std::uint64_t captureStart = ++mCaptureStartCount;
    session->setRuntimeErrorHandler([this, captureStart] {
        QMetaObject::invokeMethod(
            this, platform::handedOff([this, captureStart] { captureSessionRuntimeError(captureStart); }),
            Qt::QueuedConnection);
    });
    session->setSilenceHandler([this, captureStart] {
        QMetaObject::invokeMethod(
            this, platform::handedOff([this, captureStart] { captureSessionSilent(captureStart); }),
            Qt::QueuedConnection);
    });

    if (captureLayer) {
        captureLayer->installPreviewLayer();
        // The session scales every frame to the size the view draws it at.
        session->setPreviewSize(captureLayer->previewSize());
    }
    // While no job wants frames, the session makes only the picture the view shows.
    session->setFullFramesWanted([this] { return isProcessingVideoFrame(); });

    if (!session->startRunning()) {
        // The camera refused to stream (held by another application, gone): no preview.
        device->unlockForConfiguration();
        session.reset();
        captureQueue.reset();
        return false;
    }
    device->unlockForConfiguration();
    avCaptureSession = std::move(session);

    mCurrentPreviewDeviceIndex = index;
    setResolutionOfCapturing(captureResolution);
    // A camera without the asked format streams another one (chooseFormat's fallback).
    if (const platform::CaptureFormat& streamed = device->formats()[*format];
        !formatMatches(streamed, captureResolution)) {
        CaptureResolution shown;
        shown.copy(captureResolution);
        shown.setNResolutionWidth(streamed.width);
        shown.setNResolutionHeight(streamed.height);
        shown.setFormat(std::string(streamed.isCompressed ? "MJPEG" : "YUV"));
        shown.setIsInterpolation(0);
        std::lock_guard<std::recursive_mutex> lock(mControllerLock);
        streamedCaptureResolution_.copy(shown);
    }
    setPreviewViewSize();

    // The camera just opened is the previewed one, also when the device list has changed in
    // the meantime. The USB control binds again for a camera at another location, and for
    // another camera at the same location (cameras without a USB parent share one).
    const bool sameCamera = IsCaptureDevice() && videoDevice && isSameCamera(*videoDevice, *device);
    videoDevice = device;
    const std::uint32_t location = device->locationID();
    if (location != locationID() || !sameCamera) {
        bindCameraControl(location, videoDevice.get());
        reloadComboBox(resolutionComboBox);
    }
    setLocationID(location);
    return true;
}

void AppController::captureMyView(std::int32_t index, const CaptureResolution& resolution) {
    // A camera chosen (by hand, at launch, at a hot-plug) starts without the last one's silence.
    mCameraSilent.store(false);
    mSilentCameraRestarted = false;
    if (captureOneVideo(index, resolution)) {
        CaptureResolution streamed;
        copyResolutionOfStreaming(streamed);
        appinternal::showBoxText(mMovieSizeEnumComboBox, movieSizeText(streamed));
        showResolutionBoxText(streamed.getPixelFormatString());
    } else {
        setNotViewingWecamState();
    }
}

bool AppController::changeSampleResolution(const CaptureResolution& resolution) {
    if (isEqualResolutionOfCapturing(resolution)) return true;
    releaseMyView();
    const bool started = captureOneVideo(mCurrentPreviewDeviceIndex, resolution);
    if (!started) setNotViewingWecamState();
    return started;
}

void AppController::releaseMyView() {
    if (avCaptureSession) {
        avCaptureSession.reset();  // stops the session
        captureQueue.reset();
        if (captureLayer) captureLayer->clearFrame();
    }
    _rotateSampleImp->setNotRotate();
}

void AppController::setNotViewingWecamState() {
    _rotateSampleImp->setNotRotate();
    setLocationID(kNoCameraLocationID);
    mCurrentPreviewDeviceIndex = -1;
    if (adjustPanel) adjustPanel->hide();
    endCameraControlBinding();
}

bool AppController::isEqualResolutionOfCapturing(const CaptureResolution& resolution) {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    return _currentCaptureResolution->isEqual(resolution);
}

void AppController::copyResolutionOfCapturing(CaptureResolution& resolution) const {
    resolution.copy(*_currentCaptureResolution);
}

void AppController::copyResolutionOfStreaming(CaptureResolution& resolution) {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    resolution.copy(streamedCaptureResolution_);
}

void AppController::setResolutionOfCapturing(const CaptureResolution& resolution) {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    _currentCaptureResolution->copy(resolution);
    // Streamed as asked, unless the capture found the camera without that format.
    streamedCaptureResolution_.copy(resolution);
}

void AppController::setLocationID(std::uint32_t location) {
    std::lock_guard<std::recursive_mutex> lock(mControllerLock);
    locationID_ = location;
}

void AppController::captureOutputDidOutputSampleBuffer(const platform::FrameRef& frame) {
    if (mCameraSilent.load(std::memory_order_relaxed)) mCameraSilent.store(false);
    showPreviewFrame(frame);
    // Frames pass untouched while no job wants them. Otherwise the frame becomes the newest
    // one (held, not copied; a frame without pixels holds none) and the jobs work on it. A
    // frame made for the preview alone was converted before the job was armed: it is made
    // whole where it kept the camera's data (a JPEG), else the job waits for the next one,
    // which the session makes whole, so nothing saved is ever preview-sized.
    if (isProcessingVideoFrame()) {
        const platform::FrameRef whole = frame && frame->previewOnly ? platform::makeWholeFrame(frame) : frame;
        if (whole) {
            std::lock_guard<std::recursive_mutex> lock(mControllerLock);
            _mCurrentFrame = whole->data() ? whole : nullptr;
            processVideoFrame();
        }
    }
    // The size test of a running recording, every frame, under the lock of its own.
    checkMovieSizeOnCaptureQueue();
}

void AppController::captureOutputDidDropSampleBuffer(platform::DropReason, std::uint64_t) {}

void AppController::showPreviewFrame(const platform::FrameRef& frame) {
    if (!captureLayer || !frame || (!frame->data() && !frame->previewData())) return;
    captureLayer->offerFrame(PreviewFrame{frame, frame->data(), frame->width, frame->height, frame->stride,
                                          frame->previewData(), frame->previewWidth, frame->previewHeight,
                                          frame->previewStride});
}

// --- Preview view, split view, full screen, rotation ------------------------------------------

void AppController::setPreviewViewSize() {
    if (!mVSplitView || mVSplitView->count() < 2 || !captureView) return;
    const QSize pane = mVSplitView->widget(1)->size();
    // A pane with no room gets no picture; the fit is not asked for a zero size.
    if (pane.width() <= 0 || pane.height() <= 0) {
        captureView->setGeometry(0, 0, 0, 0);
        return;
    }
    CaptureResolution current;
    copyResolutionOfStreaming(current);
    const DrawRect fit = SettingParams::getDrawingRect(
        DrawSize{double(current.nResolutionWidth()), double(current.nResolutionHeight())},
        DrawSize{double(pane.width()), double(pane.height())});
    const QRect frame(static_cast<int>(std::lround(fit.x)), static_cast<int>(std::lround(fit.y)),
                      static_cast<int>(std::lround(fit.width)), static_cast<int>(std::lround(fit.height)));
    captureView->resize(frame.size());
    captureView->move(frame.topLeft());
}

void AppController::splitViewDidResizeSubviews(QSplitter* splitView) {
    if (splitView && splitView == mVSplitView) setPreviewViewSize();
}

bool AppController::splitViewCanCollapseSubview(QSplitter*, QWidget* subview) {
    return mVSplitView && mVSplitView->count() > 0 && subview == mVSplitView->widget(0);
}

bool AppController::splitViewShouldCollapseSubview(QSplitter* splitView, QWidget* subview, int) {
    if (!splitView || splitView != mVSplitView) return false;
    if (mVSplitView->count() < 2 || subview != mVSplitView->widget(0)) return false;
    const QList<int> sizes = mVSplitView->sizes();
    const int leftWidth = sizes.value(0);
    if (leftWidth == 0) {
        const int total = sizes.value(0) + sizes.value(1);
        const int left = static_cast<int>(std::lround(_lastSplitViewSubViewLeftWidth));
        mVSplitView->setSizes({left, total - left});
        splitViewDidResizeSubviews(mVSplitView);
        return false;
    }
    _lastSplitViewSubViewLeftWidth = leftWidth;
    return true;
}

void AppController::startFullScreen(QObject*) {
    if (!captureLayer || mPreviewFullScreen) return;
    // The view goes full screen inside a window of its own, made for this and thrown away on
    // the way back, so that the view itself never becomes a native window: one that it kept
    // after the return would cover or freeze the picture in the main window.
    mFullScreenWindow = std::make_unique<QWidget>();
    mFullScreenWindow->setWindowTitle(mMainWindow ? mMainWindow->windowTitle() : QString());
    mFullScreenWindow->setStyleSheet("background: black");
    auto* layout = new QVBoxLayout(mFullScreenWindow.get());
    layout->setContentsMargins(0, 0, 0, 0);
    if (captureView && captureView->layout()) captureView->layout()->removeWidget(captureLayer);
    layout->addWidget(captureLayer);
    captureLayer->show();
    // A close of that window (by the desktop) brings the picture back instead of taking it away.
    mFullScreenWindow->installEventFilter(this);
    // On the main window's screen, and covering it also where no window manager carries out
    // the full-screen request.
    if (QScreen* screen = mMainWindow ? mMainWindow->screen() : QGuiApplication::primaryScreen()) {
        mFullScreenWindow->setScreen(screen);
        mFullScreenWindow->setGeometry(screen->geometry());
    }
    mFullScreenWindow->showFullScreen();
    mFullScreenWindow->activateWindow();
    captureLayer->setFocus(Qt::OtherFocusReason);
    mPreviewFullScreen = true;
}

void AppController::stopFullScreen() {
    if (!captureLayer || !mPreviewFullScreen) return;
    returnPreviewFromFullScreen();
}

void AppController::returnPreviewFromFullScreen() {
    mPreviewFullScreen = false;
    if (captureView && captureView->layout())
        captureView->layout()->addWidget(captureLayer);
    else
        captureLayer->setParent(captureView);
    captureLayer->show();
    if (mFullScreenWindow) {
        mFullScreenWindow->removeEventFilter(this);
        mFullScreenWindow->hide();
        // Not deleted at once: the key or click that asked for the return is still being
        // delivered to it.
        mFullScreenWindow.release()->deleteLater();
    }
    if (mMainWindow) mMainWindow->activateWindow();
    setPreviewViewSize();
}

void AppController::rotate(int code) {
    PreviewLayer* layer = captureLayer ? captureLayer->previewLayer() : nullptr;
    if (!layer) return;
    double sa = 1, sb = 0, sc = 0, sd = 1;  // the step, composed before the current transform
    switch (code) {
        case 1: sa = std::cos(3 * M_PI / 2); sb = std::sin(3 * M_PI / 2); sc = -sb; sd = sa; break;
        case 2: sa = std::cos(M_PI / 2); sb = std::sin(M_PI / 2); sc = -sb; sd = sa; break;
        case 3: sa = std::cos(M_PI); sb = std::sin(M_PI); sc = -sb; sd = sa; break;
        case 4: sd = -1; break;
        case 5: sa = -1; break;
        default: return;
    }
    const PreviewLayer m = *layer;
    layer->a = sa * m.a + sb * m.c;
    layer->b = sa * m.b + sb * m.d;
    layer->c = sc * m.a + sd * m.c;
    layer->d = sc * m.b + sd * m.d;
    captureLayer->previewLayerChanged();
}

void AppController::unturnPreview() {
    PreviewLayer* layer = captureLayer ? captureLayer->previewLayer() : nullptr;
    if (!layer) return;
    *layer = PreviewLayer{};
    captureLayer->previewLayerChanged();
}

// --- Jobs -------------------------------------------------------------------------------------

bool AppController::isProcessingVideoFrame() const {
    return bTakePhoto || bVideoRecording || bTakePhotoEachTime || mIsHandwareTrigger_;
}
