// A world for tests of the application controller: a temporary bundle with its config.plist,
// a saving folder, a memory user-defaults store, the simulated kernel with its cameras, and an
// alert seam that records every alert and answers it from a queue; and the saved files read
// back.
#pragma once

#include "app/Alert.h"
#include "app/AppController.h"
#include "app/CaptureLayer.h"
#include "app/MainViewer.h"
#include "platform/capture/UsbIdentity.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/imaging/Jpeg.h"
#include "platform/sim/SimulatedKernel.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace apptest {

using platform::sim::CameraSpec;
using platform::sim::SimFormat;
using platform::sim::SimulatedCamera;
using platform::sim::SimulatedKernel;

constexpr std::uint32_t kNoCamera = 0xFFFFFFFFu;
inline const std::string kNoCameraText = "Error,No Camera is Detected";

inline CameraSpec cameraSpec(const std::string& devpath, std::uint16_t vid, std::vector<SimFormat> formats = {}) {
    CameraSpec spec;
    spec.name = "Camera " + devpath;
    spec.devpath = devpath;
    spec.vid = vid;
    spec.formats = formats.empty() ? std::vector<SimFormat>{SimFormat::yuyv({{640, 480}, {1280, 720}})} : formats;
    return spec;
}

inline std::uint32_t locationOf(const SimulatedCamera& camera) {
    return platform::usbLocationID(camera.spec().busnum, camera.spec().devpath, camera.spec().vid);
}

// Every regular file below a folder, at any depth, whose extension (".jpg") is one of the given.
inline std::vector<std::string> filesBelow(const std::string& folder, const std::vector<std::string>& extensions) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string extension = it->path().extension().string();
        if (it->is_regular_file() && std::find(extensions.begin(), extensions.end(), extension) != extensions.end())
            found.push_back(it->path().string());
    }
    return found;
}

// The frame number drawn into a saved photo, and its size when asked; -1 when the file is no
// sound JPEG of the test picture.
inline int frameNumberOfPhoto(const std::string& path, int* width = nullptr, int* height = nullptr) {
    const std::optional<std::string> bytes = platform::readWholeFile(path, 64 << 20);
    if (!bytes) return -1;
    const std::optional<platform::BgraImage> image = platform::decodeJpeg(*bytes);
    if (!image) return -1;
    if (width) *width = image->width;
    if (height) *height = image->height;
    return platform::sim::readFrameNumber(image->bytes.data(), image->width, image->height, image->stride);
}

// The alerts the application showed; each is answered with the queued answer (or 0) after the
// queued action, which runs while the alert waits.
struct AlertLog {
    std::vector<AlertRequest> shown;
    std::vector<int> answers;
    std::function<void()> whileWaiting;

    int answer(const AlertRequest& request) {
        shown.push_back(request);
        if (whileWaiting) std::exchange(whileWaiting, nullptr)();
        if (answers.empty()) return 0;
        const int chosen = answers.front();
        answers.erase(answers.begin());
        return chosen;
    }
};

class World {
public:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SimulatedKernel> kernel;
    std::unique_ptr<AppController> app;
    AlertLog alerts;
    std::string root;
    std::string saving;
    std::string tmp;  // $TMPDIR while the world lives
    std::optional<std::string> savedTmpdir;

    // A bundle whose config.plist prefers the given vendors and saves into a temporary folder,
    // plus any further config keys; an empty user-defaults store holding the given values.
    // Returns false (after a failed QVERIFY) when the folders cannot be made.
    bool setUp(const std::string& venderList = "1b3f;05a3", platform::PlistDictionary defaults = {},
               platform::PlistDictionary extraConfig = {}) {
        dir = std::make_unique<QTemporaryDir>();
        root = dir->path().toStdString();
        saving = root + "/saving";
        tmp = root + "/tmp";
        if (!platform::makeFolders(saving) || !platform::makeFolders(root + "/Bundle.app/Contents/Resources") ||
            !platform::makeFolders(tmp))
            return false;
        // The simulated kernel keeps its folder in the temporary folder of the test run, not
        // in the test's own, whose leftovers the tests look for.
        kernel = std::make_unique<SimulatedKernel>();
        // The system's temporary folder is the test's own: a start rescues leftover movies from
        // there, and must never take those of another program or test run.
        if (!savedTmpdir) savedTmpdir = qEnvironmentVariable("TMPDIR", QString()).toStdString();
        qputenv("TMPDIR", QByteArray::fromStdString(tmp));
        platform::PlistDictionary config{{"resourcespath", saving}, {"venderidlist", venderList}};
        for (auto& [key, value] : extraConfig) config[key] = value;
        if (!platform::writePlistDictionaryAtomically(root + "/Bundle.app/Contents/Resources/config.plist", config))
            return false;
        platform::setBundlePath(root + "/Bundle.app");
        platform::setStandardUserDefaults(std::make_unique<platform::MemoryUserDefaults>(std::move(defaults)));
        kernel->install();
        alerts = AlertLog{};
        setAlertHook([this](const AlertRequest& request) { return alerts.answer(request); });
        return true;
    }

    // Builds the controller and its windows and lets the launch choose a camera.
    void launch(int width = 1000, int height = 600) {
        app = std::make_unique<AppController>();
        app->loadInterface();
        app->mMainWindow->resize(width, height);
        app->mMainWindow->show();
        app->applicationDidFinishLaunching();
    }

    bool previewRuns() const { return app && app->avCaptureSession && app->avCaptureSession->isRunning(); }

    // Waits until the preview shows frames and answers the frame number of the newest one
    // (-2 when no frame came within five seconds).
    int waitForPicture() {
        const std::uint64_t before = app->captureLayer->framesPainted();
        if (!QTest::qWaitFor([&] { return app->captureLayer->framesPainted() > before + 2; }, 5000)) return -2;
        return newestFrameNumber();
    }

    // The frame number of the newest frame the preview got (-1 when none can be read).
    int newestFrameNumber() {
        const PreviewFrame frame = app->captureLayer->newestFrame();
        if (!frame.bgra && frame.scaledBgra) {
            // Made for the preview alone: the band is read from its picture brought back to
            // the frame's size, where the band has the height it was drawn with.
            const QImage back = QImage(frame.scaledBgra, frame.scaledWidth, frame.scaledHeight,
                                       frame.scaledBytesPerRow, QImage::Format_RGB32)
                                    .scaled(frame.width, frame.height);
            return platform::sim::readFrameNumber(back.constBits(), back.width(), back.height(),
                                                  int(back.bytesPerLine()));
        }
        return platform::sim::readFrameNumber(frame.bgra, frame.width, frame.height, frame.bytesPerRow);
    }

    void tearDown() {
        app.reset();
        kernel.reset();
        setAlertHook(nullptr);
        platform::setBundlePath("");
        if (savedTmpdir) {
            if (savedTmpdir->empty()) qunsetenv("TMPDIR");
            else qputenv("TMPDIR", QByteArray::fromStdString(*savedTmpdir));
            savedTmpdir.reset();
        }
        dir.reset();
    }
};

}  // namespace apptest
