// The application controller on simulated cameras: start-up and exit, the camera choice,
// hot-plug, the device box, the format choice and the live preview.
#include "AppTestWorld.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/ScratchFiles.h"
#include "tests/support/SpawnedChild.h"

#include <optional>

#include <unistd.h>
#include "app/Alert.h"
#include "app/AppInternal.h"
#include "app/AppController.h"
#include "app/CaptureLayer.h"
#include "app/MainViewer.h"
#include "movie/MovieCapturer.h"
#include "platform/capture/UsbIdentity.h"
#include "platform/dispatch/MainThread.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/imaging/Jpeg.h"
#include "platform/sim/SimulatedKernel.h"
#include "tests/imaging/TestMovie.h"

#include <QApplication>
#include <QComboBox>
#include <QAbstractItemView>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QLineEdit>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <linux/videodev2.h>

#include <cstring>
#include <ctime>
#include <filesystem>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace apptest;
using appinternal::boxText;

// A disk whose flushes can be held: while held, every fdatasync of this program waits until it
// is let go (and is counted meanwhile, with the name of the thread it holds); otherwise it is
// the C library's.
namespace {
std::mutex gFlushMutex;
std::condition_variable gFlushChanged;
bool gFlushesHeld = false;
int gFlushesWaiting = 0;
std::vector<std::string> gHeldFlushThreads;

class HeldFlushes {
public:
    HeldFlushes() {
        std::lock_guard<std::mutex> lock(gFlushMutex);
        gHeldFlushThreads.clear();
        gFlushesHeld = true;
    }
    ~HeldFlushes() { release(); }
    void release() {
        std::lock_guard<std::mutex> lock(gFlushMutex);
        gFlushesHeld = false;
        gFlushChanged.notify_all();
    }
    static int waiting() {
        std::lock_guard<std::mutex> lock(gFlushMutex);
        return gFlushesWaiting;
    }
    // The threads that have waited for the disk so far, one entry per flush.
    static std::vector<std::string> threads() {
        std::lock_guard<std::mutex> lock(gFlushMutex);
        return gHeldFlushThreads;
    }
};

// Waits, without handling the main thread's events, until done() or refuted() holds (polled
// every millisecond); true when done() held. A thread that waits for the disk while it holds
// the controller's lock would stop the main thread in the first event that takes the lock, and
// the test would then end only by Qt Test's watchdog.
bool waitWithoutEvents(const std::function<bool()>& done, const std::function<bool()>& refuted) {
    for (;;) {
        if (done()) return true;
        if (refuted()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
}  // namespace

extern "C" int fdatasync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    {
        std::unique_lock<std::mutex> lock(gFlushMutex);
        if (gFlushesHeld) {
            char name[16] = {};
            ::pthread_getname_np(::pthread_self(), name, sizeof name);
            gHeldFlushThreads.emplace_back(name);
            ++gFlushesWaiting;
            gFlushChanged.wait(lock, [] { return !gFlushesHeld; });
            --gFlushesWaiting;
        }
    }
    return real(fd);
}

Q_DECLARE_METATYPE(std::vector<std::string>)

class AppControllerTest : public QObject {
    Q_OBJECT

private:
    World world_;
    std::unique_ptr<AppController>& app_ = world_.app;
    std::unique_ptr<SimulatedKernel>& kernel_ = world_.kernel;
    AlertLog& alerts_ = world_.alerts;

    void setUpWorld(const std::string& venderList = "1b3f;05a3", platform::PlistDictionary defaults = {}) {
        QVERIFY(world_.setUp(venderList, std::move(defaults)));
    }
    void launch() { world_.launch(); }
    bool previewRuns() const { return world_.previewRuns(); }
    int waitForPicture() { return world_.waitForPicture(); }

private slots:
    void cleanup() { world_.tearDown(); }

    // --- Start-up ---------------------------------------------------------------------------

    void launchWithoutCameraWarnsOnceAndShowsEmptyBoxes() {
        setUpWorld();
        launch();
        QCOMPARE(alerts_.shown.size(), std::size_t(1));
        QCOMPARE(alerts_.shown[0].message, kNoCameraText);
        QCOMPARE(alerts_.shown[0].buttons, std::vector<std::string>{"Ok"});
        QCOMPARE(app_->deviceComboBox->count(), 0);
        QCOMPARE(boxText(app_->deviceComboBox), QString());
        QCOMPARE(app_->resolutionComboBox->count(), 0);
        QVERIFY(!app_->IsCaptureDevice());
        QCOMPARE(app_->mCurrentPreviewDeviceIndex, -1);
        QVERIFY(!app_->avCaptureSession);
        QCOMPARE(app_->messageForNotCaptureDevice(), kNoCameraText);
    }

    // A config.plist of the wrong kinds (binary, as a tool may write it) and user defaults the
    // panel cannot show (units 7 and -3, language 99, a file as the saving location): the
    // window, the settings panel and a recording's limit run on the values in force, and photos
    // go under a folder that exists.
    void damagedStoredValuesLeaveAUsableApplication() {
        setUpWorld("1b3f;05a3", {{"resourcespath", "/etc/passwd"},
                                 {"timetype_takingshots_pretime", 7},
                                 {"timetype_times_taking", -3},
                                 {"language", 99}});
        const std::string resources = world_.root + "/Bundle.app/Contents/Resources";
        platform::PlistDictionary config;
        for (const char* key : {"resourcespath", "moviesizemax", "language", "language_count",
                                "timetype_takingshots_pretime", "minshots_perminute_taking",
                                "maxshots_perminute_taking", "defaultshots_perminute_taking", "timetype_times_taking",
                                "mintimes_minute_taking", "maxtimes_minute_taking", "defaulttimes_minute_taking",
                                "wifidevice_port", "venderidlist"})
            config[key] = platform::PlistData{0xde, 0xad};
        const auto binary = platform::serializePropertyList(config, platform::PlistFormat::Binary);
        QVERIFY(binary && platform::writeFileAtomically(resources + "/config.plist", *binary));
        for (const auto& [folder, title] : {std::pair<std::string, std::string>{"en", "Norvique Lumetra"},
                                            {"zh-Hans", "诺维克"}}) {
            QVERIFY(platform::makeFolders(resources + "/" + folder + ".lproj"));
            QVERIFY(platform::writePlistDictionaryAtomically(resources + "/" + folder + ".lproj/Localizable.strings",
                                                             {{"ui_dlg_viewer", title}}));
        }
        // The home folder, where a location that cannot serve falls back to, is the test's.
        const std::string home = world_.root + "/home";
        QVERIFY(platform::makeFolders(home));
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QByteArray::fromStdString(home));
        const std::shared_ptr<void> restore(nullptr, [&](void*) {
            qputenv("HOME", oldHome);
            platform::clearPreferredLanguagesForTesting();
        });
        platform::setPreferredLanguagesForTesting({"en"});

        launch();
        QCOMPARE(app_->mMainWindow->windowTitle(), QString("Norvique Lumetra"));
        QCOMPARE(app_->languageComboBox->currentText(), QString("English"));
        QVERIFY(app_->lShotsTakingPreMinuteRadioCell->isChecked());
        QCOMPARE(app_->lShotsTakingPreTimeRangeLab->text(), QString("(max.60)"));
        QCOMPARE(app_->shotsForMinuteTextField->text(), QString("1"));
        QVERIFY(app_->lTimesOfTakingMinuteRadioCell->isChecked());
        QCOMPARE(app_->lTimesOfRangeLab->text(), QString("(max.1440)"));
        QCOMPARE(app_->minutesForShotTextField->text(), QString("10"));
        QCOMPARE(app_->movieSavingSizeLimitTextField->text(), QString("500"));
        QCOMPARE(app_->viewSettingParam->movieSavingSizeLimit(), 500);
        QCOMPARE(app_->resourcesSavingLocationTextField->text(), QString::fromStdString(home));
        QVERIFY(std::filesystem::is_directory(home + "/Norvique Lumetra/Single Shots"));
    }

    // What a start takes of the files in the settings folder, the photo folders (and their
    // numbered folders) and the temporary folder: only the program's own leftovers, an hour old
    // and held by no writer. A whole photo gets the next free name of its kind and the ordinary
    // mode, a whole recording becomes a movie, the rest of its own goes; files of the user and
    // of other programs with look-alike names, its own young files and whatever lies behind a
    // link stay as they were.
    void onlyTheProgramsOwnLeftoversAreTakenAtStart() {
        setUpWorld();
        const platform::WallClock previousClock =
            platform::setWallClock([] { return testsupport::localMillis(2024, 3, 15); });
        const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        const std::shared_ptr<void> restore(nullptr, [&](void*) {
            platform::setWallClock(previousClock);
            qputenv("XDG_CONFIG_HOME", oldConfigHome);
            platform::setStandardUserDefaults(std::make_unique<platform::MemoryUserDefaults>());
        });
        // The settings file's store is made at the start's first use, in the test's folder.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(world_.root + "/config"));
        platform::setStandardUserDefaults(nullptr);

        std::vector<std::uint8_t> bgra(64 * 48 * 4, 0x80);
        for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = std::uint8_t(i * 31 % 251);
        const std::optional<std::string> encoded = platform::encodeJpeg(bgra.data(), 64, 48, 64 * 4);
        QVERIFY(encoded);
        const std::string photo = *encoded;
        const std::string cut = photo.substr(0, photo.size() / 2);
        const std::string movieSource = world_.root + "/source.mp4";
        QVERIFY(testing_movie::writeFlatMovie(movieSource, 64, 48, 10));
        const std::string movie = *platform::readWholeFile(movieSource, 1 << 20);
        QVERIFY(::unlink(movieSource.c_str()) == 0);
        const std::string ftypOnly = std::string("\0\0\0\x18" "ftypmp42\0\0\0\0" "isommp42", 24);

        const std::string settings = "config/NorviqueLumetra/";
        const std::string singleShots = "saving/Norvique Lumetra/Single Shots/";
        const std::string timedShots = "saving/Norvique Lumetra/Timed Shots/";
        const std::string movies = "saving/Norvique Lumetra/Movies/";
        const std::string tmp = "tmp/";
        enum Age { Old, Young };
        const struct {
            std::string path;  // below the test's folder
            std::string bytes;
            Age age;
            const char* becomes;  // "" stays as it is, nullptr goes, else the path it takes
        } planted[] = {
            // Look-alikes of the user and of other programs: none is touched.
            {settings + "defaults.plist.backup", "<plist of the user's", Old, ""},
            {settings + "defaults.plist.before", "<plist of the user's", Old, ""},
            {settings + "defaults.plist.2023v1", "<plist of the user's", Old, ""},
            {settings + "defaults.plist.Ab12Cd", "<plist of the user's", Old, ""},
            {singleShots + "S20240315_001.jpg", "taken before", Old, ""},
            {singleShots + "saving-Vacation01", "a note of the user's", Old, ""},
            {singleShots + "saving-Vacation02", photo, Old, ""},
            {singleShots + "000/saving-Vacation03", photo, Old, ""},
            {timedShots + "saving-Abcdef0123", photo, Old, ""},
            {timedShots + "saving-Abcdef0124", cut, Old, ""},
            {tmp + "tempfile.abc123", movie, Old, ""},
            {tmp + "tempfile.def456", movie, Young, ""},
            {tmp + "tempfile.ftyp01", ftypOnly, Old, ""},
            {tmp + "tempfile.Ab12Cd", "a note of another program's", Old, ""},
            {tmp + ".saving-Abcdef0123", photo, Old, ""},
            // Behind a link where a numbered folder would be.
            {"outside/.NorviqueLumetra-saving-Outside001", photo, Old, ""},
            // The program's own: young ones stay, old ones are dealt with.
            {settings + ".NorviqueLumetra-defaults.plist-Young12345", "<plist", Young, ""},
            {settings + ".NorviqueLumetra-defaults.plist-Ab12Cd34Ef", "<plist", Old, nullptr},
            {singleShots + ".NorviqueLumetra-saving-Young00001", photo, Young, ""},
            {singleShots + ".NorviqueLumetra-saving-Whole00001", photo, Old, "S20240315_002.jpg"},
            {timedShots + ".NorviqueLumetra-saving-Whole00002", photo, Old, "T20240315_001_0001.jpg"},
            {timedShots + ".NorviqueLumetra-saving-Cut0000001", cut, Old, nullptr},
            // The hidden name an earlier version gave its photos.
            {timedShots + ".saving-Earlier001", photo, Old, "T20240315_001_0002.jpg"},
            {movies + ".NorviqueLumetra-saving-Copy000001", ftypOnly, Old, nullptr},
            {tmp + ".NorviqueLumetra-recording-Young00001", movie, Young, ""},
            {tmp + ".NorviqueLumetra-recording-Whole00001", movie, Old, "M20240315_001.mp4"},
            {tmp + ".NorviqueLumetra-recording-Empty00001", ftypOnly, Old, nullptr},
        };
        const std::time_t anHourAgo = std::time(nullptr) - 3600;
        for (const auto& p : planted) {
            const std::string path = world_.root + "/" + p.path;
            QVERIFY(platform::makeFolders(platform::folderOf(path)));
            QVERIFY(platform::writeFileAtomically(path, p.bytes));  // mode 0600, as the program's own are
            if (p.age == Old) QVERIFY(testsupport::setModificationTime(path, anHourAgo));
        }
        std::filesystem::create_directory_symlink(world_.root + "/outside", world_.root + "/" + singleShots + "007");

        // What the folders hold afterwards: the path below the test's folder and the bytes.
        std::map<std::string, std::string> expected;
        std::vector<std::string> rescued;
        for (const auto& p : planted) {
            if (p.becomes == nullptr) continue;
            const std::string kindFolder = p.path.substr(0, p.path.find_last_of('/') + 1);
            const std::string path =
                *p.becomes == '\0' ? p.path : (p.path.rfind(tmp, 0) == 0 ? movies : kindFolder) + p.becomes;
            expected[path] = p.bytes;
            if (*p.becomes != '\0') rescued.push_back(path);
        }

        launch();
        std::map<std::string, std::string> found;
        for (const char* top : {"config", "saving", "tmp", "outside"}) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(world_.root + "/" + top)) {
                if (!entry.is_regular_file() || entry.is_symlink()) continue;
                const std::string path = entry.path().string().substr(world_.root.size() + 1);
                found[path] = platform::readWholeFile(entry.path().string(), 1 << 20).value_or("(unreadable)");
            }
        }
        const auto names = [](const std::map<std::string, std::string>& files) {
            std::vector<std::string> out;
            for (const auto& [path, bytes] : files) out.push_back(path);
            return out;
        };
        QCOMPARE(names(found), names(expected));
        for (const auto& [path, bytes] : expected) QVERIFY2(found[path] == bytes, path.c_str());
        for (const std::string& path : rescued) {
            struct stat st {};
            QVERIFY(::stat((world_.root + "/" + path).c_str(), &st) == 0);
            QVERIFY2((st.st_mode & 0777) == platform::ordinaryFileMode(), path.c_str());
        }
    }

    void launchShowsTheLivePicture() {
        setUpWorld();
        SimulatedCamera& camera = kernel_->addCamera(cameraSpec("1-2", 0x046d));
        launch();
        QVERIFY(alerts_.shown.empty());
        QVERIFY(previewRuns());
        QCOMPARE(app_->locationID(), locationOf(camera));
        QCOMPARE(boxText(app_->deviceComboBox), QString("Camera 1-2"));
        QCOMPARE(boxText(app_->resolutionComboBox), QString("640X480 "));
        const int first = waitForPicture();
        const int later = waitForPicture();
        QVERIFY2(first >= 0 && later > first, qPrintable(QString("frames %1 then %2").arg(first).arg(later)));
        // The preview frame view keeps the picture's aspect inside its pane.
        const QSize view = app_->captureView->size();
        QVERIFY(view.width() > 0 && view.height() > 0);
        QVERIFY(std::abs(view.width() * 3 - view.height() * 4) <= 4);
    }

    void cameraChoiceAtLaunch_data() {
        QTest::addColumn<std::vector<std::string>>("devpaths");
        QTest::addColumn<std::vector<int>>("vids");
        QTest::addColumn<int>("savedIndex");  // -1: nothing saved; 99: a camera not connected
        QTest::addColumn<int>("expectedIndex");
        QTest::addColumn<int>("expectedWidth");

        using P = std::vector<std::string>;
        using V = std::vector<int>;
        QTest::newRow("nothing saved: first camera") << P{"1-1", "1-2"} << V{0x046d, 0x0c45} << -1 << 0 << 640;
        QTest::newRow("saved camera at its resolution") << P{"1-1", "1-2"} << V{0x046d, 0x0c45} << 1 << 1 << 1280;
        QTest::newRow("saved camera gone: first at 640") << P{"1-1", "1-2"} << V{0x046d, 0x0c45} << 99 << 0 << 640;
        QTest::newRow("preferred vendor beats saved, at saved resolution")
            << P{"1-1", "1-2"} << V{0x046d, 0x1b3f} << 0 << 1 << 1280;
        QTest::newRow("later of two preferred") << P{"1-1", "1-2", "1-3"} << V{0x1b3f, 0x05a3, 0x046d} << -1 << 1 << 640;
    }

    void cameraChoiceAtLaunch() {
        QFETCH(std::vector<std::string>, devpaths);
        QFETCH(std::vector<int>, vids);
        QFETCH(int, savedIndex);
        QFETCH(int, expectedIndex);
        QFETCH(int, expectedWidth);

        std::vector<CameraSpec> specs;
        for (std::size_t i = 0; i < devpaths.size(); ++i)
            specs.push_back(cameraSpec(devpaths[i], static_cast<std::uint16_t>(vids[i])));
        platform::PlistDictionary saved;
        if (savedIndex >= 0) {
            const std::uint32_t location =
                savedIndex == 99 ? 0x09090900u : platform::usbLocationID(1, devpaths[std::size_t(savedIndex)], std::uint16_t(vids[std::size_t(savedIndex)]));
            saved = {{"webcamid", double(location)},
                     {"captureresolution_width", 1280},
                     {"captureresolution_height", 720},
                     {"captureresolution_format", "YUV"}};
        }
        setUpWorld("1b3f;05a3", saved);
        std::vector<SimulatedCamera*> cameras;
        for (const CameraSpec& spec : specs) cameras.push_back(&kernel_->addCamera(spec));
        launch();

        QVERIFY(previewRuns());
        QCOMPARE(app_->mCurrentPreviewDeviceIndex, expectedIndex);
        QCOMPARE(app_->locationID(), locationOf(*cameras[std::size_t(expectedIndex)]));
        CaptureResolution current;
        app_->copyResolutionOfCapturing(current);
        QCOMPARE(current.nResolutionWidth(), expectedWidth);
        QCOMPARE(app_->videoDevice->activeFormat()->width, expectedWidth);
    }

    void venderIdAndLocationIdFromUniqueIds_data() {
        QTest::addColumn<QString>("uniqueID");
        QTest::addColumn<uint>("location");
        QTest::addColumn<QString>("vender");  // empty: none

        QTest::newRow("usb camera") << "0x0102300046d0825" << 0x01023000u << "046d";
        QTest::newRow("capital vendor digits") << "0x01023001B3F0825" << 0x01023001u << "1B3F";
        QTest::newRow("short hex") << "0x12" << 0x12u << "";
        QTest::newRow("nine digits read as eight") << "0x123456789" << 0x12345678u << "";
        QTest::newRow("not usb") << "platform:uvc" << 0x3200000u << "";
        QTest::newRow("0x without digit") << "0xzz" << 0x3200000u << "";
    }

    void venderIdAndLocationIdFromUniqueIds() {
        QFETCH(QString, uniqueID);
        QFETCH(uint, location);
        QFETCH(QString, vender);
        QCOMPARE(AppController::locationIDOfUniqueID(uniqueID.toStdString()), std::uint32_t(location));
        const std::optional<std::string> vid = AppController::venderIdOfUniqueID(uniqueID.toStdString());
        QCOMPARE(QString::fromStdString(vid.value_or("")), vender);
    }

    void preferredVendorIsComparedExactly() {
        setUpWorld("1b3f;05a3");
        app_ = std::make_unique<AppController>();
        QVERIFY(app_->findThisVenderId(std::string("1b3f")));
        QVERIFY(app_->findThisVenderId(std::string("05a3")));
        QVERIFY(!app_->findThisVenderId(std::string("1B3F")));
        QVERIFY(!app_->findThisVenderId(std::nullopt));
    }

    // --- Capture start: the format choice ---------------------------------------------------

    void formatChoice_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("subtype");
        QTest::addColumn<int>("activeWidth");

        // The camera offers YUYV 640x480, 1280x720, then MJPG 1280x720, 1920x1080.
        QTest::newRow("any kind takes the first of the size") << 1280 << 720 << "" << "YUYV" << 1280;
        QTest::newRow("YUV takes the uncompressed") << 1280 << 720 << "YUV" << "YUYV" << 1280;
        QTest::newRow("MJPEG takes the compressed") << 1280 << 720 << "MJPEG" << "MJPG" << 1280;
        QTest::newRow("MJPEG only compressed") << 1920 << 1080 << "MJPEG" << "MJPG" << 1920;
        QTest::newRow("no such size: the last format") << 800 << 600 << "" << "MJPG" << 1920;
        QTest::newRow("no such kind: the last format") << 640 << 480 << "MJPEG" << "MJPG" << 1920;
    }

    void formatChoice() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, kind);
        QFETCH(QString, subtype);
        QFETCH(int, activeWidth);

        setUpWorld();
        kernel_->addCamera(cameraSpec("1-2", 0x046d,
                                      {SimFormat::yuyv({{640, 480}, {1280, 720}}),
                                       SimFormat::mjpeg({{1280, 720}, {1920, 1080}})}));
        launch();
        QVERIFY(previewRuns());
        const CaptureResolution wanted(width, height, kind.toStdString());
        QVERIFY(app_->changeSampleResolution(wanted));

        QVERIFY(previewRuns());
        const platform::CaptureFormat* active = app_->videoDevice->activeFormat();
        QVERIFY(active);
        QCOMPARE(QString::fromStdString(active->subtypeText), subtype);
        QCOMPARE(active->width, activeWidth);
        // The current capture resolution records what was asked for, matched or not.
        QVERIFY(app_->isEqualResolutionOfCapturing(wanted));
        // Frames arrive at the size of the active format, and go on arriving: a slow machine may
        // take its time over the first large ones.
        QTRY_COMPARE_WITH_TIMEOUT(app_->captureLayer->newestFrame().width, activeWidth, 30000);
        const std::uint64_t painted = app_->captureLayer->framesPainted();
        QTRY_VERIFY_WITH_TIMEOUT(app_->captureLayer->framesPainted() > painted + 2, 30000);
        QCOMPARE(app_->captureLayer->newestFrame().width, activeWidth);
        QVERIFY(world_.newestFrameNumber() >= 0);
    }

    void sameResolutionDoesNotRestart() {
        setUpWorld();
        kernel_->addCamera(cameraSpec("1-2", 0x046d));
        launch();
        platform::CaptureSession* session = app_->avCaptureSession.get();
        QVERIFY(app_->changeSampleResolution(CaptureResolution(640, 480, std::string())));
        QCOMPARE(app_->avCaptureSession.get(), session);
    }

    void busyCameraGivesNoPreview() {
        setUpWorld();
        SimulatedCamera& camera = kernel_->addCamera(cameraSpec("1-2", 0x046d));
        camera.setBusy(true);
        launch();
        QVERIFY(!previewRuns());
        QVERIFY(!app_->IsCaptureDevice());
        QCOMPARE(app_->messageForNotCaptureDevice(), std::string("摄像头被其他应用程序占用,不能预览"));
        QCOMPARE(camera.openFileCount(), 0);
    }

    // Another program streams from the camera when the application starts (it owns the stream
    // by the driver's rule: the file that set the format and took the buffers); once it has
    // ended, choosing the camera in the device box starts the preview.
    void cameraFreedByAnotherProgramIsChosenAgain() {
        setUpWorld();
        SimulatedCamera& camera = kernel_->addCamera(cameraSpec("1-2", 0x046d));
        std::shared_ptr<platform::KernelSeam> seam = kernel_->seam();
        const int other = seam->open(camera.devicePath().c_str(), O_RDWR | O_NONBLOCK);
        QVERIFY(other >= 0);
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        QCOMPARE(seam->ioctl(other, VIDIOC_G_FMT, &format), 0);
        QCOMPARE(seam->ioctl(other, VIDIOC_S_FMT, &format), 0);
        v4l2_requestbuffers request{};
        request.count = 2;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        QCOMPARE(seam->ioctl(other, VIDIOC_REQBUFS, &request), 0);
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        QCOMPARE(seam->ioctl(other, VIDIOC_STREAMON, &type), 0);

        launch();
        QVERIFY(!previewRuns());
        QVERIFY(alerts_.shown.empty());
        app_->doTimerByMainViewer();
        QCOMPARE(app_->mPromptContentTextField->text().toStdString(), std::string("摄像头被其他应用程序占用,不能预览"));
        QCOMPARE(boxText(app_->deviceComboBox), QString("Camera 1-2"));

        // Chosen again while the other program still streams: still no preview, nothing left open.
        app_->deviceComboBox->setCurrentIndex(0);
        emit app_->deviceComboBox->activated(0);
        QVERIFY(!previewRuns());
        QCOMPARE(camera.openFileCount(), 1);

        QCOMPARE(seam->close(other), 0);  // the other program ends
        app_->deviceComboBox->setCurrentIndex(0);
        emit app_->deviceComboBox->activated(0);
        QVERIFY(previewRuns());
        QCOMPARE(app_->locationID(), locationOf(camera));
        QVERIFY(waitForPicture() >= 0);
        app_->doTimerByMainViewer();
        QVERIFY2(app_->mPromptContentTextField->text().contains("640X480"),
                 qPrintable(app_->mPromptContentTextField->text()));
    }

    // --- Hot-plug ---------------------------------------------------------------------------

    void unplugPreviewedCameraMovesToAnother() {
        setUpWorld();
        SimulatedCamera& first = kernel_->addCamera(cameraSpec("1-1", 0x046d));
        SimulatedCamera& second = kernel_->addCamera(cameraSpec("1-2", 0x0c45));
        launch();
        QCOMPARE(app_->locationID(), locationOf(first));
        first.unplug();
        QTRY_COMPARE(app_->locationID(), locationOf(second));
        QVERIFY(previewRuns());
        QCOMPARE(app_->mCurrentPreviewDeviceIndex, 0);
        QVERIFY(alerts_.shown.empty());
        QCOMPARE(app_->deviceComboBox->count(), 1);
        QVERIFY(waitForPicture() >= 0);
    }

    void unplugOtherCameraKeepsPreviewAndFollowsIndex() {
        setUpWorld();
        SimulatedCamera& first = kernel_->addCamera(cameraSpec("1-1", 0x046d));
        SimulatedCamera& second = kernel_->addCamera(cameraSpec("1-2", 0x1b3f));
        launch();
        QCOMPARE(app_->mCurrentPreviewDeviceIndex, 1);
        platform::CaptureSession* session = app_->avCaptureSession.get();
        first.unplug();
        QTRY_COMPARE(app_->deviceComboBox->count(), 1);
        QCOMPARE(app_->avCaptureSession.get(), session);
        QCOMPARE(app_->locationID(), locationOf(second));
        QCOMPARE(app_->mCurrentPreviewDeviceIndex, 0);
        // The device box compares a choice with the recorded index: choosing the previewed
        // camera changes nothing.
        app_->deviceComboBox->setCurrentIndex(0);
        app_->comboBoxSelectionDidChange(app_->deviceComboBox);
        QCOMPARE(app_->avCaptureSession.get(), session);
    }

    void unplugLastCameraWarnsAndEmptiesBoxes() {
        setUpWorld();
        SimulatedCamera& camera = kernel_->addCamera(cameraSpec("1-2", 0x046d));
        launch();
        QVERIFY(previewRuns());
        camera.unplug();
        QTRY_COMPARE(alerts_.shown.size(), std::size_t(1));
        QCOMPARE(alerts_.shown[0].message, kNoCameraText);
        QVERIFY(!app_->avCaptureSession);
        QVERIFY(!app_->IsCaptureDevice());
        QCOMPARE(app_->mCurrentPreviewDeviceIndex, -1);
        QCOMPARE(app_->deviceComboBox->count(), 0);
        QCOMPARE(boxText(app_->deviceComboBox), QString());
        QCOMPARE(boxText(app_->resolutionComboBox), QString());
        QCOMPARE(camera.openFileCount(), 0);
    }

    void replugWhileNoCameraAlertWaitsResumesPreview() {
        setUpWorld();
        SimulatedCamera& camera = kernel_->addCamera(cameraSpec("1-2", 0x046d));
        launch();
        bool previewedWhenShown = true, resumedWhileWaiting = false;
        platform::CaptureSession* startedWhileWaiting = nullptr;
        alerts_.whileWaiting = [&] {
            // The user is slow: the camera comes back and its notice is handled while the
            // alert still waits, which starts the preview there.
            previewedWhenShown = previewRuns();
            camera.replug();
            resumedWhileWaiting = QTest::qWaitFor([&] { return previewRuns(); }, 10000);
            startedWhileWaiting = app_->avCaptureSession.get();
        };
        camera.unplug();
        QTRY_COMPARE(alerts_.shown.size(), std::size_t(1));
        QCOMPARE(alerts_.shown[0].message, kNoCameraText);
        QVERIFY(!previewedWhenShown);
        QVERIFY2(resumedWhileWaiting, "the camera's return was not handled while the alert waited");
        // Once the alert is answered, the preview started under it goes on.
        QVERIFY(previewRuns());
        QCOMPARE(app_->avCaptureSession.get(), startedWhileWaiting);
        QCOMPARE(app_->locationID(), locationOf(camera));
        QCOMPARE(app_->mCurrentPreviewDeviceIndex, 0);
        QCOMPARE(app_->deviceComboBox->count(), 1);
        const int first = waitForPicture();
        const int later = waitForPicture();
        QVERIFY2(first >= 0 && later > first, qPrintable(QString("frames %1 then %2").arg(first).arg(later)));
    }

    // Unplugged and plugged in again and again while the no-camera alert waits: one alert
    // only, and the status line gives up the error once the picture streams, though a modal
    // window is still up.
    void noCameraAlertsDoNotPileUpAndTheLineFollowsThePicture() {
        setUpWorld();
        launch();  // no camera: the first alert, answered at once
        QCOMPARE(alerts_.shown.size(), std::size_t(1));
        app_->doTimerByMainViewer();
        QCOMPARE(app_->mPromptContentTextField->text().toStdString(), kNoCameraText);
        SimulatedCamera& camera = kernel_->addCamera(cameraSpec("1-2", 0x046d));
        QTRY_VERIFY(previewRuns());

        QString lineWhileAlertWaits;
        alerts_.whileWaiting = [&] {
            // The alert's window is modal, as the real one is.
            QDialog modal(app_->mMainWindow);
            modal.setModal(true);
            modal.show();
            QVERIFY(QApplication::activeModalWidget());
            for (int cycle = 0; cycle < 3; ++cycle) {
                camera.replug();
                QTRY_VERIFY(previewRuns());
                camera.unplug();
                QTRY_VERIFY(!app_->IsCaptureDevice());
            }
            camera.replug();
            QTRY_VERIFY(previewRuns());
            app_->doTimerByMainViewer();
            lineWhileAlertWaits = app_->mPromptContentTextField->text();
        };
        camera.unplug();
        QTRY_COMPARE(alerts_.shown.size(), std::size_t(2));
        QTRY_VERIFY(lineWhileAlertWaits.size() > 0);
        QCOMPARE(alerts_.shown.size(), std::size_t(2));
        QVERIFY2(lineWhileAlertWaits.contains("640X480"), qPrintable(lineWhileAlertWaits));
        // The choice after the alert is as before: the camera back is previewed.
        QTRY_VERIFY(previewRuns());
        QCOMPARE(app_->locationID(), locationOf(camera));
        QVERIFY(waitForPicture() >= 0);
    }

    void streamEndingWhileCameraStaysListedChoosesItAgain() {
        setUpWorld();
        SimulatedCamera& camera = kernel_->addCamera(cameraSpec("1-2", 0x046d));
        launch();
        QVERIFY(waitForPicture() >= 0);
        // Gone and back before the main thread handles either notice (a USB reset, a resume):
        // the list still holds the camera, and only the stream's end tells.
        camera.unplug();
        camera.replug();
        QTRY_VERIFY(previewRuns());
        QVERIFY(waitForPicture() >= 0);
        QCOMPARE(app_->locationID(), locationOf(camera));
        QCOMPARE(app_->mCurrentPreviewDeviceIndex, 0);
        QVERIFY(alerts_.shown.empty());
        // The dead node's files are closed: the new session and the control's file only.
        QTRY_VERIFY(camera.openFileCount() <= 2);
    }

    void camerasSharingALocationIDAreNotMixedUp() {
        // Neither has a USB parent, so both read the location ID 0x3200000.
        setUpWorld();
        auto platformCamera = [](const std::string& name, std::vector<std::pair<int, int>> sizes) {
            CameraSpec spec = cameraSpec("", 0x046d, {SimFormat::yuyv(std::move(sizes))});
            spec.name = name;
            return spec;
        };
        SimulatedCamera& first = kernel_->addCamera(platformCamera("Loop A", {{640, 480}, {1280, 720}}));
        SimulatedCamera& second = kernel_->addCamera(platformCamera("Loop B", {{320, 240}, {640, 480}}));
        QCOMPARE(locationOf(first), locationOf(second));
        launch();
        QCOMPARE(app_->videoDevice->devicePath(), first.devicePath());
        auto boxItems = [&] {
            QStringList items;
            for (int i = 0; i < app_->resolutionComboBox->count(); ++i) items << app_->resolutionComboBox->itemText(i);
            return items;
        };
        QCOMPARE(boxItems(), (QStringList{"640X480 YUV", "1280X720 YUV"}));

        // Chosen by hand, the second camera brings its own resolutions.
        app_->deviceComboBox->setCurrentIndex(1);
        app_->comboBoxSelectionDidChange(app_->deviceComboBox);
        QCOMPARE(app_->videoDevice->devicePath(), second.devicePath());
        QCOMPARE(boxItems(), (QStringList{"320X240 YUV", "640X480 YUV"}));

        // A camera plugged in: the previewed one is found again by unique ID and node, so its
        // index stays, and a new resolution restarts that camera, not the first one.
        kernel_->addCamera(cameraSpec("1-4", 0x0c45));
        QTRY_COMPARE(app_->deviceComboBox->count(), 3);
        QCOMPARE(app_->mCurrentPreviewDeviceIndex, 1);
        QVERIFY(app_->changeSampleResolution(CaptureResolution(320, 240, std::string("YUV"))));
        QCOMPARE(app_->videoDevice->devicePath(), second.devicePath());
        QCOMPARE(app_->videoDevice->activeFormat()->width, 320);

        // The previewed one unplugged: the other camera at the same location ID does not stand
        // in for it; a camera is chosen again as at launch.
        second.unplug();
        QTRY_COMPARE(app_->deviceComboBox->count(), 2);
        QTRY_VERIFY(previewRuns());
        QCOMPARE(app_->videoDevice->devicePath(), first.devicePath());
        QVERIFY(waitForPicture() >= 0);
    }

    void plugInWithNonePreviewedStartsPreview() {
        setUpWorld();
        launch();
        QCOMPARE(alerts_.shown.size(), std::size_t(1));
        SimulatedCamera& camera = kernel_->addCamera(cameraSpec("1-2", 0x046d));
        QTRY_VERIFY(previewRuns());
        QCOMPARE(app_->locationID(), locationOf(camera));
        QCOMPARE(alerts_.shown.size(), std::size_t(1));
        QVERIFY(waitForPicture() >= 0);
    }

    void plugSecondCameraKeepsPreview() {
        setUpWorld();
        SimulatedCamera& first = kernel_->addCamera(cameraSpec("1-1", 0x046d));
        launch();
        platform::CaptureSession* session = app_->avCaptureSession.get();
        kernel_->addCamera(cameraSpec("1-2", 0x1b3f));  // preferred, but only chosen at launch
        QTRY_COMPARE(app_->deviceComboBox->count(), 2);
        QCOMPARE(app_->avCaptureSession.get(), session);
        QCOMPARE(app_->locationID(), locationOf(first));
        QCOMPARE(app_->mCurrentPreviewDeviceIndex, 0);
    }

    void cameraBoxesAreDropDownLists() {
        setUpWorld();
        kernel_->addCamera(cameraSpec("1-2", 0x046d));
        kernel_->addCamera(cameraSpec("1-3", 0x046d));
        launch();
        QVERIFY(QTest::qWaitForWindowExposed(app_->mMainWindow));
        for (QComboBox* box : {app_->deviceComboBox, app_->resolutionComboBox, app_->mMovieSizeEnumComboBox}) {
            QVERIFY(!box->isEditable());
            QVERIFY(!box->lineEdit());
        }
        QCOMPARE(boxText(app_->mMovieSizeEnumComboBox), QString("640X480"));
        // A click on the text, not only on the arrow, opens the list.
        for (QComboBox* box : {app_->deviceComboBox, app_->resolutionComboBox}) {
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(12, box->height() / 2));
            QTRY_VERIFY(box->view()->isVisible());
            box->hidePopup();
            QTRY_VERIFY(!box->view()->isVisible());
        }
    }

    // The cameras are listed once at start-up. A camera plugged in is probed once, on the
    // hot-plug watch's thread, which hands the list over: the main thread opens no node for a
    // hot-plug event, so a camera that answers slowly never holds the window.
    void hotPlugProbesOffTheMainThread() {
        setUpWorld();
        SimulatedCamera& first = kernel_->addCamera(cameraSpec("1-1", 0x046d));
        const int metadataNode = first.metadataNodeNumber();
        launch();
        QVERIFY(previewRuns());
        platform::CaptureSession* session = app_->avCaptureSession.get();
        QCOMPARE(kernel_->timesOpened(metadataNode), 1);

        CameraSpec slowSpec = cameraSpec("1-2", 0x0c45);
        slowSpec.ioctlDelayMilliseconds = 300;
        // The main thread keeps handling events while the slow camera is probed.
        int ticksDuringProbe = 0;
        QTimer ticker;
        SimulatedCamera* slowCamera = nullptr;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (slowCamera && slowCamera->ioctlsUnderway() > 0) ++ticksDuringProbe;
        });
        ticker.start(20);
        SimulatedCamera& slow = kernel_->addCamera(slowSpec);
        slowCamera = &slow;
        QTRY_COMPARE_WITH_TIMEOUT(app_->deviceComboBox->count(), 2, 20000);
        QCOMPARE(app_->deviceComboBox->itemText(1), QString("Camera 1-2"));
        QVERIFY(ticksDuringProbe > 0);
        QVERIFY(!slow.hadIoctlFrom(std::this_thread::get_id()));  // the test runs on the main thread
        QCOMPARE(app_->avCaptureSession.get(), session);
        QCOMPARE(kernel_->timesOpened(metadataNode), 1);

        slow.unplug();
        QTRY_COMPARE(app_->deviceComboBox->count(), 1);
        first.unplug();
        QTRY_VERIFY(!app_->IsCaptureDevice());
        // The preview may stop first, on the stream's end; the alert comes with the notice of
        // the removal.
        QTRY_COMPARE(alerts_.shown.size(), std::size_t(1));
        first.replug();
        QTRY_COMPARE(app_->locationID(), locationOf(first));
        QVERIFY(previewRuns());
        QVERIFY(!slow.hadIoctlFrom(std::this_thread::get_id()));
        QVERIFY(waitForPicture() >= 0);
        QCOMPARE(alerts_.shown.size(), std::size_t(1));  // and no other alert came
    }

    // A camera that goes silent while streaming: the status line says so and the session is
    // started again once; a camera that stays silent is let go as a stream that ended, and is
    // previewed again when chosen by hand once it sends.
    void silentCameraIsRestartedOnceThenLetGo() {
        struct ShortSilence {
            ShortSilence() { platform::setSilentStreamTimeout(std::chrono::milliseconds(1000)); }
            ~ShortSilence() { platform::setSilentStreamTimeout(std::chrono::milliseconds(5000)); }
        } shortSilence;
        setUpWorld();
        SimulatedCamera& camera = kernel_->addCamera(cameraSpec("1-2", 0x046d));
        launch();
        QVERIFY(waitForPicture() >= 0);
        // Every capture start opens the camera's node once.
        const int node = camera.nodeNumber();
        const int opened = kernel_->timesOpened(node);

        // Silent once, sending again after the restart: the preview goes on.
        camera.setPaused(true);
        QTRY_COMPARE(kernel_->timesOpened(node), opened + 1);
        QVERIFY(previewRuns());
        app_->doTimerByMainViewer();
        QCOMPARE(app_->mPromptContentTextField->text(), QString("The camera sends no picture"));
        camera.setPaused(false);
        QVERIFY(waitForPicture() >= 0);
        app_->doTimerByMainViewer();
        QVERIFY2(app_->mPromptContentTextField->text().contains("640X480"),
                 qPrintable(app_->mPromptContentTextField->text()));

        // Silent for good: restarted once, then let go; the line keeps saying why.
        camera.setPaused(true);
        QTRY_COMPARE(kernel_->timesOpened(node), opened + 2);
        QTRY_VERIFY(!app_->IsCaptureDevice());
        QVERIFY(!app_->avCaptureSession);
        QCOMPARE(kernel_->timesOpened(node), opened + 2);
        QVERIFY(alerts_.shown.empty());
        app_->doTimerByMainViewer();
        QCOMPARE(app_->mPromptContentTextField->text(), QString("The camera sends no picture"));
        QTRY_COMPARE(camera.openFileCount(), 0);
        QCOMPARE(app_->deviceComboBox->count(), 1);

        camera.setPaused(false);
        app_->deviceComboBox->setCurrentIndex(0);
        emit app_->deviceComboBox->activated(0);
        QVERIFY(previewRuns());
        QVERIFY(waitForPicture() >= 0);
        app_->doTimerByMainViewer();
        QVERIFY(app_->mPromptContentTextField->text().contains("640X480"));
    }

    void deviceBoxChoosesCamera() {
        setUpWorld();
        kernel_->addCamera(cameraSpec("1-1", 0x046d));
        SimulatedCamera& second = kernel_->addCamera(cameraSpec("1-2", 0x0c45));
        launch();
        QVERIFY(app_->changeSampleResolution(CaptureResolution(1280, 720, std::string())));
        QCOMPARE(app_->deviceComboBox->count(), 2);
        QCOMPARE(app_->deviceComboBox->itemText(1), QString("Camera 1-2"));
        app_->deviceComboBox->setCurrentIndex(1);
        app_->comboBoxSelectionDidChange(app_->deviceComboBox);
        QVERIFY(previewRuns());
        QCOMPARE(app_->locationID(), locationOf(second));
        QCOMPARE(app_->mCurrentPreviewDeviceIndex, 1);
        // A camera chosen by hand starts at 640 x 480.
        QVERIFY(app_->isEqualResolutionOfCapturing(CaptureResolution(640, 480, std::string())));
        QCOMPARE(boxText(app_->deviceComboBox), QString("Camera 1-2"));
    }

    // --- Exit -------------------------------------------------------------------------------

    void exitRoads_data() {
        QTest::addColumn<QString>("road");
        QTest::addColumn<int>("answer");  // 0 Cancel, 1 Ok
        for (const char* road : {"exit button", "close box", "quit command"}) {
            QTest::addRow("%s, Cancel", road) << road << 0;
            QTest::addRow("%s, Ok", road) << road << 1;
        }
    }

    void exitRoads() {
        QFETCH(QString, road);
        QFETCH(int, answer);
        setUpWorld();
        SimulatedCamera& camera = kernel_->addCamera(cameraSpec("1-2", 0x046d));
        launch();
        QVERIFY(waitForPicture() >= 0);
        alerts_.answers = {answer};
        const std::weak_ptr<platform::SerialQueue> captureQueue = app_->captureQueue;

        if (road == "exit button")
            QTest::mouseClick(app_->lExitButton, Qt::LeftButton);
        else if (road == "close box")
            app_->mMainWindow->close();
        else
            app_->terminate();

        QCOMPARE(alerts_.shown.size(), std::size_t(1));
        QCOMPARE(alerts_.shown[0].message, std::string("Are you sure exiting system?"));
        QCOMPARE(alerts_.shown[0].buttons, (std::vector<std::string>{"Cancel", "Ok"}));
        if (answer == 0) {
            QVERIFY(previewRuns());
            QVERIFY(!app_->isExitSystem());
            QVERIFY(!app_->terminationGranted());
            QVERIFY(app_->mMainWindow->isVisible());
            QVERIFY(waitForPicture() >= 0);
        } else {
            QVERIFY(app_->isExitSystem());
            QVERIFY(app_->terminationGranted());
            QVERIFY(!app_->avCaptureSession);
            // The camera is closed, and no frame reaches the view after the exit: whatever was
            // still on its way has run out of the capture queue and the main thread's events.
            QVERIFY(!camera.isStreaming());
            QCOMPARE(camera.openFileCount(), 0);
            const std::uint64_t offered = app_->captureLayer->framesOffered();
            if (const auto queue = captureQueue.lock()) queue->drain();
            QCoreApplication::sendPostedEvents();
            QCOMPARE(app_->captureLayer->framesOffered(), offered);
            // A later termination request is granted without another question.
            QCOMPARE(app_->applicationShouldTerminate(), AppController::TerminateReply::TerminateNow);
            QCOMPARE(alerts_.shown.size(), std::size_t(1));
        }
    }

    void exitQuestionFollowsTheJobs_data() {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("timed");
        QTest::addColumn<QString>("message");
        QTest::newRow("idle") << false << false << "Are you sure exiting system?";
        QTest::newRow("recording") << true << false << "正在录像中，确定退出系统吗？";
        QTest::newRow("timed series") << false << true << "正在定时拍摄中，确定退出系统吗?";
        QTest::newRow("both") << true << true << "正在录像中，确定退出系统吗？";
    }

    void exitQuestionFollowsTheJobs() {
        QFETCH(bool, recording);
        QFETCH(bool, timed);
        QFETCH(QString, message);
        setUpWorld();
        app_ = std::make_unique<AppController>();
        app_->bVideoRecording = recording;
        app_->bTakePhotoEachTime = timed;
        alerts_.answers = {0};
        QVERIFY(!app_->questExitSystem());
        QCOMPARE(QString::fromStdString(alerts_.shown.at(0).message), message);
    }

    void exitQuestionKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("exits");
        QTest::newRow("Escape cancels") << int(Qt::Key_Escape) << false;
        QTest::newRow("Return chooses Cancel") << int(Qt::Key_Return) << false;
    }

    void exitQuestionKeys() {
        QFETCH(int, key);
        QFETCH(bool, exits);
        setUpWorld();
        app_ = std::make_unique<AppController>();
        setAlertHook(nullptr);  // the real dialog
        // The key goes to the question once it is up; should the key not close it, "Ok" does,
        // so that the test ends and sees the wrong answer.
        QTimer pressKey;
        int pressed = 0;
        QObject::connect(&pressKey, &QTimer::timeout, [&] {
            QWidget* question = QApplication::activeModalWidget();
            if (!question) return;
            if (pressed++ == 0) {
                QTest::keyClick(question, Qt::Key(key));
            } else if (pressed > 10) {
                const QList<QPushButton*> buttons = question->findChildren<QPushButton*>();
                for (QPushButton* button : buttons)
                    if (button->text() == "Ok") button->click();
            }
        });
        pressKey.start(50);
        QCOMPARE(app_->questExitSystem(), exits);
        QCOMPARE(pressed, 1);
    }

    void panelCloseBoxesAskNothing() {
        setUpWorld();
        launch();
        alerts_ = AlertLog{};
        for (QDialog* panel : {app_->mSettingDlg, app_->mAboutDlg}) {
            panel->show();
            QVERIFY(!app_->windowShouldClose(panel));
            QVERIFY(!panel->isVisible());
        }
        QVERIFY(alerts_.shown.empty());
    }

    // A termination signal ends the program the orderly way whatever panel or alert is open:
    // every modal session ends and the event loop returns (the child sends itself SIGTERM in
    // that state; a child still running after 20 s hangs).
    void exitSignalEndsEveryModalSession_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("main window only") << "main";
        QTest::newRow("preview in full screen") << "full-screen";
        QTest::newRow("settings panel open") << "settings";
        QTest::newRow("settings after a refused Apply") << "settings-refused";
        QTest::newRow("camera-adjust panel open") << "adjust";
        QTest::newRow("About panel open") << "about";
        QTest::newRow("an alert open") << "alert";
        QTest::newRow("the exit question open") << "exit-question";
    }
    void exitSignalEndsEveryModalSession() {
        QFETCH(QString, state);
        // Started by exec, not QProcess: under the thread sanitizer a fork of this threaded test
        // would forbid it any new thread.
        testsupport::SpawnedChild child({LUMETRA_SIGNAL_CHILD, state.toStdString()});
        QVERIFY(child.started());
        const bool finished = child.waitForFinished(20000);
        if (!finished) {
            ::kill(child.pid(), SIGKILL);
            child.waitForFinished(5000);
        }
        const QByteArray output = QByteArray::fromStdString(child.everything());
        QVERIFY2(finished, output.constData());
        QVERIFY2(output.contains("ready"), output.constData());
        QVERIFY2(child.exitedNormally(), output.constData());
        QCOMPARE(child.exitCode(), 0);
        // The orderly stop ran once, the program was let go, and no dialog was left running.
        QVERIFY2(output.contains("exited 0 stopped=1 granted=1 modal=0 stops=1"), output.constData());
    }

    // Ending the program never waits for a thumbnail: SIGTERM while the column's worker is busy
    // with a file that takes it minutes ends the program the orderly way at once, and the worker
    // with it; so does a SIGKILL, which the worker outlives no more than the program.
    void exitNeverWaitsForAThumbnailWorker_data() {
        QTest::addColumn<QString>("signal");
        QTest::newRow("SIGTERM") << "SIGTERM";
        QTest::newRow("SIGKILL") << "SIGKILL";
    }
    void exitNeverWaitsForAThumbnailWorker() {
        QFETCH(QString, signal);
        const bool terminate = signal == "SIGTERM";
        testsupport::SpawnedChild child({LUMETRA_SIGNAL_CHILD, terminate ? "thumbnail-busy" : "thumbnail-busy-wait"});
        QVERIFY(child.started());
        const std::optional<std::string> worker = child.waitForLine("worker ", 60000);
        QVERIFY(worker);
        const pid_t pid = static_cast<pid_t>(std::stol(*worker));
        if (!terminate) QCOMPARE(::kill(child.pid(), SIGKILL), 0);
        // The decode would take minutes: 20 s is for a loaded machine to end the program.
        const bool finished = child.waitForFinished(20000);
        if (!finished) ::kill(child.pid(), SIGKILL);
        const bool workerGone = testsupport::processEnds(pid, 20000);
        const QByteArray output = QByteArray::fromStdString(child.everything());
        QVERIFY2(finished, output.constData());
        QVERIFY2(workerGone, "the worker outlived the program");
        if (terminate) {
            QVERIFY2(child.exitedNormally(), output.constData());
            QVERIFY2(output.contains("exited 0 stopped=1 granted=1 modal=0 stops=1"), output.constData());
        }
    }

    // Each real alert is a child of the window it belongs to: the main window, or the panel
    // the user works in (also when the alert comes from elsewhere while the panel is open).
    void alertBelongsToItsWindow_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("exit question over the main window") << "main";
        QTest::newRow("refused Apply over the settings panel") << "settings";
        QTest::newRow("a warning over the camera-adjust panel") << "adjust";
        QTest::newRow("a warning over the About panel") << "about";
    }
    void alertBelongsToItsWindow() {
        QFETCH(QString, state);
        setUpWorld();
        kernel_->addCamera(cameraSpec("1-2", 0x046d));
        launch();
        QVERIFY(previewRuns());
        setAlertHook(nullptr);  // the real message box
        QWidget* owner = nullptr;
        QWidget* parent = nullptr;
        QWindow* transient = nullptr;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            answer.stop();
            parent = box->parentWidget();
            transient = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
            box->buttons().front()->click();
        });
        answer.start(10);
        if (state == "main") {
            owner = app_->mMainWindow;
            app_->questExitSystem();
        } else if (state == "settings") {
            owner = app_->mSettingDlg;
            app_->setSetting(nullptr);
            QTRY_COMPARE(QApplication::activeWindow(), owner);
            app_->shotsForMinuteTextField->setText("99");
            app_->applySetting(nullptr);
        } else if (state == "adjust") {
            owner = app_->adjustPanel;
            app_->setAdjustCaerma(nullptr);
            QTRY_COMPARE(QApplication::activeWindow(), owner);
            app_->mySystemWarning("a warning");
        } else {
            owner = app_->mAboutDlg;
            QTimer::singleShot(0, [&] {
                app_->mySystemWarning("a warning");
                app_->sureAboutOk(nullptr);
            });
            app_->about(nullptr);
        }
        QTRY_VERIFY(!answer.isActive());
        QCOMPARE(parent, owner);
        QVERIFY(transient && transient == owner->windowHandle());
        app_->cancelSetting(nullptr);
        if (app_->adjustPanel) app_->adjustPanel->hide();
    }

    // --- Alerts from other threads ----------------------------------------------------------

    void warningFromAnotherThreadDoesNotWait() {
        setUpWorld();
        app_ = std::make_unique<AppController>();
        std::unique_ptr<QThread> worker(QThread::create([this] { app_->mySystemWarning("Failure on a worker"); }));
        worker->start();
        QVERIFY(worker->wait(2000));
        QVERIFY(alerts_.shown.empty());
        QTRY_COMPARE(alerts_.shown.size(), std::size_t(1));
        QCOMPARE(alerts_.shown[0].message, std::string("Failure on a worker"));
    }

    // --- Preview view -----------------------------------------------------------------------

    void zeroSizeViewDrawsNothing() {
        CaptureLayer layer;
        std::vector<std::uint8_t> pixels(64 * 16 * 4, 0x80);
        auto owner = std::make_shared<std::vector<std::uint8_t>>(pixels);
        layer.offerFrame(PreviewFrame{owner, owner->data(), 64, 16, 64 * 4});
        for (const QSize size : {QSize(0, 100), QSize(100, 0), QSize(0, 0)}) {
            layer.resize(size);
            QImage target(100, 100, QImage::Format_RGB32);
            layer.render(&target);
            QVERIFY(layer.lastPictureRect().isEmpty());
        }
        layer.resize(80, 40);
        QImage target(80, 40, QImage::Format_RGB32);
        layer.render(&target);
        QCOMPARE(layer.lastPictureRect(), QRectF(0, 10, 80, 20));
    }

    void slowPaintKeepsOnlyTheNewestFrame() {
        CaptureLayer layer;
        layer.resize(64, 16);
        layer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&layer));
        std::vector<std::weak_ptr<std::vector<std::uint8_t>>> released;
        for (int i = 0; i < 5; ++i) {
            auto owner = std::make_shared<std::vector<std::uint8_t>>(64 * 16 * 4, std::uint8_t(i));
            released.push_back(owner);
            layer.offerFrame(PreviewFrame{owner, owner->data(), 64, 16, 64 * 4});
        }
        // Frames replaced before a paint are let go at once; the newest is held, not copied.
        for (int i = 0; i < 4; ++i) QVERIFY(released[std::size_t(i)].expired());
        QCOMPARE(layer.newestFrame().bgra, released[4].lock()->data());
        QTRY_COMPARE(layer.framesPainted(), std::uint64_t(1));
        QCOMPARE(layer.framesOffered(), std::uint64_t(5));
    }

    void paintUsesTheCapturesScaledPictureOnlyWhenItFits() {
        // A 160 x 40 frame in an 80 x 40 view is drawn at 80 x 20, ten rows down.
        CaptureLayer layer;
        layer.resize(80, 40);
        auto owner = std::make_shared<std::vector<std::uint8_t>>(160 * 40 * 4 + 80 * 20 * 4);
        std::uint8_t* full = owner->data();
        std::uint8_t* scaled = full + 160 * 40 * 4;
        for (int i = 0; i < 160 * 40; ++i) std::memcpy(full + i * 4, "\x00\x00\xff\xff", 4);    // red
        for (int i = 0; i < 80 * 20; ++i) std::memcpy(scaled + i * 4, "\x00\xff\x00\xff", 4);  // green
        // A frame made for the preview alone has no full picture; one whose size no longer
        // fits the view is stretched until the next frame comes at the new size.
        const auto paint = [&](int scaledWidth, int scaledHeight, bool previewOnly) {
            layer.offerFrame(PreviewFrame{owner, previewOnly ? nullptr : full, 160, 40, previewOnly ? 0 : 160 * 4,
                                          scaled, scaledWidth, scaledHeight, scaledWidth * 4});
            QImage target(80, 40, QImage::Format_RGB32);
            target.fill(Qt::white);
            layer.render(&target);
            return target;
        };
        const struct {
            int scaledWidth, scaledHeight;
            bool previewOnly;
            QRgb picture;
        } cases[] = {{80, 20, true, qRgb(0, 255, 0)},
                     {40, 10, true, qRgb(0, 255, 0)},
                     {80, 20, false, qRgb(0, 255, 0)},
                     {40, 10, false, qRgb(255, 0, 0)},
                     {0, 0, false, qRgb(255, 0, 0)}};
        for (const auto& c : cases) {
            const QImage shown = paint(c.scaledWidth, c.scaledHeight, c.previewOnly);
            for (const QPoint p : {QPoint(0, 10), QPoint(40, 20), QPoint(79, 29)}) QCOMPARE(shown.pixel(p), c.picture);
            // The bars are black, with nothing left of what was there before.
            for (const QPoint p : {QPoint(0, 0), QPoint(40, 9), QPoint(79, 30), QPoint(40, 39)})
                QCOMPARE(shown.pixel(p), qRgb(0, 0, 0));
            // The capture is asked for the picture at the size it is drawn.
            QCOMPARE(layer.previewSize()->width(), 80);
            QCOMPARE(layer.previewSize()->height(), 20);
        }
        // Drawn at the frame's own size or larger, no scaled picture is asked for.
        layer.resize(320, 80);
        QImage wide(320, 80, QImage::Format_RGB32);
        layer.render(&wide);
        QCOMPARE(layer.previewSize()->width(), 0);
        QCOMPARE(wide.pixel(160, 40), qRgb(255, 0, 0));
    }

    void viewHoldsNoWholeFrameItDoesNotDraw() {
        // A 160 x 40 frame in an 80 x 40 view is drawn at 80 x 20. A frame that carries the
        // whole picture (a job wanted it) beside the picture scaled to the size drawn is kept by
        // the view as a copy of the scaled picture: the whole frame is let go once its other
        // holders let go, and the view paints the frame, also again without a new one. Where
        // the whole picture is what a paint draws, the view holds the frame itself.
        const struct {
            const char* name;
            int scaledWidth, scaledHeight;
            bool released;
            QRgb picture;
        } cases[] = {{"scaled to the size drawn", 80, 20, true, qRgb(0, 255, 0)},
                     {"scaled to another size", 40, 10, false, qRgb(255, 0, 0)},
                     {"not scaled", 0, 0, false, qRgb(255, 0, 0)}};
        for (const auto& c : cases) {
            CaptureLayer layer;
            layer.resize(80, 40);
            const auto frame = [](int scaledWidth, int scaledHeight) {
                auto owner = std::make_shared<std::vector<std::uint8_t>>(160 * 40 * 4 + 80 * 20 * 4);
                std::uint8_t* full = owner->data();
                std::uint8_t* scaled = full + 160 * 40 * 4;
                for (int i = 0; i < 160 * 40; ++i) std::memcpy(full + i * 4, "\x00\x00\xff\xff", 4);    // red
                for (int i = 0; i < 80 * 20; ++i) std::memcpy(scaled + i * 4, "\x00\xff\x00\xff", 4);  // green
                return std::pair{owner, PreviewFrame{owner, full, 160, 40, 160 * 4, scaledWidth > 0 ? scaled : nullptr,
                                                     scaledWidth, scaledHeight, scaledWidth * 4}};
            };
            const auto render = [&] {
                QImage shown(80, 40, QImage::Format_RGB32);
                shown.fill(Qt::white);
                layer.render(&shown);
                return shown;
            };
            // A first frame and paint: the view asks for its size.
            layer.offerFrame(frame(0, 0).second);
            render();
            QCOMPARE(layer.previewSize()->width(), 80);

            auto [owner, offered] = frame(c.scaledWidth, c.scaledHeight);
            const std::weak_ptr<std::vector<std::uint8_t>> whole = owner;
            layer.offerFrame(offered);
            offered = {};
            owner.reset();
            QVERIFY2(whole.expired() == c.released, c.name);
            for (int paint = 0; paint < 2; ++paint) {
                const QImage shown = render();
                QVERIFY2(shown.pixel(40, 20) == c.picture, c.name);
                QVERIFY2(shown.pixel(40, 5) == qRgb(0, 0, 0), c.name);
            }
            QVERIFY2(whole.expired() == c.released, c.name);
        }
    }

    void picturesFittedBetweenPixelsLeaveNoPixelUnpainted() {
        // Fits that end between two pixels, with bars above and below or beside: every pixel
        // is either the picture's or a bar's black, whether the view draws the frame itself or
        // the capture's picture scaled to the size it asks for.
        const struct {
            int frameWidth, frameHeight, viewWidth, viewHeight;
        } cases[] = {{160, 40, 81, 41}, {160, 40, 83, 27}, {40, 40, 81, 40}, {64, 48, 77, 61}, {64, 36, 64, 37}};
        for (const auto& c : cases) {
            const QString name = QString("%1x%2 in %3x%4").arg(c.frameWidth).arg(c.frameHeight).arg(c.viewWidth).arg(c.viewHeight);
            CaptureLayer layer;
            layer.resize(c.viewWidth, c.viewHeight);
            const std::size_t fullBytes = std::size_t(c.frameWidth) * c.frameHeight * 4;
            auto owner = std::make_shared<std::vector<std::uint8_t>>(fullBytes * 2);
            for (std::size_t i = 0; i < owner->size(); i += 4) std::memcpy(owner->data() + i, "\x00\xff\x00\xff", 4);
            const auto render = [&](int scaledWidth, int scaledHeight) {
                layer.offerFrame(PreviewFrame{owner, owner->data(), c.frameWidth, c.frameHeight, c.frameWidth * 4,
                                              scaledWidth > 0 ? owner->data() + fullBytes : nullptr, scaledWidth,
                                              scaledHeight, scaledWidth * 4});
                QImage shown(c.viewWidth, c.viewHeight, QImage::Format_RGB32);
                shown.fill(Qt::white);
                layer.render(&shown);
                return shown;
            };
            render(0, 0);
            const int askedWidth = layer.previewSize()->width(), askedHeight = layer.previewSize()->height();
            const std::uint64_t prescaledBefore = layer.framesPaintedPrescaled();
            for (const QImage& shown : {render(0, 0), render(askedWidth, askedHeight)}) {
                int green = 0, black = 0;
                for (int y = 0; y < c.viewHeight; ++y)
                    for (int x = 0; x < c.viewWidth; ++x) {
                        const QRgb p = shown.pixel(x, y);
                        QVERIFY2(p == qRgb(0, 255, 0) || p == qRgb(0, 0, 0),
                                 qPrintable(name + QString(": pixel %1,%2 is %3").arg(x).arg(y).arg(p, 8, 16)));
                        (p == qRgb(0, 0, 0) ? black : green) += 1;
                    }
                QVERIFY2(black > 0 && green > 0, qPrintable(name));
            }
            QCOMPARE(layer.framesPaintedPrescaled(), prescaledBefore + (askedWidth > 0 ? 1 : 0));
        }
    }

    void turnedLayerTurnsTheScaledPictureToo() {
        // Left half red and right half blue, in the frame and in its scaled copy alike; a turn by
        // 180 degrees must show blue on the left whichever of the two is drawn.
        CaptureLayer layer;
        layer.resize(80, 40);
        layer.installPreviewLayer();
        layer.previewLayer()->a = -1;
        layer.previewLayer()->d = -1;
        auto owner = std::make_shared<std::vector<std::uint8_t>>(160 * 40 * 4 + 80 * 20 * 4);
        std::uint8_t* full = owner->data();
        std::uint8_t* scaled = full + 160 * 40 * 4;
        const auto halves = [](std::uint8_t* pixels, int width, int height) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    std::memcpy(pixels + (y * width + x) * 4, x < width / 2 ? "\x00\x00\xff\xff" : "\xff\x00\x00\xff", 4);
        };
        halves(full, 160, 40);
        halves(scaled, 80, 20);
        for (const int scaledWidth : {80, 40}) {
            layer.offerFrame(PreviewFrame{owner, full, 160, 40, 160 * 4, scaled, scaledWidth, 20, scaledWidth * 4});
            QImage shown(80, 40, QImage::Format_RGB32);
            layer.render(&shown);
            QCOMPARE(shown.pixel(10, 20), qRgb(0, 0, 255));
            QCOMPARE(shown.pixel(70, 20), qRgb(255, 0, 0));
        }
        QCOMPARE(layer.framesPaintedPrescaled(), std::uint64_t(1));
    }

    void previewFramesComeScaledToThePane() {
        setUpWorld();
        kernel_->addCamera(cameraSpec("1-2", 0x046d));  // 640 x 480
        launch();
        QVERIFY(previewRuns());
        // A small window: the picture is smaller than the frames, which arrive scaled to it.
        app_->mMainWindow->resize(600, 400);
        QTRY_VERIFY(app_->captureLayer->framesPaintedPrescaled() > 2);
        const PreviewFrame small = app_->captureLayer->newestFrame();
        QVERIFY(small.scaledBgra);
        QCOMPARE(small.scaledWidth, app_->captureLayer->previewSize()->width());
        QVERIFY(std::abs(small.scaledWidth - qRound(app_->captureLayer->lastPictureRect().width())) <= 1);
        QVERIFY(small.scaledWidth < 640);
        // A large one: the picture is drawn from the frames themselves.
        app_->mMainWindow->resize(1800, 1200);
        QTRY_COMPARE(app_->captureLayer->previewSize()->width(), 0);
        const std::uint64_t painted = app_->captureLayer->framesPainted();
        QTRY_VERIFY(app_->captureLayer->framesPainted() > painted + 3);
        QVERIFY(!app_->captureLayer->newestFrame().scaledBgra);
        QVERIFY(waitForPicture() >= 0);
    }

    void dividerDoubleClickFoldsAndUnfolds() {
        setUpWorld();
        launch();
        QSplitter* split = app_->mVSplitView;
        split->setSizes({230, 700});
        QTRY_COMPARE(split->sizes().value(0), 230);
        QVERIFY(app_->splitViewShouldCollapseSubview(split, split->widget(0), 0));
        split->setSizes({0, 930});
        QCOMPARE(app_->_lastSplitViewSubViewLeftWidth, 230.0);
        QVERIFY(!app_->splitViewShouldCollapseSubview(split, split->widget(0), 0));
        QCOMPARE(split->sizes().value(0), 230);
        // Only the left pane of the main split view folds.
        QVERIFY(!app_->splitViewShouldCollapseSubview(split, split->widget(1), 0));
        QSplitter other;
        QVERIFY(!app_->splitViewShouldCollapseSubview(&other, split->widget(0), 0));
        QVERIFY(!app_->splitViewCanCollapseSubview(split, split->widget(1)));
    }

    // --- A recording on a slow disk ---------------------------------------------------------

    // The movie writer pushes what it wrote to the disk now and then; such a flush waits for
    // the disk on a thread of its own while the recording goes on encoding the camera's
    // pictures, and the movie is whole once the disk has caught up.
    void recordingGoesOnWhileAFlushWaitsForTheDisk() {
        setUpWorld();
        kernel_->addCamera(cameraSpec("1-2", 0x046d));
        launch();
        QVERIFY(previewRuns());
        app_->viewSettingParam->setMovieSavingSizeLimit(500);
        HeldFlushes held;
        app_->takeVideoRecording(app_->buttonVideoRecording);
        QVERIFY(app_->bVideoRecording);
        const MovieCapturer& writer = *app_->movieRecorder;
        // The movie's header asks for the first flush, before any picture is encoded.
        QVERIFY2(waitWithoutEvents([] { return HeldFlushes::waiting() > 0; },
                                   [&] { return writer.statistics().encoded >= 150; }),
                 "150 pictures were encoded and no flush to the disk was asked for");
        const std::vector<std::string> flushers = HeldFlushes::threads();
        QVERIFY2(flushers == std::vector<std::string>{"movie-sync"},
                 qPrintable(QString("the flush waits for the disk on the thread \"%1\", not on a thread of its own")
                                .arg(QString::fromStdString(flushers.empty() ? "" : flushers.front()))));
        // The pictures offered meanwhile are encoded: the recording thread offers one per
        // thirtieth of a second and the writer keeps up with it, unless it waits for the disk.
        const MovieCapturer::Statistics before = writer.statistics();
        QVERIFY2(waitWithoutEvents([&] { return writer.statistics().encoded >= before.encoded + 60; },
                                   [&] { return writer.statistics().offered >= before.offered + 300; }),
                 qPrintable(QString("%1 of %2 pictures offered were encoded while the flush waited")
                                .arg(writer.statistics().encoded - before.encoded)
                                .arg(writer.statistics().offered - before.offered)));
        QCOMPARE(HeldFlushes::threads(), std::vector<std::string>{"movie-sync"});

        held.release();
        app_->takeVideoRecording(app_->buttonVideoRecording);
        QVERIFY(!app_->bVideoRecording);
        QCOMPARE(filesBelow(world_.saving, {".mov", ".mp4"}).size(), std::size_t(1));
        QVERIFY(alerts_.shown.empty());
    }

    // --- The way to the main thread ---------------------------------------------------------

    // Tasks queued from another thread run on the main thread in the order they were queued,
    // not before the event loop runs; one whose context object is gone by then is dropped.
    void queuedTasksRunOnTheMainThreadInOrderAndGoWithTheirContext() {
        auto kept = std::make_unique<QObject>();
        auto gone = std::make_unique<QObject>();
        std::vector<int> ran;
        bool offMainThread = false;
        const auto note = [&](int step) {
            if (QThread::currentThread() != qApp->thread()) offMainThread = true;
            ran.push_back(step);
        };
        std::thread worker([&] {
            platform::queueOnMainThread(kept.get(), [&] { note(0); });
            platform::queueOnMainThread(gone.get(), [&] { note(-1); });
            platform::queueOnMainThread(kept.get(), [&] { note(1); });
        });
        worker.join();
        QVERIFY(ran.empty());
        gone.reset();
        platform::queueOnMainThread(kept.get(), [&] { note(2); });
        QTRY_COMPARE(ran.size(), std::size_t(3));
        QCOMPARE(ran, (std::vector<int>{0, 1, 2}));
        QVERIFY(!offMainThread);
    }
};

int main(int argc, char** argv) { return testsupport::runQtTests<AppControllerTest>(argc, argv); }

#include "app_tests.moc"
