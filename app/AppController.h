// The application controller. Each concern has a file of its own, app/AppController<Name>.cpp:
//   Life           construction, the destructor (the shutdown order), awakeFromNib, launch, alerts
//   Window         interface files, outlets, layout, least size, actions, event filter
//   Exit           the exit question, the orderly stop, signals, Quit, close boxes
//   Devices        camera list, choice, hot-plug, a stream ended or silent, saved camera
//   ComboBoxes     the device, resolution and language boxes
//   Capture        format choice, session start and release, the captured resolution
//   Frames         all that runs on the capture queue for a frame (its lock rules on top)
//   Preview        preview size, split view, full screen, rotation
//   Photos         single shots, the photo saver (JPEG files), the job controls
//   TimedShots     timed series: field checks, start and stop
//   Recording      the record button, the recording thread, the ends of a recording
//   Camera         the USB camera control: binding, adjust panel, snapshot-button reader
//   Status, Texts, SettingsPanel, About, ResourceTree: as named; the outlets: Outlets.h
//
// Threads; "the lock" is mControllerLock, a std::recursive_mutex. No thread waits for the main
// thread while it holds the lock; the others reach it only by platform::queueOnMainThread.
//   main           the widgets and outlets, the settings records, session start and release,
//                  every job's start and end; the device list and resolution under the lock
//   capture queue  "myQueue", a SerialQueue new at every capture start: the frame callbacks;
//                  the frame work (the newest frame, shots, a series' step, the size test)
//                  under the lock; posts a stream's end or silence to the main thread
//   stream         the session's V4L2 reader: hands frames to myQueue, nothing of this class
//   recording      recordMovieThread: asks the writer's size; the newest frame under the lock
//   movie worker   MovieCapturer's encoder: its own queue and mutex, nothing of this class
//   movie sync     MovieCapturer's flush thread, from the header's flush to the writer's end:
//                  pushes the temporary movie to the disk when asked; nothing of this class
//   button reader  the camera control's snapshot button: mIsHandwareTrigger_ (atomic) only
//   udev           the hot-plug watch: probes the cameras, posts the list to the main thread
//   folder watcher inotify for the file browser: posts each folder event to the browser and
//                  waits until it has run there (it holds no lock of this class)
//   thumbnails     ThumbnailMaker's threads: thumbnails from worker processes to the browser
//   photo saver    "photo-saver", a SerialQueue: names each single shot after the photos
//                  handed to it before, encodes and publishes the photos without the lock,
//                  then posts the path (or the failure) to the main thread
#pragma once

#include "app/AppControllerOutlets.h"
#include "browser/MyResourcesTreeController.h"
#include "platform/capture/Capture.h"
#include "platform/dispatch/SerialQueue.h"
#include "settings/CaptureResolution.h"
#include "settings/SettingParams.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CameraAdjustPanel;
class MovieCapturer;
class LocalizedTables;
class TextArg;
class RotateSample;
class SavingLocationManage;
class UVCCameraControl;
class UVCCameraControlDelegate;
class QPixmap;
class FlowLayout;
namespace Ui { class AdjustPanel; class MainViewer; }

class AppController : public QObject,
                      public platform::SampleBufferDelegate,
                      public ResourcesTreeHost,
                      public AppControllerOutlets {
    Q_OBJECT
public:
    // Construction: the settings records, the saving folders, no camera previewed.
    explicit AppController(QObject* parent = nullptr);
    // The shutdown order is stated at its body (AppControllerLife.cpp), which enforces it.
    ~AppController() override;

    // Builds the windows and panels from their interface files, connects every outlet and
    // action, then runs awakeFromNib. Once, on the main thread, with a QApplication running.
    void loadInterface();
    // The least size at which every control of the main window is whole and usable; follows
    // the captions of the language in use.
    void updateMainWindowMinimumSize();
    // Shows the main window above the others with the keyboard (a later start of the
    // application asks for it), and a modal panel or alert above it.
    void bringMainWindowToFront();
    // Wiring after the interface is loaded (labels, panels, device list, hot-plug, tree).
    void awakeFromNib();
    // The first camera choice; the argument of the original delegate call is not read.
    void applicationDidFinishLaunching();
    // --- Alerts and texts -------------------------------------------------------------------
    // Shows a failure. On the main thread it waits for the user; on any other thread it hands
    // the text to the main thread and returns at once.
    void mySystemWarning(const std::string& text);
    std::string myNSLocationString(const std::string& key, const std::string& defaultValue) const;
    std::string getFilePath(const std::string& name) const;
    void initLogImage();
    bool IsCaptureDevice() const { return locationID() != 0xFFFFFFFFu; }
    // The no-camera alert; while one waits for the user, no second one opens.
    void reportedWarningOfNoDevice();
    // Whether the status line shows that no camera can be previewed (none found, or busy).
    bool statusLineShowsCameraError() const;
    std::string messageForNotCaptureDevice();
    void reportedNotCaptureDevice();
    // --- Exit -------------------------------------------------------------------------------
    bool questExitSystem();
    void doExitSystem();
    void exitSystem(QObject* sender);
    bool windowShouldClose(QWidget* window);
    bool isExitSystem() const { return mExitUnderway.load(); }
    enum class TerminateReply { TerminateCancel, TerminateNow };
    TerminateReply applicationShouldTerminate();
    // The application's Quit command: asks applicationShouldTerminate and ends the event loop
    // when it answers TerminateNow.
    void terminate();
    // True once a termination was granted.
    bool terminationGranted() const { return mTerminationGranted; }
    // A termination request of the system (SIGTERM, SIGINT, SIGHUP): the orderly stop and the
    // termination of the confirmed Exit, without the question. Alerts raised meanwhile are
    // logged instead of shown, so that nothing waits for a user who is logging out. Main thread.
    void exitOnSignal(int signal);
    // --- Camera list and choice -------------------------------------------------------------
    std::int32_t countDevices();
    std::shared_ptr<platform::CaptureDevice> getDeviceByIndex(std::int32_t index);
    std::string getDeviceNameByIndex(std::int32_t index);
    static std::int32_t deviceIndexByLocationID(std::uint32_t locationID, const platform::CaptureDeviceList& devices);
    // Whether two device objects name the same camera: the same unique ID at the same node.
    // The location ID alone cannot tell: every camera without a USB parent reads 0x3200000.
    static bool isSameCamera(const platform::CaptureDevice& a, const platform::CaptureDevice& b);
    // The index of the previewed camera in a device list, found by unique ID and node; -1 when
    // none is previewed or it is not in the list.
    std::int32_t previewedDeviceIndexIn(const platform::CaptureDeviceList& devices) const;
    // The four characters of the unique ID from position 9; absent for a shorter ID.
    static std::optional<std::string> venderIdOfDevice(const platform::CaptureDevice& device);
    static std::optional<std::string> venderIdOfUniqueID(const std::string& uniqueID);
    // The USB location ID read from a unique ID ("0x%8x"; 0x3200000 when it does not match).
    static std::uint32_t locationIDOfUniqueID(const std::string& uniqueID);
    bool findThisVenderId(const std::optional<std::string>& venderId) const;
    // Chooses a camera as at launch; never the excluded one (when given), whose place the first
    // other camera takes.
    void selectSuitableDeviceToPreviewing(const platform::CaptureDevice* excluded = nullptr);
    // A camera connected or disconnected; present is the hot-plug watch's list of the cameras
    // present now, probed on its thread.
    void deviceWasConnected(const platform::CaptureDeviceList& present);
    void deviceWasDisconnected(const platform::CaptureDeviceList& present);
    void changedDevices(const platform::CaptureDeviceList& present);
    void reportSwithDevice();
    void reportNoDevices();
    // The stream of the capture session that the given capture start made ended by itself (a
    // camera unplugged, a USB reset, a resume from suspend), perhaps while the camera is still
    // listed. Handled as the previewed camera going away: the jobs end as at an unplug, the
    // preview is let go, and a camera present now is chosen as at launch. A session already
    // released or replaced is ignored. Main thread.
    void captureSessionRuntimeError(std::uint64_t captureStart);
    // The session of the given capture start has had no frame for the silence time (see
    // platform::silentStreamTimeout): the status line says the camera sends no picture and the
    // session is started again, once; silent again with no frame since, the camera is handled
    // as a stream that ended by itself, except that it is not chosen again by itself (choosing
    // it in the device box tries again). Main thread.
    void captureSessionSilent(std::uint64_t captureStart);
    // Whether the previewed (or last previewed) camera sends no picture: set at a silence,
    // cleared by the next frame or another capture start by choice. Any thread.
    bool cameraSendsNoPicture() const { return mCameraSilent.load(std::memory_order_relaxed); }
    std::string messageForSilentCamera() const;

    // Combo-box data source and delegate.
    std::int32_t numberOfItemsInComboBox(QComboBox* box);
    std::optional<std::string> comboBoxObjectValueForItemAtIndex(QComboBox* box, std::int32_t index);
    void comboBoxSelectionDidChange(QComboBox* box);
    // Has a box read its items again from the data source, keeping its shown text.
    void reloadComboBox(QComboBox* box);

    void saveWebcamPropriters(bool isWifi, std::uint32_t savedLocation, const CaptureResolution& savedCaptureResolution);
    bool isWifiDeviceSavedWebcam();
    std::uint32_t locationIDSavedWebcam();
    std::unique_ptr<CaptureResolution> captureResolutionSavedWebCam();
    // --- Capture session and preview --------------------------------------------------------
    bool captureOneVideo(std::int32_t index, const CaptureResolution& captureResolution);
    void captureMyView(std::int32_t index, const CaptureResolution& resolution);
    bool changeSampleResolution(const CaptureResolution& resolution);
    void releaseMyView();
    void setNotViewingWecamState();
    bool isEqualResolutionOfCapturing(const CaptureResolution& resolution);
    void copyResolutionOfCapturing(CaptureResolution& resolution) const;
    void setResolutionOfCapturing(const CaptureResolution& resolution);
    // The size and kind the camera actually streams, which differs from the one asked for when
    // the camera has no such format: what the status line and the resolution box name.
    void copyResolutionOfStreaming(CaptureResolution& resolution);
    std::uint32_t locationID() const { return locationID_.load(); }
    void setLocationID(std::uint32_t locationID);

    // Frames from the capture queue "myQueue".
    void captureOutputDidOutputSampleBuffer(const platform::FrameRef& frame) override;
    void captureOutputDidDropSampleBuffer(platform::DropReason reason, std::uint64_t sequence) override;
    // --- Preview view, split view, full screen, rotation ------------------------------------
    void setPreviewViewSize();
    void splitViewDidResizeSubviews(QSplitter* splitView);
    bool splitViewCanCollapseSubview(QSplitter* splitView, QWidget* subview);
    bool splitViewShouldCollapseSubview(QSplitter* splitView, QWidget* subview, int dividerIndex);
    void startFullScreen(QObject* sender);
    void stopFullScreen();
    bool isPreviewFullScreen() const { return mPreviewFullScreen; }
    void rotate(int code);
    // The preview layer back to the identity transform (the popup's "Not Rotate").
    void unturnPreview();
    // --- Jobs: frame pipeline, photos, timed shots, recording -------------------------------
    bool isProcessingVideoFrame() const;
    void processVideoFrame();
    void takePhotos(QObject* sender);
    void takePhotosByTimes(QObject* sender);
    void takeVideoRecording(QObject* sender);
    void stopAllJobs();
    bool mIsHandwareTrigger() const { return mIsHandwareTrigger_.load(); }
    void setMIsHandwareTrigger(bool value) { mIsHandwareTrigger_.store(value); }
    // The newest frame as the image a job works on: the held frame itself, never a copy, in
    // the camera's size and orientation; null when there is none. Any thread; takes the
    // controller lock.
    platform::FrameRef imageToProcess();
    bool isHavingDataToRecord();
    void releaseNewestFrameWhenIdle();  // after a job's end: no whole frame kept for none
    // Hands the image to the photo saver, which encodes the JPEG at quality 100 and publishes
    // it: a timed-series photo under the series' next path, taken here (false when none can be
    // had), a single shot (singleShot) under the next single-shot path, which the saver takes
    // once the photos handed to it before are saved. Capture queue, under the controller lock.
    bool grabingPhoto(const platform::FrameRef& image, bool singleShot);
    // The photo saver's work on one shot: encode (then the frame is let go), publish (whole,
    // never over an existing file), then the resource tree, or the alert and the end of the
    // series it belongs to. Photo saver thread, without the controller lock.
    void savePhoto(platform::FrameRef image, const std::string& path, bool singleShot, std::uint64_t series);
    // Runs on the main thread once every photo handed to the saver so far has been saved.
    void afterPendingPhotos(std::function<void()> task);
    // True when a file or a folder exists at the path.
    static bool locationExists(const std::optional<std::string>& path);
    // A photo, a series or a recording needs a previewed camera and an existing saving
    // location; without either the user is told which, and the answer is NO.
    bool isReadyForJob();
    // Disables the job controls (bJobEnd false) or enables them again (true); the named
    // control stays enabled either way. Main thread.
    void doTakingOrRecordJob(QWidget* control, bool bJobEnd);
    void enableHDOrPreviewModeButton(bool enable);
    // The end of a single shot, on the main thread.
    void reportedEndTakingAThoto();
    // The checks of the settings panel's two timed-shot fields against the working record's
    // current units (both bounds inside); the second runs only when the first passes.
    bool isCorrectTimedShotSettingForShots();
    bool isCorrectTimedShotSettingForMinutes();
    bool isCorrectTimedShotSetting();
    // The end of a timed series, on the main thread; harmless when none runs.
    void reportedEndTakingTimeShot();
    // Main thread: a saved photo or movie goes to the resource tree.
    void handSavedPathToResourceTree(const std::string& path);
    // One frame of a running timed series (capture queue, under the controller lock): takes
    // the shot that is due, if any; true when the series has ended.
    bool timedShotStep(const platform::FrameRef& image);
    // --- Photos and timed shots (members) ---------------------------------------------------
    std::int32_t milliSecondsToTakingPhoto = 0;  // interval of the running series
    double pressTakingPhotosButtonTime = 0;      // start of the series, monotonic ms
    double preTakingPhotosTime = 0;              // last shot of the series, monotonic ms
    std::int32_t mCurrentTimedShotCount = 0;     // shots tried in the series, failed ones too
    // --- Labels, panels, status line --------------------------------------------------------
    void changedUIBySelectedLanuage(std::int32_t lanuageIndex);
    void updateValueToUI();
    void initAboutDlg();
    void setHiddenToUIAboutWifi(bool hidden);
    void implementViewingWifiDevice();
    void setSetting(QObject* sender);
    void applySetting(QObject* sender);
    void cancelSetting(QObject* sender);
    void setDefaultSetting(QObject* sender);
    void getResourcesSavingLocation(QObject* sender);
    void selectShotsToTimedShots(std::int32_t unit);
    void selectTimesToTimedShots(std::int32_t unit);
    void setAdjustCaerma(QObject* sender);
    void adjustCameraToDefault(QObject* sender);
    void adjustCameraToCancel(QObject* sender);
    void adjustCameraToOk(QObject* sender);
    void viewWifiDevice(QObject* sender);
    void about(QObject* sender);
    void sureAboutOk(QObject* sender);
    void openUrl(QObject* sender);
    void openSeeMore(QObject* sender);
    void doTimerByMainViewer();
    bool doMouseMovedByMainViewer(double x, double y);
    // The working settings record.
    SettingParams& usingSettingParam() override { return *viewSettingParam; }
    // --- Texts, settings panel, About panel, status line (texts) ----------------------------
    // A looked-up text used as a format: the table's text when its placeholders agree with
    // those of the default text, else the default text; then filled with the arguments.
    std::string myNSLocationFormat(const std::string& key, const std::string& defaultValue,
                                   const std::vector<TextArg>& args) const;
    void setTakeTimedShotBtnString();
    void setRecordingMovieBtnString();
    std::string getLanuageName(std::int32_t index) const;
    std::int32_t getLanuageIndex(const std::optional<std::string>& text) const;
    void updateValueFromUI();
    void updateSettingUIWhetherViewingWifi();
    bool isCorrectWifiPort();
    void reportedLocationSettingError();
    void reportedTimedShotSettingError();
    // Centres a panel on the main window (the camera-adjust panel: left edges aligned).
    void setWindowPositionInCenterOfMainWindow(QWidget* panel);
    // The status field gets the format filled with the current capture resolution's text
    // (the default format when the table's placeholders disagree with it).
    void setPromptWithCaptureResource(const std::string& format, const std::string& defaultFormat);
    // The language box lists the language names and shows the one of an index (none for an
    // index outside the list).
    void showLanuageInComboBox(std::int32_t index);
    // Texts of the language tables, each table read once. Made with the controller and never
    // replaced, so lookups on any thread share it without a lock of their own.
    std::shared_ptr<LocalizedTables> mLocalizedTables;
Q_SIGNALS:
    // Every path handed to the resource tree, on the main thread.
    void savedPathHandedToResourceTree(const QString& path);
    // An Apply that moved the product folder or changed its layout asks the resource tree to
    // show the folder anew (main thread).
    void resourcesTreeShown(const QString& productFolder);
public:
    // --- Members ----------------------------------------------------------------------------
    std::unique_ptr<SettingParams> viewSettingParam;      // working record
    std::unique_ptr<SettingParams> defaultSettingParam;   // from config.plist
    std::unique_ptr<SettingParams> preUsingSettingParam;  // last applied
    std::shared_ptr<platform::CaptureDevice> videoDevice;  // the previewed camera
    std::unique_ptr<platform::CaptureSession> avCaptureSession;
    std::shared_ptr<platform::SerialQueue> captureQueue;   // "myQueue", new at every start
    platform::CaptureDeviceList deviceArray;
    // The previewed camera's resolutions; the USB camera control fills it when it binds.
    std::vector<std::shared_ptr<CaptureResolution>> resolutionArray;
    std::vector<std::string> mVenderIdArray;
    std::atomic<bool> bTakePhoto{false};
    std::atomic<bool> bTakePhotoEachTime{false};
    std::atomic<bool> bVideoRecording{false};
    std::atomic<bool> mIsRecordingThreadRuning{false};
    std::int32_t mCurrentPreviewDeviceIndex = -1;
    std::unique_ptr<CaptureResolution> _currentCaptureResolution;
    CaptureResolution streamedCaptureResolution_;  // under the controller lock
    std::unique_ptr<SavingLocationManage> mSavingLocationManage;
    platform::FrameRef _mCurrentFrame;  // the newest frame while a job wants frames
    double _lastSplitViewSubViewLeftWidth = 0;

    // The controller lock (see the table of threads on top): frame work on the capture queue,
    // the device list, the current capture resolution and the previewed camera's location ID.
    std::recursive_mutex mControllerLock;
    std::unique_ptr<QPixmap> mLogImage;
    // The rotation popup's controller.
    std::unique_ptr<RotateSample> _rotateSampleImp;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
private:
    void connectActions(const Ui::AdjustPanel& adjust);
    // The main window's top row made a wrapping one.
    void arrangeMainWindow(Ui::MainViewer& main);
    // The window opens within the screen's free area, never smaller than its minimum.
    void fitMainWindowToScreen();
    // The orderly stop before the exit: the jobs end, the preview and the USB camera control
    // are let go, and isExitSystem answers true from then on.
    void stopForExit();
    // Queries the cameras (opens every node: at start-up only), stores the list under the
    // controller lock and has the device box read it again; returns the list stored.
    platform::CaptureDeviceList reloadDeviceList();
    // Stores a list made elsewhere (the hot-plug watch's) the same way; returns it.
    platform::CaptureDeviceList showDeviceList(const platform::CaptureDeviceList& devices);
    void showPreviewFrame(const platform::FrameRef& frame);
    void showDeviceBoxText(const std::string& text);
    void showResolutionBoxText(const std::string& text);
    void returnPreviewFromFullScreen();

    std::atomic<bool> mIsHandwareTrigger_{false};
    std::atomic<std::uint32_t> locationID_{0xFFFFFFFFu};
    // Counts capture starts, so that a stream's end reported late is matched with its session.
    std::uint64_t mCaptureStartCount = 0;
    // Set by the orderly stop where the reference to the USB camera control is let go.
    std::atomic<bool> mExitUnderway{false};
    bool mTerminationGranted = false;
    bool mExitingOnSignal = false;
    bool mNoCameraAlertOpen = false;  // the no-camera alert waits for the user
    std::atomic<bool> mCameraSilent{false};
    bool mSilentCameraRestarted = false;  // the session was started again for a silence
    bool mPreviewFullScreen = false;
    FlowLayout* mToolbarLayout = nullptr;  // the main window's wrapping top row
    // The window the preview fills the screen in, while it does.
    std::unique_ptr<QWidget> mFullScreenWindow;
    std::unique_ptr<platform::CaptureDeviceNotifications> mDeviceNotifications;
    // The windows and panels of the interface files; they live as long as the controller.
    std::unique_ptr<MainViewer> mMainWindowOwner;
    std::unique_ptr<QDialog> mSettingDlgOwner;
    std::unique_ptr<QDialog> adjustPanelOwner;
    std::unique_ptr<QDialog> mAboutDlgOwner;
    // --- Resource tree (methods and members) ------------------------------------------------
    // The folder tree and the thumbnail column of the main window's browser pane.
public:
    // From loadInterface: the thumbnail column in place of the interface file's placeholder,
    // the tree on the outline view, the "More..." button. Both objects wake before awakeFromNib.
    void loadResourceBrowser();
    // From awakeFromNib: the tree's back-pointer, then the tree built from the product folder.
    void showResourceBrowser();
    std::unique_ptr<MyResourcesTreeController> mResourcesTreeController;
    // --- USB camera control (methods and members) -------------------------------------------
    // The USB camera control, bound to the previewed camera at every capture start that
    // changes the camera: its picture controls behind the camera-adjust panel, its resolution
    // list and the reader of its snapshot button. Declared after every member the reader calls
    // back into, so that the reader has ended before they go.
    // From loadInterface, before awakeFromNib: the camera-adjust panel's widgets go to the
    // control, which labels them and shows its values there; the sliders and fields call its
    // setters.
    void loadCameraControl();
    // A capture start on a camera at another USB location (main thread): the old binding is
    // released, the control binds to the USB device at location and to the camera just opened,
    // reads the picture controls into the panel, hands over the camera's resolutions (which
    // resolutionArray takes) and starts the snapshot-button reader.
    void bindCameraControl(std::uint32_t location, const platform::CaptureDevice* device);
    // The no-preview state: the binding ends (the reader stops, the interface and with it the
    // camera's node close, also of a camera that is gone); the control stays for the next
    // capture start, which binds again.
    void endCameraControlBinding();
    // The orderly stop: the reader ends, the interface closes and cameraControl is let go.
    void releaseCameraControl();
    // What the control calls back on: the hardware-trigger flag (from the reader's thread) and
    // the localized texts (main thread).
    UVCCameraControlDelegate* cameraControlDelegate() const;
    CameraAdjustPanel* cameraAdjustPanel() const { return mCameraAdjustPanel.get(); }

    struct CameraAdjustPanelRelease {
        void operator()(CameraAdjustPanel* panel) const;
    };
    struct CameraControlHost;
    struct CameraControlHostRelease {
        void operator()(CameraControlHost* host) const;
    };
    struct CameraControlRelease {
        void operator()(UVCCameraControl* control) const;
    };
    static CameraControlHost* makeCameraControlHost(AppController* owner);
    static UVCCameraControl* makeCameraControl();
    std::unique_ptr<CameraAdjustPanel, CameraAdjustPanelRelease> mCameraAdjustPanel;
    std::unique_ptr<CameraControlHost, CameraControlHostRelease> mCameraControlHost{makeCameraControlHost(this)};
    std::unique_ptr<UVCCameraControl, CameraControlRelease> mCameraControlOwner{makeCameraControl()};
    // The USB camera control; null once the orderly stop has let it go (isExitSystem).
    UVCCameraControl* cameraControl = mCameraControlOwner.get();
    // --- Recording (methods and members) ----------------------------------------------------
    // The record button, the recording thread, the movie size test and the four ends of a
    // recording: the button, the size limit, a lost camera and the exit. Kept last in the class
    // so that a recording still running when the controller goes away is finished before any
    // other member is destroyed.
    // Switches the capture to the saved resolution and starts a writer for the path; false
    // when a writer still exists or the capture could not be switched. Main thread.
    bool startMovieRecording(const std::string& path);
    // The recording thread's body: offers the newest frame once for every thirtieth of a
    // second until the recording flag clears.
    void recordMovieThread();
    // Recording thread, under the controller lock: offers the newest frame to the writer;
    // false when there is no frame to offer.
    bool addFrameToRecordMovie();
    // The movie size test, on the capture queue after the frame work of every frame.
    void checkMovieSizeOnCaptureQueue();
    // Main thread: clears the recording flag, waits for the recording thread, ends the writer.
    void doStoppingRecordingByMainThread(bool quiet);
    // Main thread: the end of a recording found by the recording thread or the size test.
    void reportedStoppingRecordingByRecordingThread();
    void stopMovieRecordingEntry(bool quiet);
    // Ends and releases the writer; the movie path when a movie was published. A movie that
    // could not be saved is reported with its leftover file.
    std::optional<std::string> endMovieRecorder();
    // The preview returns from the recording's resolution to the resolution box's choice.
    void recoveryPreviewMode();
    // stopAllJobs when the previewed camera is gone: a recording ends quietly and then the
    // record button's tooltip and the job controls come back.
    void stopAllJobsForLostCamera();
    // The working record's movie size limit in bytes (64-bit: 4096 MB does not wrap).
    std::int64_t movieSizeLimitInBytes() const;
    // The next free movie path of the working record, with the extension of the given movie.
    std::function<std::optional<std::string>()> nextFreeMoviePath(const std::string& moviePath);
    // The next movie path of the saving location, given the extension when one is named.
    std::optional<std::string> nextMoviePathWithExtension(const std::string& extension);
    // At start: the temporary movies that killed or crashed recordings left behind, and that no
    // running recording holds, go into the movies' folder under the next free names.
    void recoverLeftoverMovies();

    struct MovieCapturerRelease {
        void operator()(MovieCapturer* writer) const;
    };
    // The writer of the running recording; null when no recording exists.
    std::unique_ptr<MovieCapturer, MovieCapturerRelease> movieRecorder;
    // The recording thread with its wake-up; its release finishes a recording still running.
    struct RecordingThreadState;
    struct RecordingThreadRelease {
        void operator()(RecordingThreadState* state) const;
    };
    static RecordingThreadState* makeRecordingThreadState(AppController* owner);
    std::unique_ptr<RecordingThreadState, RecordingThreadRelease> mRecordingThread{makeRecordingThreadState(this)};

    // Photos are encoded and published here, one at a time in the order they were taken, so
    // that neither the preview (the capture queue) nor the controller lock waits for a JPEG
    // encode or a slow disk's flushes. Declared last: it goes first and finishes what it holds.
    std::atomic<int> photosInFlight_{0};
    std::atomic<std::uint64_t> timedSeriesNumber_{0};  // counts series, under the controller lock
    std::atomic<std::uint64_t> failedSeries_{0};       // the series whose shot could not be saved
    std::unique_ptr<platform::SerialQueue> photoSaver_ = std::make_unique<platform::SerialQueue>("photo-saver");
};
