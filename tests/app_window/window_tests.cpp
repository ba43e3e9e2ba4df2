// The main window fits the screen it opens on, and every control of it stays whole, apart from
// the others and inside the window at every width down to the window's minimum, whatever the
// language or the length of a translated caption.
#include "AppTestWorld.h"
#include "tests/support/QtTestMain.h"
#include "app/AppInternal.h"
#include "app/CameraAdjustPanel.h"
#include "app/CaptureLayer.h"
#include "app/LocalizedText.h"
#include "app/NSTextFieldClickable.h"
#include "app/RotateSample.h"
#include "app/WindowFit.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QRadioButton>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QTimer>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextBrowser>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace apptest;

namespace {

const std::string kShipped = LUMETRA_SOURCE_DIR "/resources";

// Keeps the rectangle of every paint a widget gets.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(std::vector<QRect>& rects) : rects_(rects) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) rects_.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }

private:
    std::vector<QRect>& rects_;
};

// The peak signal-to-noise ratio of two pictures of one size over their red, green and blue, in
// dB (100 for equal pictures).
double psnr(const QImage& one, const QImage& other) {
    const QImage a = one.convertToFormat(QImage::Format_RGB32), b = other.convertToFormat(QImage::Format_RGB32);
    double squares = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) squares += d * d;
        }
    const double mean = squares / (3.0 * a.width() * a.height());
    return mean == 0 ? 100.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

QString describe(const QRect& r) { return QString("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()); }

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private:
    World world_;
    std::unique_ptr<AppController>& app_ = world_.app;
    SimulatedCamera* camera_ = nullptr;  // the camera of setUpShipped

    // A bundle with the shipped configuration and language tables, saving into the test's
    // folder, in the language of the given index; the English table may have texts replaced.
    void setUpShipped(int language, const platform::PlistDictionary& englishTexts = {}) {
        std::optional<platform::PlistDictionary> config = platform::readPlistDictionary(kShipped + "/config.plist");
        QVERIFY(config);
        (*config)["language"] = language;
        config->erase("resourcespath");
        QVERIFY(world_.setUp("1b3f;05a3", {}, *config));
        const std::string resources = world_.root + "/Bundle.app/Contents/Resources";
        for (const std::string folder : {"en.lproj", "zh-Hans.lproj"}) {
            std::optional<platform::PlistDictionary> table =
                platform::readPlistDictionary(kShipped + "/" + folder + "/Localizable.strings");
            QVERIFY(table);
            if (folder == "en.lproj")
                for (const auto& [key, text] : englishTexts) (*table)[key] = text;
            QVERIFY(platform::makeFolders(resources + "/" + folder));
            QVERIFY(platform::writePlistDictionaryAtomically(resources + "/" + folder + "/Localizable.strings", *table));
        }
        for (const std::string picture : {"NorviqueLumetra.png", "log.jpg"}) {
            std::optional<std::string> bytes = platform::readWholeFile(kShipped + "/" + picture, 1 << 20);
            QVERIFY(bytes && platform::writeFileAtomically(resources + "/" + picture, *bytes));
        }
        // The shipped product texts, whose copyright line is the About panel's widest.
        std::optional<std::string> info = platform::readWholeFile(kShipped + "/info.plist", 1 << 20);
        QVERIFY(info && platform::writeFileAtomically(world_.root + "/Bundle.app/Contents/info.plist", *info));
        camera_ = &world_.kernel->addCamera(cameraSpec("1-2", 0x046d));
        app_ = std::make_unique<AppController>();
        app_->loadInterface();
        app_->mMainWindow->show();
        app_->applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitForWindowExposed(app_->mMainWindow));
    }

    // The controls of the main window with the width each needs to be whole.
    std::vector<std::pair<QWidget*, int>> controls() const {
        std::vector<std::pair<QWidget*, int>> all;
        for (QPushButton* button : {app_->lSetSettingButton, app_->lTakingPhotoButton, app_->buttonTakingPhotos,
                                    app_->buttonVideoRecording, app_->lAboutButton, app_->lExitButton,
                                    app_->lButtonOfFullScreen})
            all.emplace_back(button, button->sizeHint().width());
        QComboBox* popup = app_->_rotateSampleImp->_pbOfRotateSample;
        all.emplace_back(popup, popup->sizeHint().width());
        all.emplace_back(app_->lDevicesSettingLab, app_->lDevicesSettingLab->minimumSizeHint().width());
        for (QWidget* w : std::initializer_list<QWidget*>{app_->lDevicesLab, app_->lResolutionsLab,
                                                          app_->deviceComboBox, app_->resolutionComboBox,
                                                          app_->mPromptHintTextField})
            all.emplace_back(w, w->minimumSizeHint().width());
        all.emplace_back(app_->mVSplitView, 1);
        return all;
    }

    // Every control shown, whole, inside the window and apart from the others of its row.
    void checkUsable(const QString& where) {
        QWidget* content = app_->mMainWindow->centralWidget();
        const QRect inside = content->rect();
        const auto all = controls();
        std::vector<std::pair<QWidget*, QRect>> placed;
        for (const auto& [control, needed] : all) {
            const QRect box(control->mapTo(content, QPoint(0, 0)), control->size());
            const QString name = where + ": " + control->objectName();
            QVERIFY2(control->isVisible(), qPrintable(name + " is hidden"));
            QVERIFY2(inside.contains(box), qPrintable(name + " lies outside the window"));
            QVERIFY2(box.width() >= needed, qPrintable(QString("%1 is cut: %2 of %3").arg(name).arg(box.width()).arg(needed)));
            QVERIFY2(box.height() >= control->minimumSizeHint().height(),
                     qPrintable(QString("%1 is cut in height: %2 of %3 in a window of %4")
                                    .arg(name).arg(box.height()).arg(control->minimumSizeHint().height())
                                    .arg(app_->mMainWindow->height())));
            if (control->parentWidget() == content) placed.emplace_back(control, box);
        }
        for (std::size_t i = 0; i < placed.size(); ++i)
            for (std::size_t j = i + 1; j < placed.size(); ++j)
                QVERIFY2(!placed[i].second.intersects(placed[j].second),
                         qPrintable(where + ": " + placed[i].first->objectName() + " overlaps " +
                                    placed[j].first->objectName()));
        // The picture keeps a place of its own.
        QWidget* pane = app_->mVSplitView->widget(1);
        QVERIFY2(pane->width() > 0 && pane->height() > 0, qPrintable(where + ": no room for the picture"));
    }

    // Within the screen's available area: where windows are placed by the compositor (Wayland)
    // by size, elsewhere also by place. The Wayland runs are under weston's desktop shell, whose
    // panel along the top of the output Qt knows nothing of: a window must leave room for it.
    static constexpr int kWestonPanelHeight = 32;
    static bool withinArea(QWidget* window) {
        const QRect frame = window->frameGeometry();
        if (windowfit::isWaylandPlatform(QGuiApplication::platformName())) {
            const QRect output = window->screen()->geometry();
            return frame.width() <= output.width() && frame.height() <= output.height() - kWestonPanelHeight;
        }
        return window->screen()->availableGeometry().contains(frame);
    }

    void resizeAndSettle(const QSize& size) {
        app_->mMainWindow->resize(size);
        QTRY_COMPARE(app_->mMainWindow->size(), size);
        QApplication::processEvents();
    }

    // The rows of a test run in English and in Chinese, with the shipped tables.
    static void inEitherLanguage() {
        QTest::addColumn<int>("language");
        QTest::newRow("English") << 0;
        QTest::newRow("Chinese") << 1;
    }

    // What the screen shows of a box's text (its frame's corners show what lies beneath): on X
    // what the server holds, offscreen what its window last flushed.
    static QImage textOnScreen(QComboBox* box) {
        const QRect area = textArea(box);
        const QPoint origin = box->mapToGlobal(area.topLeft());
        return box->screen()
            ->grabWindow(0, origin.x(), origin.y(), area.width(), area.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // The box's text drawn afresh as it stands now.
    static QImage textDrawnNow(QComboBox* box) {
        return box->grab(textArea(box)).toImage().convertToFormat(QImage::Format_RGB32);
    }

    static QRect textArea(QComboBox* box) {
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.frame = box->hasFrame();
        return box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    }

private slots:
    void cleanup() {
        world_.tearDown();
        camera_ = nullptr;
    }

    // Once the last camera is gone, the device and resolution boxes show nothing on the screen
    // at once, not only after something else has them drawn again (the pointer passing over).
    void boxesShowNothingOnceTheLastCameraIsGone_data() { inEitherLanguage(); }
    void boxesShowNothingOnceTheLastCameraIsGone() {
        QFETCH(int, language);
        setUpShipped(language);
        QVERIFY(app_->IsCaptureDevice());
        QComboBox* boxes[] = {app_->deviceComboBox, app_->resolutionComboBox};
        // While the camera is previewed, the screen shows its name and resolution in them.
        for (QComboBox* box : boxes) {
            QVERIFY(!appinternal::boxText(box).isEmpty());
            QTRY_VERIFY2(textOnScreen(box) == textDrawnNow(box), qPrintable(box->objectName() + " as opened"));
        }
        std::map<QComboBox*, QImage> named;
        for (QComboBox* box : boxes) named[box] = textOnScreen(box);

        camera_->unplug();
        QTRY_COMPARE(world_.alerts.shown.size(), std::size_t(1));
        QCOMPARE(world_.alerts.shown[0].message, app_->myNSLocationString("ui_alert_no_camera", kNoCameraText));
        QVERIFY(!app_->IsCaptureDevice());
        QStringList faults;
        for (QComboBox* box : boxes) {
            QCOMPARE(appinternal::boxText(box), QString());
            const QImage empty = textDrawnNow(box);
            QVERIFY2(empty != named[box], qPrintable(box->objectName() + " drawn empty looks as it did with a camera"));
            if (!QTest::qWaitFor([&] { return textOnScreen(box) == empty; }, 5000))
                faults << box->objectName() + " still shows what it showed with the camera";
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    }

    // Every platform of Qt's Wayland client counts as Wayland, whose output has no free area to
    // tell (the runs under weston use "wayland" and "wayland-egl"); no other platform does.
    void waylandIsKnownByEachOfItsPlatformNames() {
        const struct {
            const char* name;
            bool wayland;
        } cases[] = {
            {"wayland", true},
            {"wayland-egl", true},
            {"wayland-brcm", true},
            {"wayland-xcomposite-egl", true},
            {"wayland-xcomposite-glx", true},
            {"xcb", false},
            {"offscreen", false},
            {"eglfs", false},
            {"minimal", false},
            {"vnc", false},
            {"", false},
            {"waylandish", false},
        };
        for (const auto& c : cases)
            QVERIFY2(windowfit::isWaylandPlatform(QString::fromLatin1(c.name)) == c.wayland, c.name);
    }

    void everyControlUsableAtEverySize_data() { inEitherLanguage(); }

    void everyControlUsableAtEverySize() {
        QFETCH(int, language);
        setUpShipped(language);
        MainViewer* window = app_->mMainWindow;
        const QRect area = window->screen()->availableGeometry();
        // It opens within the screen's free area (by its size where the compositor places it).
        QTRY_VERIFY2(withinArea(window),
                 qPrintable(QString("window %1x%2 on a screen of %3x%4")
                                .arg(window->frameGeometry().width()).arg(window->frameGeometry().height())
                                .arg(area.width()).arg(area.height())));
        checkUsable("as opened");
        // Its minimum fits the smallest screen it is meant for.
        QVERIFY(window->minimumWidth() <= 640 && window->minimumHeight() <= 480);
        const QSize minimum = window->minimumSize();
        for (const QSize size : {minimum, QSize(minimum.width() + 90, minimum.height()), QSize(800, 600),
                                 QSize(1024, 700), QSize(1600, 1000)}) {
            resizeAndSettle(size);
            checkUsable(QString("%1x%2").arg(size.width()).arg(size.height()));
        }
        // Smaller than its minimum it does not go.
        window->resize(300, 200);
        QApplication::processEvents();
        QVERIFY(window->width() >= minimum.width() && window->height() >= minimum.height());
    }

    // The main window and every panel fit the screen's available area by their size, at any
    // scale (this test also runs at twice the scale on 1280x800 and under a Wayland
    // compositor, where positions are the compositor's): the status line and each panel's
    // buttons can be reached, a panel taller than the screen scrolls, and the About panel
    // with its licence unfolded stays within the screen's height.
    void windowsFitTheAvailableArea_data() { inEitherLanguage(); }
    void windowsFitTheAvailableArea() {
        QFETCH(int, language);
        setUpShipped(language);
        QVERIFY(app_->IsCaptureDevice());
        const QRect area = app_->mMainWindow->screen()->availableGeometry();
        // The frame (title bar and borders) as the desktop drew it, once it is there; where
        // the program places its windows (not Wayland), also the place.
        const auto fits = [&](QWidget* window) { return withinArea(window); };
        const auto sizes = [&](QWidget* window) {
            return QString("%1: %2 on an available area of %3x%4 (scale %5)")
                .arg(window->objectName(), describe(window->frameGeometry()))
                .arg(area.width()).arg(area.height()).arg(window->devicePixelRatioF());
        };
        MainViewer* main = app_->mMainWindow;
        QTRY_VERIFY2(fits(main), qPrintable(sizes(main)));
        QWidget* status = app_->mPromptContentTextField;
        QVERIFY(status->isVisible());
        QVERIFY2(main->rect().contains(QRect(status->mapTo(main, QPoint(0, 0)), status->size())),
                 qPrintable(sizes(main)));

        // A button of a panel can be reached: scrolled to, it lies whole within the panel.
        const auto reachable = [](QDialog* panel, QWidget* button) {
            if (auto* scroll = panel->findChild<QScrollArea*>()) scroll->ensureWidgetVisible(button, 0, 0);
            QApplication::processEvents();
            return button->isVisible() &&
                   panel->rect().contains(QRect(button->mapTo(panel, QPoint(0, 0)), button->size()));
        };
        QDialog* settings = app_->mSettingDlg;
        app_->setSetting(nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        QTRY_VERIFY2(fits(settings), qPrintable(sizes(settings)));
        for (QWidget* button : {app_->lApplyingButton, app_->lCancelButton, app_->lDefaultButton,
                                app_->lUploadButton, app_->lResourcesSavingLocationButton})
            QVERIFY2(reachable(settings, button), qPrintable(button->objectName() + " of " + sizes(settings)));
        auto* settingsScroll = settings->findChild<QScrollArea*>();
        QVERIFY(settingsScroll);
        if (settingsScroll->widget()->sizeHint().height() > settingsScroll->viewport()->height())
            QVERIFY2(settingsScroll->verticalScrollBar()->isVisible(), qPrintable(sizes(settings)));
        app_->cancelSetting(nullptr);

        QDialog* adjust = app_->adjustPanel;
        app_->setAdjustCaerma(nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(adjust));
        QTRY_VERIFY2(fits(adjust), qPrintable(sizes(adjust)));
        for (QPushButton* button : adjust->findChildren<QPushButton*>())
            QVERIFY2(reachable(adjust, button), qPrintable(button->objectName() + " of " + sizes(adjust)));
        adjust->hide();

        // The About panel unfolded: where the screen is too low for it, it scrolls up and down
        // only, every line of it whole across (the vertical scroll bar takes no room from them).
        QDialog* about = app_->mAboutDlg;
        bool aboutFits = false, okReachable = false, licenceShown = false;
        QString aboutSizes, cutAcross;
        QTimer::singleShot(0, this, [&] {
            if (!QTest::qWaitForWindowExposed(about)) return app_->sureAboutOk(nullptr);
            const int folded = about->height();
            QTest::mouseClick(app_->seeMoreBtn, Qt::LeftButton);
            aboutFits = QTest::qWaitFor([&] { return about->height() > folded && fits(about); }, 5000);
            QApplication::processEvents();
            aboutSizes = sizes(about);
            licenceShown = app_->licenseAgreementText->isVisible() && app_->licenseAgreementText->height() > 0;
            auto* scroll = about->findChild<QScrollArea*>();
            if (scroll && scroll->horizontalScrollBar()->isVisible()) cutAcross += " a horizontal scroll bar;";
            for (QLabel* line : {app_->lProduceNameTextFiled, app_->compareNameTextField,
                                 static_cast<QLabel*>(app_->hyperlinkTextField), app_->lCopyRightTextField,
                                 app_->lVersionTextField}) {
                const QWidget* viewport = scroll ? scroll->viewport() : about;
                const QRect box(line->mapTo(viewport, QPoint(0, 0)), line->size());
                if (box.width() < line->sizeHint().width() || box.left() < 0 || box.right() > viewport->width() - 1)
                    cutAcross += QString(" %1 at %2 in a view %3 wide (needs %4);")
                                     .arg(line->objectName(), describe(box))
                                     .arg(viewport->width()).arg(line->sizeHint().width());
            }
            okReachable = reachable(about, app_->mSureButtonForAboutDlg);
            app_->sureAboutOk(nullptr);
        });
        app_->about(nullptr);
        QVERIFY2(aboutFits, qPrintable(aboutSizes));
        QVERIFY(licenceShown);
        QVERIFY2(cutAcross.isEmpty(), qPrintable(aboutSizes + ":" + cutAcross));
        QVERIFY2(okReachable, qPrintable(aboutSizes));
    }

    // The camera-adjust panel's sliders start at one place and end at one place, and so do its
    // value fields, whatever the widths of the labels before them.
    void adjustPanelSlidersLineUp_data() { inEitherLanguage(); }
    void adjustPanelSlidersLineUp() {
        QFETCH(int, language);
        setUpShipped(language);
        app_->setAdjustCaerma(nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(app_->adjustPanel));
        QApplication::processEvents();
        CameraAdjustPanel* panel = app_->cameraAdjustPanel();
        QStringList places;
        QSet<int> sliderLefts, sliderRights, fieldLefts;
        for (const auto control : {UVCCameraAdjustPanel::Control::Brightness, UVCCameraAdjustPanel::Control::Hub,
                                   UVCCameraAdjustPanel::Control::Saturation, UVCCameraAdjustPanel::Control::Sharpness,
                                   UVCCameraAdjustPanel::Control::Contrast}) {
            QSlider* slider = panel->slider(control);
            QWidget* field = panel->field(control);
            QVERIFY(slider && field && panel->label(control));
            const QRect sliderBox(slider->mapTo(app_->adjustPanel, QPoint(0, 0)), slider->size());
            const QRect fieldBox(field->mapTo(app_->adjustPanel, QPoint(0, 0)), field->size());
            const QRect labelBox(panel->label(control)->mapTo(app_->adjustPanel, QPoint(0, 0)),
                                 panel->label(control)->size());
            QVERIFY2(labelBox.right() < sliderBox.left(), qPrintable(slider->objectName() + " lies over its label"));
            sliderLefts << sliderBox.left();
            sliderRights << sliderBox.right();
            fieldLefts << fieldBox.left();
            places << QString("%1 %2").arg(slider->objectName(), describe(sliderBox));
        }
        QVERIFY2(sliderLefts.size() == 1 && sliderRights.size() == 1 && fieldLefts.size() == 1,
                 qPrintable(places.join(", ")));
        app_->adjustPanel->hide();
    }

    // The settings panel is as wide whichever units the timed shots are counted in: the range
    // label that names a unit's maximum ("(max.86400)" for a day) has the room of the widest
    // at all times, and the panel opens again at the width it had.
    void settingsPanelKeepsItsWidthForEveryUnit_data() { inEitherLanguage(); }
    void settingsPanelKeepsItsWidthForEveryUnit() {
        QFETCH(int, language);
        setUpShipped(language);
        QDialog* settings = app_->mSettingDlg;
        app_->setSetting(nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        QApplication::processEvents();
        const int width = settings->width();
        QWidget* content = settings->findChild<QScrollArea*>()->widget();
        const int contentWidth = content->sizeHint().width();
        QStringList faults;
        const auto check = [&](const QString& when) {
            if (settings->width() != width) faults << QString("%1: %2 wide, opened %3 wide").arg(when).arg(settings->width()).arg(width);
            if (content->sizeHint().width() != contentWidth)
                faults << QString("%1: the content asks for %2, at first %3").arg(when).arg(content->sizeHint().width()).arg(contentWidth);
            for (QLabel* range : {app_->lShotsTakingPreTimeRangeLab, app_->lTimesOfRangeLab})
                if (range->width() < range->sizeHint().width())
                    faults << QString("%1: %2 cut (%3 of %4)").arg(when, range->objectName()).arg(range->width()).arg(range->sizeHint().width());
        };
        QRadioButton* const shots[] = {app_->lShotsTakingPreDayRadioCell, app_->lShotsTakingPreHourRadioCell,
                                       app_->lShotsTakingPreMinuteRadioCell};
        QRadioButton* const times[] = {app_->lTimesOfTakingDayRaidoCell, app_->lTimesOfTakingHourRadioCell,
                                       app_->lTimesOfTakingMinuteRadioCell};
        for (int i = 0; i < 3; ++i) {
            QTest::mouseClick(shots[i], Qt::LeftButton);
            QTest::mouseClick(times[i], Qt::LeftButton);
            QApplication::processEvents();
            check(shots[i]->objectName() + " and " + times[i]->objectName());
        }
        // Applied with the day units, then with the minute units, and opened again each time.
        for (const int i : {0, 2}) {
            app_->setSetting(nullptr);
            QTest::mouseClick(shots[i], Qt::LeftButton);
            QTest::mouseClick(times[i], Qt::LeftButton);
            app_->applySetting(nullptr);
            QVERIFY(!settings->isVisible());
            app_->setSetting(nullptr);
            QVERIFY(QTest::qWaitForWindowExposed(settings));
            QApplication::processEvents();
            check("opened again after " + shots[i]->objectName() + " was applied");
        }
        app_->cancelSetting(nullptr);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    }

    // Every panel opens at the size its texts need, in either language and after a switch from
    // one to the other: on a screen with room for it no scroll bar shows; on any screen its
    // buttons lie below the scrolled part, whole, so that they can never scroll away.
    void panelsOpenWholeInEitherLanguage_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("switchTo");  // -1: no switch
        QTest::newRow("English") << 0 << -1;
        QTest::newRow("Chinese") << 1 << -1;
        QTest::newRow("English, then Chinese") << 0 << 1;
        QTest::newRow("Chinese, then English") << 1 << 0;
    }
    void panelsOpenWholeInEitherLanguage() {
        QFETCH(int, language);
        QFETCH(int, switchTo);
        setUpShipped(language);
        QVERIFY(app_->IsCaptureDevice());
        const QRect screen = app_->mMainWindow->screen()->geometry();
        const bool roomy = screen.width() >= 1024 && screen.height() >= 768;

        QString faults;
        const auto check = [&](QDialog* panel, const QList<QWidget*>& buttons, const QString& when) {
            auto* scroll = panel->findChild<QScrollArea*>();
            const QString where = QString("%1 %2 (%3x%4 on %5x%6)")
                                      .arg(panel->objectName(), when).arg(panel->width()).arg(panel->height())
                                      .arg(screen.width()).arg(screen.height());
            if (!scroll) return faults += where + ": no scroll area\n", void();
            if (roomy && scroll->verticalScrollBar()->isVisible()) faults += where + ": vertical scroll bar\n";
            if (roomy && scroll->horizontalScrollBar()->isVisible()) faults += where + ": horizontal scroll bar\n";
            for (QWidget* button : buttons) {
                const QRect box(button->mapTo(panel, QPoint(0, 0)), button->size());
                if (!button->isVisible() || scroll->isAncestorOf(button) || !panel->rect().contains(box) ||
                    button->height() < button->minimumSizeHint().height())
                    faults += where + ": " + button->objectName() + " at " + describe(box) + "\n";
            }
        };
        const QList<QWidget*> settingButtons{app_->lUploadButton, app_->lDefaultButton, app_->lCancelButton,
                                             app_->lApplyingButton};
        const QList<QWidget*> adjustButtons{app_->adjustPanel->findChild<QPushButton*>("btnSetDefault"),
                                            app_->adjustPanel->findChild<QPushButton*>("btnCancel"),
                                            app_->adjustPanel->findChild<QPushButton*>("btnOk")};
        const auto openAll = [&](const QString& when) {
            app_->setSetting(nullptr);
            QVERIFY(QTest::qWaitForWindowExposed(app_->mSettingDlg));
            QApplication::processEvents();
            check(app_->mSettingDlg, settingButtons, when);
            app_->setAdjustCaerma(nullptr);  // closes the settings panel
            QVERIFY(QTest::qWaitForWindowExposed(app_->adjustPanel));
            QApplication::processEvents();
            check(app_->adjustPanel, adjustButtons, when);
            app_->adjustCameraToOk(nullptr);  // back to the settings panel
            app_->cancelSetting(nullptr);
            QTimer::singleShot(0, this, [&] {
                if (QTest::qWaitForWindowExposed(app_->mAboutDlg)) {
                    QApplication::processEvents();
                    check(app_->mAboutDlg, {app_->mSureButtonForAboutDlg}, when);
                }
                app_->sureAboutOk(nullptr);
            });
            app_->about(nullptr);
        };
        openAll("as opened");
        if (switchTo >= 0) {
            app_->setSetting(nullptr);
            app_->languageComboBox->setCurrentIndex(switchTo);
            app_->comboBoxSelectionDidChange(app_->languageComboBox);
            app_->applySetting(nullptr);
            QCOMPARE(app_->viewSettingParam->lanuageSelector(), switchTo);
            openAll("after the switch");
        }
        for (const QString& line : faults.split(QChar(10), Qt::SkipEmptyParts)) qWarning("%s", qPrintable(line));
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
    }

    // A panel opened again keeps the size it had when it was closed, when that is larger than
    // its texts ask for: made larger by the user, or (the About panel) with its licence
    // unfolded. It is never made smaller again.
    void panelsOpenAgainAtTheSizeTheyHad_data() {
        QTest::addColumn<QString>("panel");
        QTest::newRow("settings") << "settings";
        QTest::newRow("camera-adjust") << "adjust";
        QTest::newRow("About, its licence unfolded") << "about";
    }
    void panelsOpenAgainAtTheSizeTheyHad() {
        QFETCH(QString, panel);
        setUpShipped(0);
        QDialog* dialog = panel == "settings" ? app_->mSettingDlg : panel == "adjust" ? app_->adjustPanel : app_->mAboutDlg;
        // Opens the panel, runs the step while it is open, and closes it with its own button.
        const auto whileOpen = [&](const std::function<void()>& step) {
            if (panel == "about") {
                QTimer::singleShot(0, this, [&] {
                    if (QTest::qWaitForWindowExposed(dialog)) step();
                    app_->sureAboutOk(nullptr);
                });
                app_->about(nullptr);
                return;
            }
            if (panel == "settings") app_->setSetting(nullptr);
            else app_->setAdjustCaerma(nullptr);
            if (QTest::qWaitForWindowExposed(dialog)) step();
            if (panel == "adjust") app_->adjustCameraToOk(nullptr);  // back to the settings panel
            app_->cancelSetting(nullptr);
        };
        QSize closedAt, openedAgainAt;
        whileOpen([&] {
            if (panel == "about") {
                const int folded = dialog->height();
                QTest::mouseClick(app_->seeMoreBtn, Qt::LeftButton);
                if (!QTest::qWaitFor([&] { return dialog->height() > folded; }, 5000)) return;
            }
            const QSize larger = (dialog->size() + QSize(60, 40)).boundedTo(windowfit::roomFor(dialog));
            dialog->resize(larger);
            if (QTest::qWaitFor([&] { return dialog->size() == larger; }, 5000)) closedAt = dialog->size();
        });
        QVERIFY2(closedAt.isValid(), "the panel could not be made larger");
        QVERIFY(!dialog->isVisible());
        whileOpen([&] {
            QApplication::processEvents();
            openedAgainAt = dialog->size();
        });
        QCOMPARE(openedAgainAt, closedAt);
    }

    // The About panel's logo is drawn from the image file's own pixels at the pixel ratio of the
    // screen the panel is on, again when it goes to a screen of another ratio (this test runs at
    // twice the scale on two screens of ratios 1 and 2): what shows is the file scaled straight
    // to the view's size in device pixels, not a copy made for one scale and blown up.
    void logoIsDrawnAtThePixelRatioOfItsScreen() {
        setUpShipped(0);
        QLabel* logo = app_->compareLogImageView;
        const QImage file(QString::fromStdString(world_.root + "/Bundle.app/Contents/Resources/log.jpg"));
        QVERIFY(!file.isNull());
        QStringList faults;
        int screensSeen = 0;
        QTimer::singleShot(0, this, [&] {
            if (QTest::qWaitForWindowExposed(app_->mAboutDlg)) {
                for (QScreen* screen : QGuiApplication::screens()) {
                    app_->mAboutDlg->windowHandle()->setScreen(screen);
                    if (!QTest::qWaitFor([&] { return logo->devicePixelRatioF() == screen->devicePixelRatio(); }))
                        continue;
                    ++screensSeen;
                    const QImage shown = logo->grab().toImage();
                    const QImage expected =
                        file.scaled(logo->size() * screen->devicePixelRatio(), Qt::IgnoreAspectRatio,
                                    Qt::SmoothTransformation);
                    const double ratio = shown.size() == expected.size() ? psnr(shown, expected) : 0.0;
                    if (ratio < 40.0)
                        faults << QString("%1 dB against the file drawn at %2x%3 (pixel ratio %4, shown %5x%6)")
                                      .arg(ratio, 0, 'f', 1).arg(expected.width()).arg(expected.height())
                                      .arg(screen->devicePixelRatio()).arg(shown.width()).arg(shown.height());
                }
            }
            app_->sureAboutOk(nullptr);
        });
        app_->about(nullptr);
        QCOMPARE(screensSeen, QGuiApplication::screens().size());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    }

    void windowsCarryTheProductIcon() {
        setUpShipped(0);
        for (QWidget* window : {static_cast<QWidget*>(app_->mMainWindow), static_cast<QWidget*>(app_->mSettingDlg),
                                static_cast<QWidget*>(app_->mAboutDlg)}) {
            const QIcon icon = window->windowIcon();
            QVERIFY(!icon.isNull());
            QVERIFY(icon.availableSizes().contains(QSize(256, 256)));
        }
    }

    void longCaptionsAreCutShort() {
        // As long as a table may give a text: a longer one shows its built-in text instead.
        const std::string endless(LocalizedTables::kMaxTextBytes, 'W');
        setUpShipped(0, {{"ui_view_btn_take_a_shot", endless},
                         {"ui_setting_lab_device_setting", endless},
                         {"ui_setting_lab_device", endless},
                         {"ui_view_lab_prompt", endless},
                         {"ui_view_popup_btn_flip", endless},
                         {"ui_prompt_doing_preview", endless}});
        MainViewer* window = app_->mMainWindow;
        const QRect area = window->screen()->availableGeometry();
        QTRY_VERIFY2(withinArea(window),
                 qPrintable(QString("window %1x%2 (at least %3x%4) on a screen of %5x%6")
                                .arg(window->frameGeometry().width()).arg(window->frameGeometry().height())
                                .arg(window->minimumWidth()).arg(window->minimumHeight())
                                .arg(area.width()).arg(area.height())));
        // The whole text stays at hand.
        QCOMPARE(app_->lTakingPhotoButton->toolTip().size(), qsizetype(endless.size()));
        QVERIFY(app_->lTakingPhotoButton->text().size() < 100);
        app_->doTimerByMainViewer();  // the status line with its endless text
        checkUsable("as opened");
        resizeAndSettle(window->minimumSize());
        checkUsable("at its minimum");
    }

    void previewOnScreenIsTheNewestPictureWithBlackBars() {
        // Frames of one colour each: those that land where the last one was drawn repaint the
        // picture alone; a frame of another shape, a resize and a cleared view repaint the bars
        // as well. After each step the screen (on X, what the server holds; offscreen, what the
        // window flushed) shows the newest colour inside the picture and black everywhere else.
        CaptureLayer layer;
        layer.setWindowFlag(Qt::FramelessWindowHint);
        layer.setGeometry(QRect(QPoint(20, 20), QSize(160, 80)));
        layer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&layer));
        std::vector<QRect> paints;
        PaintRecorder recorder(paints);
        layer.installEventFilter(&recorder);

        const QRgb green = qRgb(0, 255, 0), red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255);
        const struct Step {
            int frameWidth, frameHeight;  // zero: the view is cleared
            QRgb colour;
            QSize view;
            bool inPlace;  // repaints the picture's area alone
        } steps[] = {
            {160, 40, green, {160, 80}, false}, {160, 40, red, {160, 80}, true}, {160, 40, blue, {160, 80}, true},
            {80, 80, green, {160, 80}, false},  {80, 80, red, {160, 80}, true},  {80, 80, blue, {200, 90}, true},
            {80, 80, green, {200, 90}, true},   {0, 0, 0, {200, 90}, false},     {120, 50, red, {200, 90}, false},
        };
        int stepNumber = 0;
        for (const Step& step : steps) {
            const QString where = QString("step %1").arg(++stepNumber);
            if (layer.size() != step.view) {
                // The resize repaints the whole view with the frame it has; the next frame of
                // that size then lands in place.
                paints.clear();
                layer.resize(step.view);
                QTRY_VERIFY2(!paints.empty() && paints.back() == layer.rect(), qPrintable(where));
            }
            paints.clear();
            const std::uint64_t painted = layer.framesPainted();
            if (step.frameWidth == 0) {
                layer.clearFrame();
            } else {
                auto owner = std::make_shared<std::vector<QRgb>>(std::size_t(step.frameWidth) * step.frameHeight,
                                                                 step.colour);
                layer.offerFrame(PreviewFrame{owner, reinterpret_cast<const std::uint8_t*>(owner->data()),
                                              step.frameWidth, step.frameHeight, step.frameWidth * 4});
                QTRY_VERIFY2(layer.framesPainted() > painted, qPrintable(where));
            }
            QTRY_VERIFY2(!paints.empty(), qPrintable(where));
            const bool partial = paints.back() != layer.rect();
            QVERIFY2(partial == step.inPlace, qPrintable(where + ": painted " + describe(paints.back())));

            const QRectF picture = layer.lastPictureRect();
            const QRect inner(QPoint(int(std::ceil(picture.left())), int(std::ceil(picture.top()))),
                              QPoint(int(std::floor(picture.right())) - 1, int(std::floor(picture.bottom())) - 1));
            const QRect outer = picture.toAlignedRect();
            QString wrong;
            const auto screenIsRight = [&] {
                const QPoint origin = layer.mapToGlobal(QPoint(0, 0));
                const QImage shown =
                    layer.screen()->grabWindow(0, origin.x(), origin.y(), layer.width(), layer.height()).toImage();
                if (shown.size() != layer.size()) return false;
                for (int y = 0; y < shown.height(); ++y)
                    for (int x = 0; x < shown.width(); ++x) {
                        const QRgb pixel = shown.pixel(x, y) | 0xff000000u;
                        const bool inside = step.frameWidth > 0 && inner.contains(x, y);
                        const bool outside = step.frameWidth == 0 || !outer.contains(x, y);
                        if ((inside && pixel != step.colour) || (outside && pixel != qRgb(0, 0, 0)) ||
                            (!inside && !outside && pixel != step.colour && pixel != qRgb(0, 0, 0))) {
                            wrong = QString("pixel %1,%2 is %3").arg(x).arg(y).arg(pixel, 8, 16);
                            return false;
                        }
                    }
                return true;
            };
            QVERIFY2(QTest::qWaitFor(screenIsRight, 5000), qPrintable(where + ": " + wrong));
        }
    }
};

int main(int argc, char** argv) { return testsupport::runQtTests<WindowTest>(argc, argv); }

#include "window_tests.moc"
