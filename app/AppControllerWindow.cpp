// The main window: the interface loaded from its files and its outlets, the wrapping top row,
// the least size and the fit to the screen, the actions wired to the controls, and the event
// filter (tooltips as captions, close boxes, the split view's divider).
#include "app/AppController.h"

#include "app/AppInternal.h"
#include "app/CaptureLayer.h"
#include "app/FlowLayout.h"
#include "app/MainViewer.h"
#include "app/NSTextFieldClickable.h"
#include "app/RotateSample.h"
#include "app/WindowFit.h"
#include "platform/dispatch/MainThread.h"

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
#include <QPalette>
#include <QScreen>
#include <QSplitter>

#include <utility>

namespace {

using appinternal::qs;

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

}  // namespace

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
    platform::setMainThreadPoster(platform::mainThreadPoster(qApp));

    loadCameraControl();
    loadResourceBrowser();
    awakeFromNib();
    mMainWindow->awakeFromNib();
    // Every window fits the screen's available area by its size (the panels scroll where the
    // screen is shorter than they are), also once the desktop has put its frame around it.
    // Each panel's button row stays outside the scrolled part.
    const std::pair<QDialog*, const char*> panels[] = {
        {mSettingDlg, "settingButtonsRow"}, {adjustPanel, "adjustButtonsRow"}, {mAboutDlg, "aboutButtonsRow"}};
    for (const auto& [panel, buttonRow] : panels)
        if (panel) windowfit::makeScrollable(panel, panel->findChild<QLayout*>(buttonRow));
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
    const QRect area = windowfit::availableArea(screen).marginsRemoved(frame);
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
    // One activation request, for the window that is to take the keyboard: a modal panel or
    // alert above the main window, else the main window. A desktop's permission to raise a
    // window, handed over just before, goes with that request (Wayland's is used up by it).
    QWidget* modal = QApplication::activeModalWidget();
    if (modal) {
        mMainWindow->show();
        mMainWindow->raise();
    }
    appinternal::bringToFront(modal ? modal : mMainWindow);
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
