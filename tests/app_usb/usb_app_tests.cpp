// The USB camera control inside the application: the binding at a capture start fills the
// camera-adjust panel and the resolution box and starts the snapshot-button reader; the panel's
// sliders, fields and buttons reach the simulated camera's controls; the button saves a photo;
// the exit lets everything go.
#include "AppTestWorld.h"
#include "tests/support/QtTestMain.h"
#include "app/CameraAdjustPanel.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/System.h"
#include "platform/imaging/Jpeg.h"
#include "usbcamera/UVCCameraControl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <linux/videodev2.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using namespace apptest;
namespace fs = std::filesystem;
using Control = UVCCameraAdjustPanel::Control;
using Button = UVCCameraAdjustPanel::Button;

Q_DECLARE_METATYPE(Control)
Q_DECLARE_METATYPE(std::vector<SimFormat>)

namespace {

std::atomic<double> gNow{1.7e12};  // the wall clock, pinned
// How far the monotonic clock runs ahead of the real one: a button press is made to come well
// after its reader started.
std::atomic<double> gMonotonicAhead{0};

struct ControlValue {
    std::uint32_t id;
    std::int32_t minimum, maximum, value;
};

// A camera whose five picture controls stand at known places of their ranges.
CameraSpec controlledCamera(const std::string& devpath, std::uint16_t vid, const std::vector<ControlValue>& values,
                            std::vector<SimFormat> formats = {}) {
    CameraSpec spec = cameraSpec(devpath, vid, std::move(formats));
    for (const ControlValue& v : values)
        spec.controls.push_back({v.id, "control", v.minimum, v.maximum, 1, v.value, v.value});
    return spec;
}

// Brightness 128 of 0..255, contrast 25 of 0..100, hue 0 of -180..180, saturation 150 of
// 0..200, sharpness 10 of 0..10.
const std::vector<ControlValue> kFirstControls = {
    {V4L2_CID_BRIGHTNESS, 0, 255, 128}, {V4L2_CID_CONTRAST, 0, 100, 25}, {V4L2_CID_HUE, -180, 180, 0},
    {V4L2_CID_SATURATION, 0, 200, 150}, {V4L2_CID_SHARPNESS, 0, 10, 10}};
// The same ranges at other places.
const std::vector<ControlValue> kSecondControls = {
    {V4L2_CID_BRIGHTNESS, 0, 255, 0},  {V4L2_CID_CONTRAST, 0, 100, 100}, {V4L2_CID_HUE, -180, 180, 90},
    {V4L2_CID_SATURATION, 0, 200, 50}, {V4L2_CID_SHARPNESS, 0, 10, 5}};

struct PanelRow {
    Control control;
    std::uint32_t id;
};
const PanelRow kPanelRows[] = {{Control::Brightness, V4L2_CID_BRIGHTNESS},
                               {Control::Contrast, V4L2_CID_CONTRAST},
                               {Control::Hub, V4L2_CID_HUE},
                               {Control::Saturation, V4L2_CID_SATURATION},
                               {Control::Sharpness, V4L2_CID_SHARPNESS}};

// The 0-to-1 place of a control's value in its range.
float placeOf(const std::vector<ControlValue>& values, std::uint32_t id) {
    for (const ControlValue& v : values)
        if (v.id == id) return float(v.value - v.minimum) / float(v.maximum - v.minimum);
    return 0.0f;
}

std::int32_t valueOf(const std::vector<ControlValue>& values, std::uint32_t id) {
    for (const ControlValue& v : values)
        if (v.id == id) return v.value;
    return 0;
}

// Every photo below a folder.
std::vector<std::string> photosBelow(const std::string& folder) { return filesBelow(folder, {".jpg"}); }

}  // namespace

class UsbAppTest : public QObject {
    Q_OBJECT

private:
    World world_;
    std::unique_ptr<AppController>& app_ = world_.app;
    AlertLog& alerts_ = world_.alerts;
    platform::WallClock previousClock_;
    platform::MonotonicClock previousMonotonicClock_;
    std::array<UVCControlEntry, kUVCControlCount> savedTable_{};

    SimulatedCamera& addCamera(CameraSpec spec) { return world_.kernel->addCamera(std::move(spec)); }

    void launch() {
        world_.launch();
        QVERIFY(world_.previewRuns());
        QVERIFY(alerts_.shown.empty());
    }

    CameraAdjustPanel& panel() { return *app_->cameraAdjustPanel(); }
    float fieldValue(Control control) { return float(panel().field(control)->value()); }
    std::string singleShots() const { return world_.saving + "/Norvique Lumetra/Single Shots"; }

    // Slider and field both show value (the slider to its step of 1/1000, the field to its
    // three decimals).
    void verifyShown(Control control, float value) {
        QVERIFY2(std::abs(panel().sliderValue(control) - value) < 0.0006f,
                 qPrintable(QString("slider %1 shows %2, not %3")
                                .arg(int(control))
                                .arg(panel().sliderValue(control))
                                .arg(value)));
        QVERIFY2(std::abs(fieldValue(control) - value) < 0.0006f,
                 qPrintable(QString("field %1 shows %2, not %3").arg(int(control)).arg(fieldValue(control)).arg(value)));
    }

    void verifyCameraHolds(const SimulatedCamera& camera, const std::vector<ControlValue>& values) {
        for (const ControlValue& v : values) QCOMPARE(camera.controlValue(v.id), std::optional<std::int32_t>(v.value));
    }

    void verifyPanelShows(const std::vector<ControlValue>& values) {
        for (const PanelRow& row : kPanelRows) verifyShown(row.control, placeOf(values, row.id));
    }

    // A press and a release of the camera's button, well after its reader started.
    void clickSnapshotButton(SimulatedCamera& camera) {
        gMonotonicAhead = gMonotonicAhead + 1000.0;
        camera.pressButton();
        camera.releaseButton();
    }

    // Waits for a photo in the single-shot folder that is not among those before; its path
    // (a photo appears under its name only once it is written whole).
    std::string waitForPhoto(const std::vector<std::string>& before) {
        std::string added;
        const bool appeared = QTest::qWaitFor(
            [&] {
                for (const std::string& path : photosBelow(singleShots()))
                    if (std::find(before.begin(), before.end(), path) == before.end()) added = path;
                return !added.empty();
            },
            5000);
        return appeared ? added : std::string();
    }

    QStringList resolutionBoxItems() const {
        QStringList items;
        for (int i = 0; i < app_->resolutionComboBox->count(); ++i) items << app_->resolutionComboBox->itemText(i);
        return items;
    }

private slots:
    void init() {
        savedTable_ = UVCCameraControl::controlTable();
        QVERIFY(world_.setUp());
        previousClock_ = platform::setWallClock([] { return gNow.load(); });
        previousMonotonicClock_ = platform::setMonotonicClock([] {
            const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
            return std::chrono::duration<double, std::milli>(sinceBoot).count() + gMonotonicAhead.load();
        });
    }

    void cleanup() {
        world_.tearDown();
        platform::setWallClock(previousClock_);
        platform::setMonotonicClock(previousMonotonicClock_);
        UVCCameraControl::controlTable() = savedTable_;
    }

    // --- The binding at launch --------------------------------------------------------------

    void launchReadsTheCameraIntoThePanel() {
        SimulatedCamera& camera = addCamera(controlledCamera("1-2", 0x046d, kFirstControls));
        launch();
        verifyPanelShows(kFirstControls);
        QVERIFY(std::abs(app_->cameraControl->brightness() - 128.0f / 255.0f) < 1e-6f);
        // The reader holds the button's input device; reading changed nothing on the camera.
        QCOMPARE(camera.openInputFileCount(), 1);
        verifyCameraHolds(camera, kFirstControls);
        QCOMPARE(panel().label(Control::Hub)->text(), QString("Hub:"));
        QCOMPARE(panel().button(Button::SetDefault)->text(), QString("Set Default"));
    }

    void cameraWithoutControlsShowsZero() {
        // Every control request fails: the panel shows 0 and the preview runs all the same.
        addCamera(controlledCamera("1-2", 0x046d, {}));
        launch();
        for (const PanelRow& row : kPanelRows) verifyShown(row.control, 0.0f);
        QVERIFY(world_.waitForPicture() >= 0);
    }

    // --- Sliders and fields ----------------------------------------------------------------

    void userChangeReachesTheCamera_data() {
        QTest::addColumn<Control>("control");
        QTest::addColumn<QString>("how");
        QTest::addColumn<double>("typed");
        QTest::addColumn<uint>("id");
        QTest::addColumn<int>("deviceValue");
        QTest::addColumn<double>("shown");
        QTest::addRow("hue slider to its end") << Control::Hub << "slider max" << 0.0 << uint(V4L2_CID_HUE) << 180 << 1.0;
        QTest::addRow("hue slider to its start") << Control::Hub << "slider min" << 0.0 << uint(V4L2_CID_HUE) << -180
                                                 << 0.0;
        QTest::addRow("brightness slider to its start")
            << Control::Brightness << "slider min" << 0.0 << uint(V4L2_CID_BRIGHTNESS) << 0 << 0.0;
        // 0.99 of 0..10 is 9.9, cut toward zero.
        QTest::addRow("sharpness slider a page down")
            << Control::Sharpness << "slider page down" << 0.0 << uint(V4L2_CID_SHARPNESS) << 9 << 0.99;
        QTest::addRow("saturation typed into its field")
            << Control::Saturation << "field" << 0.5 << uint(V4L2_CID_SATURATION) << 100 << 0.5;
        QTest::addRow("contrast typed into its field")
            << Control::Contrast << "field" << 0.75 << uint(V4L2_CID_CONTRAST) << 75 << 0.75;
    }

    void userChangeReachesTheCamera() {
        QFETCH(Control, control);
        QFETCH(QString, how);
        QFETCH(double, typed);
        QFETCH(uint, id);
        QFETCH(int, deviceValue);
        QFETCH(double, shown);
        SimulatedCamera& camera = addCamera(controlledCamera("1-2", 0x046d, kFirstControls));
        launch();
        app_->setAdjustCaerma(nullptr);
        QVERIFY(app_->adjustPanel->isVisible());

        if (how == "slider max")
            panel().slider(control)->triggerAction(QAbstractSlider::SliderToMaximum);
        else if (how == "slider min")
            panel().slider(control)->triggerAction(QAbstractSlider::SliderToMinimum);
        else if (how == "slider page down")
            panel().slider(control)->triggerAction(QAbstractSlider::SliderPageStepSub);
        else {
            // Typed over the field's text; the number goes out once Return ends the edit, and
            // Return does nothing else in the panel.
            QDoubleSpinBox* field = panel().field(control);
            QApplication::setActiveWindow(app_->adjustPanel);
            field->setFocus();
            field->selectAll();
            QTest::keyClicks(field, QString::number(typed));
            // Nothing goes out at each key.
            QCOMPARE(camera.controlValue(id), std::optional<std::int32_t>(valueOf(kFirstControls, id)));
            QTest::keyClick(field, Qt::Key_Return);
        }

        QCOMPARE(camera.controlValue(id), std::optional<std::int32_t>(deviceValue));
        verifyShown(control, float(shown));
        // The other controls were left alone.
        for (const ControlValue& v : kFirstControls)
            if (v.id != id) QCOMPARE(camera.controlValue(v.id), std::optional<std::int32_t>(v.value));
    }

    void refusedChangeLeavesThePanelOnTheCameraValue() {
        SimulatedCamera& camera = addCamera(controlledCamera("1-2", 0x046d, kFirstControls));
        launch();
        camera.setControlError(V4L2_CID_BRIGHTNESS, EIO);
        panel().slider(Control::Brightness)->triggerAction(QAbstractSlider::SliderToMaximum);
        camera.setControlError(V4L2_CID_BRIGHTNESS, 0);
        QCOMPARE(camera.controlValue(V4L2_CID_BRIGHTNESS), std::optional<std::int32_t>(128));
        verifyShown(Control::Brightness, 128.0f / 255.0f);
        QCOMPARE(app_->cameraControl->brightness(), 128.0f / 255.0f);
    }

    // --- Cancel and Set Default ------------------------------------------------------------

    void buttonsRestoreTheValuesOfTheBinding_data() {
        QTest::addColumn<QString>("button");
        QTest::addRow("Cancel") << "btnCancel";
        QTest::addRow("Set Default") << "btnSetDefault";
    }

    void buttonsRestoreTheValuesOfTheBinding() {
        QFETCH(QString, button);
        SimulatedCamera& camera = addCamera(controlledCamera("1-2", 0x046d, kFirstControls));
        launch();
        app_->setAdjustCaerma(nullptr);
        panel().slider(Control::Brightness)->triggerAction(QAbstractSlider::SliderToMaximum);
        panel().slider(Control::Hub)->triggerAction(QAbstractSlider::SliderToMinimum);
        panel().slider(Control::Sharpness)->triggerAction(QAbstractSlider::SliderToMinimum);
        QCOMPARE(camera.controlValue(V4L2_CID_BRIGHTNESS), std::optional<std::int32_t>(255));
        QCOMPARE(camera.controlValue(V4L2_CID_SHARPNESS), std::optional<std::int32_t>(0));

        app_->adjustPanel->findChild<QAbstractButton*>(button)->click();

        verifyCameraHolds(camera, kFirstControls);
        verifyPanelShows(kFirstControls);
        if (button == "btnCancel") {
            // Cancel closes the panel and returns to the settings panel.
            QVERIFY(!app_->adjustPanel->isVisible());
            QVERIFY(app_->mSettingDlg->isVisible());
        } else {
            QVERIFY(app_->adjustPanel->isVisible());
        }
    }

    void okKeepsWhatTheSlidersSet() {
        SimulatedCamera& camera = addCamera(controlledCamera("1-2", 0x046d, kFirstControls));
        launch();
        app_->setAdjustCaerma(nullptr);
        panel().slider(Control::Hub)->triggerAction(QAbstractSlider::SliderToMaximum);
        app_->adjustPanel->findChild<QAbstractButton*>("btnOk")->click();
        QVERIFY(!app_->adjustPanel->isVisible());
        QVERIFY(app_->mSettingDlg->isVisible());
        QCOMPARE(camera.controlValue(V4L2_CID_HUE), std::optional<std::int32_t>(180));
    }

    // --- The resolution box ----------------------------------------------------------------

    void resolutionBoxListsTheCameraResolutions_data() {
        QTest::addColumn<QString>("devpath");
        QTest::addColumn<std::vector<SimFormat>>("formats");
        QTest::addColumn<QStringList>("expected");
        QTest::addRow("mixed kinds, ascending")
            << "1-2"
            << std::vector<SimFormat>{SimFormat::mjpeg({{1280, 720}, {1920, 1080}}),
                                      SimFormat::yuyv({{640, 480}, {320, 240}, {1280, 720}})}
            << QStringList{"320X240 YUV", "640X480 YUV", "1280X720 MJPEG", "1280X720 YUV", "1920X1080 MJPEG"};
        // A wider size with fewer lines goes before a taller one.
        QTest::addRow("taller goes last") << "1-2" << std::vector<SimFormat>{SimFormat::yuyv({{640, 480}, {800, 400}})}
                                          << QStringList{"800X400 YUV", "640X480 YUV"};
        // No USB device behind the camera: the list still comes from its formats.
        QTest::addRow("camera without USB") << ""
                                            << std::vector<SimFormat>{SimFormat::yuyv({{1280, 720}, {640, 480}})}
                                            << QStringList{"640X480 YUV", "1280X720 YUV"};
    }

    void resolutionBoxListsTheCameraResolutions() {
        QFETCH(QString, devpath);
        QFETCH(std::vector<SimFormat>, formats);
        QFETCH(QStringList, expected);
        addCamera(controlledCamera(devpath.toStdString(), 0x046d, kFirstControls, formats));
        launch();
        QCOMPARE(resolutionBoxItems(), expected);
        QCOMPARE(int(app_->resolutionArray.size()), int(expected.size()));
    }

    // --- The snapshot button ---------------------------------------------------------------

    void snapshotButtonSavesThePreviewedPicture() {
        SimulatedCamera& camera = addCamera(controlledCamera("1-2", 0x046d, kFirstControls));
        launch();
        QVERIFY(world_.waitForPicture() >= 0);
        const std::vector<std::string> before = photosBelow(singleShots());
        clickSnapshotButton(camera);
        const std::string photo = waitForPhoto(before);
        QVERIFY2(!photo.empty(), "no photo after the button");
        QVERIFY(frameNumberOfPhoto(photo) >= 0);
        QVERIFY(!app_->mIsHandwareTrigger());
        // One click, one photo: the press before the release took none, and the flag is spent.
        QTest::qWait(200);
        QCOMPARE(photosBelow(singleShots()).size(), before.size() + 1);
    }

    // --- Bindings that follow the preview --------------------------------------------------

    void secondCameraIsBoundInPlaceOfTheFirst() {
        SimulatedCamera& first = addCamera(controlledCamera("1-1", 0x046d, kFirstControls));
        SimulatedCamera& second = addCamera(
            controlledCamera("1-2", 0x0c45, kSecondControls, {SimFormat::yuyv({{640, 480}, {320, 240}})}));
        launch();
        QCOMPARE(app_->locationID(), locationOf(first));
        QCOMPARE(first.openInputFileCount(), 1);

        app_->deviceComboBox->setCurrentIndex(1);
        app_->comboBoxSelectionDidChange(app_->deviceComboBox);
        QVERIFY(world_.previewRuns());
        QCOMPARE(app_->locationID(), locationOf(second));

        // The first camera's reader has ended and let its input device go.
        QCOMPARE(first.openInputFileCount(), 0);
        QCOMPARE(second.openInputFileCount(), 1);
        verifyPanelShows(kSecondControls);
        QCOMPARE(resolutionBoxItems(), (QStringList{"320X240 YUV", "640X480 YUV"}));

        // Cancel now restores the second camera's values, and leaves the first alone.
        panel().slider(Control::Contrast)->triggerAction(QAbstractSlider::SliderToMinimum);
        app_->adjustPanel->findChild<QAbstractButton*>("btnCancel")->click();
        verifyCameraHolds(second, kSecondControls);
        verifyCameraHolds(first, kFirstControls);

        QVERIFY(world_.waitForPicture() >= 0);
        const std::vector<std::string> before = photosBelow(singleShots());
        clickSnapshotButton(second);
        QVERIFY(!waitForPhoto(before).empty());
    }

    void otherResolutionKeepsTheBinding() {
        SimulatedCamera& camera = addCamera(controlledCamera("1-2", 0x046d, kFirstControls));
        launch();
        const QStringList items = resolutionBoxItems();
        panel().slider(Control::Brightness)->triggerAction(QAbstractSlider::SliderToMaximum);

        QVERIFY(app_->changeSampleResolution(CaptureResolution(1280, 720, std::string("YUV"))));
        QVERIFY(world_.previewRuns());

        // Not read again: the panel keeps the moved slider, Cancel still knows the values of the
        // binding, the reader keeps its input device.
        verifyShown(Control::Brightness, 1.0f);
        QCOMPARE(resolutionBoxItems(), items);
        QCOMPARE(camera.openInputFileCount(), 1);
        app_->adjustPanel->findChild<QAbstractButton*>("btnCancel")->click();
        QCOMPARE(camera.controlValue(V4L2_CID_BRIGHTNESS), std::optional<std::int32_t>(128));
    }

    void cameraBackAfterUnplugIsBoundAgain() {
        SimulatedCamera& camera = addCamera(controlledCamera("1-2", 0x046d, kFirstControls));
        launch();
        panel().slider(Control::Hub)->triggerAction(QAbstractSlider::SliderToMaximum);
        camera.unplug();
        QTRY_COMPARE(alerts_.shown.size(), std::size_t(1));
        QVERIFY(!app_->IsCaptureDevice());
        // Without a preview nothing stays bound: no file is held on the vanished camera.
        QCOMPARE(camera.openFileCount(), 0);
        QCOMPARE(camera.openInputFileCount(), 0);
        QCOMPARE(app_->cameraControl->mStateReadingInterruptThread(), std::uint8_t(2));
        camera.replug();
        QTRY_VERIFY(world_.previewRuns());

        // Bound afresh: the value on the camera is read, one reader holds the input device and
        // the button works again.
        verifyShown(Control::Hub, 1.0f);
        QCOMPARE(camera.openInputFileCount(), 1);
        QVERIFY(world_.waitForPicture() >= 0);
        const std::vector<std::string> before = photosBelow(singleShots());
        clickSnapshotButton(camera);
        QVERIFY(!waitForPhoto(before).empty());
    }

    // --- Exit ------------------------------------------------------------------------------

    void exitReleasesTheControl_data() {
        QTest::addColumn<QString>("road");
        QTest::addRow("exit button") << "exit button";
        QTest::addRow("quit command") << "quit command";
    }

    void exitReleasesTheControl() {
        QFETCH(QString, road);
        SimulatedCamera& camera = addCamera(controlledCamera("1-2", 0x046d, kFirstControls));
        launch();
        QCOMPARE(app_->mCameraControlOwner->mStateReadingInterruptThread(), std::uint8_t(1));
        alerts_.answers = {1};  // Ok
        if (road == "exit button")
            QTest::mouseClick(app_->lExitButton, Qt::LeftButton);
        else
            app_->terminate();

        QVERIFY(app_->isExitSystem());
        QVERIFY(app_->cameraControl == nullptr);
        // The reader has ended and every file on the camera is closed.
        QCOMPARE(app_->mCameraControlOwner->mStateReadingInterruptThread(), std::uint8_t(2));
        QVERIFY(!app_->mCameraControlOwner->hasInterface());
        QCOMPARE(camera.openInputFileCount(), 0);
        QCOMPARE(camera.openFileCount(), 0);
        // The panel no longer reaches the control.
        panel().slider(Control::Hub)->triggerAction(QAbstractSlider::SliderToMaximum);
        QCOMPARE(camera.controlValue(V4L2_CID_HUE), std::optional<std::int32_t>(0));
    }
};

int main(int argc, char** argv) { return testsupport::runQtTests<UsbAppTest>(argc, argv); }

#include "usb_app_tests.moc"
