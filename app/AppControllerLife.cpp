// The controller's life: construction and the destructor, awakeFromNib once the interface is
// loaded, the first camera choice at launch, and the alerts.
#include "app/AppController.h"

#include "app/Alert.h"
#include "app/AppInternal.h"
#include "app/CaptureLayer.h"
#include "app/LocalizedText.h"
#include "app/MainViewer.h"
#include "app/NSTextFieldClickable.h"
#include "app/RotateSample.h"
#include "platform/dispatch/MainThread.h"
#include "platform/foundation/System.h"
#include "settings/SavingLocationManage.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QThread>

#include <utility>

namespace {

using appinternal::kNoCameraLocationID;
using appinternal::qs;

bool onMainThread() { return qApp && QThread::currentThread() == qApp->thread(); }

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
    // Photos are saved under a folder that exists, also after the settings panel's Default;
    // the home folder stands in for one that does not.
    const std::string home = platform::currentUserHomeFolder();
    SavingLocationManage::keepUsableSavingLocation(*defaultSettingParam, home, "config.plist");

    viewSettingParam->copySetting(*defaultSettingParam);
    viewSettingParam->settingParamFromUserConfig();
    mSavingLocationManage->createUsableLocationsOfAllResources(
        *viewSettingParam, {defaultSettingParam->resourcesSavingLocation().value_or(home), home});
    preUsingSettingParam->copySetting(*viewSettingParam);
    // What a run that was killed left behind: its recording is saved as a movie, a photo it
    // had written whole gets its name, anything else unfinished goes.
    recoverLeftoverMovies();
    mSavingLocationManage->recoverLeftoverPhotos(*viewSettingParam);

    bVideoRecording = false;
    bTakePhotoEachTime = false;
    _mCurrentFrame.reset();
    locationID_ = kNoCameraLocationID;
    _rotateSampleImp = std::make_unique<RotateSample>();
}

// The shutdown order. The body stops, in this order, what calls into the controller from other
// threads: the hot-plug watch (udev thread), the capture session (its stream thread is joined),
// the capture queue (its last tasks run, then its thread ends) and the photo saver (the photos
// already taken are saved); then the full-screen window and the delegate pointers of the views.
// The members then go in reverse order of declaration: the recording thread first (a recording
// still running is finished and its movie kept), the movie writer with its worker, the USB
// camera control with its button reader, the resource tree with its folder watcher and
// thumbnail makers, the panels, the main window, and last the controller lock and the settings
// records, which the threads above may use until they end.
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
        platform::queueOnMainThread(this, [this, text] { mySystemWarning(text); });
        return;
    }
    if (mExitingOnSignal) {
        platform::systemWarning("not shown at exit: %s", text.c_str());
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
    // The image takes the view's size and keeps every pixel of the file: its pixel ratio is
    // what makes its size the view's. The view scales its contents from these pixels to its
    // own size at the pixel ratio of the screen it is on when it paints, so the logo is drawn
    // sharp at any scale, and again on a screen of another scale.
    if (!mLogImage->isNull() && !size.isEmpty())
        mLogImage->setDevicePixelRatio(static_cast<qreal>(mLogImage->width()) / size.width());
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
