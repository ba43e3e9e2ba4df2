// Localized texts and labels, the settings panel, the About panel, the status line with its
// hover texts, and the rotation and flips of the preview, on the real controller and windows.
#include "AppTestWorld.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtTestMain.h"
#include "app/DesktopSeams.h"
#include "app/LocalizedText.h"
#include "app/NSTextFieldClickable.h"
#include "app/RotateSample.h"
#include "settings/SavingLocationManage.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>

using namespace apptest;

namespace {

// Exact alert texts that the apply and connect checks compare against. If the controller's wording
// changes, these strings must change with it.
const std::string kLimitAlert = "Size of saving file is in range of 16 - 4096";
const std::string kTimedAlert = "Error of time setting to take timed shot";
const std::string kPortAlert = "Wifi port is incorrect;out of range.";

// A configuration with two languages and the timed-shot bounds the checks compare with.
platform::PlistDictionary twoLanguageConfig(int language = 0) {
    // Holds the language list (count 2, indices 0 and 1) and, for each unit, the minimum, maximum
    // and default for timed shots. The tests read these numbers back: the hour row's maximum 3600
    // shows as "(max.3600)", and its default 60 replaces a typed value when the hour unit is
    // picked.
    return {{"language", language},
            {"language_count", 2},
            {"lang_0_langid", "en"},
            {"lang_0_langname", "en"},
            {"lang_0_langshow", "English"},
            {"lang_1_langid", "zh-Hans"},
            {"lang_1_langname", "zh-Hans"},
            {"lang_1_langshow", "简体中文"},
            {"moviesizemax", 500},
            {"minshots_perminute_taking", 1},
            {"maxshots_perminute_taking", 60},
            {"defaultshots_perminute_taking", 1},
            {"minshots_perhour_taking", 1},
            {"maxshots_perhour_taking", 3600},
            {"defaultshots_perhour_taking", 60},
            {"minshots_perday_taking", 1},
            {"maxshots_perday_taking", 86400},
            {"defaultshots_perday_taking", 24},
            {"mintimes_minute_taking", 1},
            {"maxtimes_minute_taking", 1440},
            {"defaulttimes_minute_taking", 10},
            {"mintimes_hour_taking", 1},
            {"maxtimes_hour_taking", 720},
            {"defaulttimes_hour_taking", 1},
            {"mintimes_day_taking", 1},
            {"maxtimes_day_taking", 30},
            {"defaulttimes_day_taking", 1},
            {"wifidevice_ip", "192.168.1.1"},
            {"wifidevice_port", 5580}};
}

// Turns a test row's argument list into formatter arguments in the same order. For example,
// QVariantList{"R", 90, 88} gives one text followed by two numbers.
std::vector<TextArg> argsOf(const QVariantList& list) {
    std::vector<TextArg> args;
    for (const QVariant& v : list) {
        // Only a variant whose type is exactly Int becomes a number. Any other variant, including
        // other numeric types, goes in as its string form.
        if (v.typeId() == QMetaType::Int)
            args.emplace_back(v.toInt());
        else
            args.emplace_back(v.toString().toStdString());
    }
    return args;
}

std::string readFile(const std::filesystem::path& path) {
    // Reads the whole file, capped at 16 << 20 bytes. When the read gives no value, the result is
    // an empty text, so that file adds no keys to the scan.
    return platform::readWholeFile(path.string(), 16 << 20).value_or("");
}

}  // namespace

// Each slot builds a fresh world through setUpWorld, launches the real controller, and drives its
// widgets and handlers directly. It then checks the texts, the stored defaults and the alerts;
// cleanup tears the world down after every slot.
class TextsTest : public QObject {
    Q_OBJECT

private:
    // world_ must stay declared before the two references below. Members are initialised in
    // declaration order, and the references bind to world_'s members.
    World world_;
    // Refers to the world's controller pointer, so it sees whatever the latest launch made. It can
    // be null, which is why cleanup checks it.
    std::unique_ptr<AppController>& app_ = world_.app;
    // Records every alert shown. Tests compare its count and messages, and clear it when a fresh
    // count is needed.
    AlertLog& alerts_ = world_.alerts;

    // Folder of the test bundle in which each language's .lproj folder holds its
    // Localizable.strings table.
    std::string resources() const { return world_.root + "/Bundle.app/Contents/Resources"; }

    // Sets up the world with the two-language configuration; the argument is the stored language
    // index.
    void setUpWorld(int language = 0) { QVERIFY(world_.setUp("1b3f;05a3", {}, twoLanguageConfig(language))); }

    // Creates the language folder, then writes a well-formed dictionary table into it. Values need
    // not be texts, as the "number" row shows.
    void writeTable(const std::string& folder, const platform::PlistDictionary& texts) {
        QVERIFY(platform::makeFolders(resources() + "/" + folder + ".lproj"));
        QVERIFY(
            platform::writePlistDictionaryAtomically(resources() + "/" + folder + ".lproj/Localizable.strings", texts));
    }

    // Writes the bytes exactly as given, so damaged or non-dictionary tables can be placed where a
    // table is read.
    void writeRawTable(const std::string& folder, const std::string& bytes) {
        QVERIFY(platform::makeFolders(resources() + "/" + folder + ".lproj"));
        QVERIFY(platform::writeFileAtomically(resources() + "/" + folder + ".lproj/Localizable.strings", bytes));
    }

    // Launches with the alert of a missing camera answered and forgotten.
    void launchWithoutCamera() {
        // Checking for exactly one alert proves the missing-camera alert is the only one at
        // launch. Clearing the log makes later counts in the test start from zero.
        world_.launch();
        QCOMPARE(alerts_.shown.size(), std::size_t(1));
        alerts_.shown.clear();
    }

    SimulatedCamera& launchWithCamera() {
        // The camera is added before launch, so the launch finds and previews it. It is returned
        // so tests can read its location.
        SimulatedCamera& camera = world_.kernel->addCamera(cameraSpec("1-2", 0x046d));
        world_.launch();
        // QVERIFY returns from the function it sits in. This function returns a reference, so the
        // check is wrapped in a void lambda.
        [&] { QVERIFY(world_.previewRuns()); }();
        return camera;
    }

    // Picks a language in the settings panel's language box, as the user does.
    void pickLanguage(int index) {
        // Setting the index is followed by a direct call of the selection handler, the same call
        // the user's pick leads to.
        app_->languageComboBox->setCurrentIndex(index);
        app_->comboBoxSelectionDidChange(app_->languageComboBox);
    }

    // The status line, where both state texts and hover texts show.
    QString status() const { return app_->mPromptContentTextField->text(); }

    // Makes the controller believe a camera is previewed without one streaming.
    void pretendPreview(const CaptureResolution& resolution = CaptureResolution(640, 480)) {
        // With a location and a resolution set, the tests expect preview texts. For example,
        // 640x480 with no format shows as "640X480 " with a trailing space, which the expected
        // texts keep.
        app_->setLocationID(0x01020000u);
        app_->setResolutionOfCapturing(resolution);
    }

    void chooseRotation(int item) {
        // The popup goes to the rotation object's own handler as its sender, the way a pick from
        // the popup would.
        QComboBox* popup = app_->_rotateSampleImp->_pbOfRotateSample;
        popup->setCurrentIndex(item);
        app_->_rotateSampleImp->rotateBySelectPopupItem(popup);
    }

private slots:
    void cleanup() {
        // Flags that tests set directly are cleared before teardown, so the controller is torn
        // down idle.
        if (app_) {
            app_->bTakePhoto = false;
            app_->bVideoRecording = false;
            app_->bTakePhotoEachTime = false;
        }
        world_.tearDown();
        // The preferred languages, the folder chooser and the URL opener are process-wide. The
        // hooks capture a test's locals by reference, so leaving them installed would call into a
        // finished test's stack.
        platform::clearPreferredLanguagesForTesting();
        setFolderChooserHook(nullptr);
        setUrlOpenerHook(nullptr);
    }

    // --- Lookup and relabel -----------------------------------------------------------------

    void relabelFollowsAnAppliedLanguage() {
        setUpWorld(0);
        // The English table gives two keys. The Chinese table lacks the Undo key, the adjust
        // panel's title, the main window's title and popup item 0, so after the switch those show
        // their built-in texts rather than the English ones.
        writeTable("en", {{"ui_view_btn_settings", "Settings (en)"}, {"ui_setting_btn_undo", "Undo (en)"}});
        writeTable("zh-Hans", {{"ui_view_btn_settings", "设置按钮"},
                               {"ui_view_lab_prompt", "提示:"},
                               {"ui_setting_btn_apply", "应用"},
                               {"ui_dlg_about", "关于本程序"},
                               {"ui_alert_ok", "确定"},
                               {"ui_adjust_lab_brightness", "亮度:"},
                               {"ui_view_menu_rotate_180", "旋转 180°"},
                               {"ui_view_popup_btn_flip", "翻转"},
                               {"ui_alert_no_camera", "没有摄像头"}});
        launchWithoutCamera();
        // Before any pick, index 0 gives the English table's texts.
        QCOMPARE(app_->lSetSettingButton->toolTip(), QString("Settings (en)"));
        QCOMPARE(app_->lCancelButton->text(), QString("Undo (en)"));
        QCOMPARE(app_->languageComboBox->currentText(), QString("English"));

        // Opens the settings panel so the language box is live.
        app_->setSetting(nullptr);
        pickLanguage(1);
        // The pick is in force for every lookup at once; the labels wait for Apply.
        QCOMPARE(app_->messageForNotCaptureDevice(), std::string("没有摄像头"));
        QCOMPARE(app_->lSetSettingButton->toolTip(), QString("Settings (en)"));

        // Apply stores index 1 in the defaults and relabels every window: main window, settings
        // panel, About panel, adjust panel and rotation popup.
        app_->applySetting(nullptr);
        QVERIFY(alerts_.shown.empty());
        QCOMPARE(platform::standardUserDefaults().integerForKey("language"), std::int64_t(1));
        QCOMPARE(app_->lSetSettingButton->toolTip(), QString("设置按钮"));  // main window
        QCOMPARE(app_->lSetSettingButton->text(), QString("设置按钮"));     // its caption with it
        QCOMPARE(app_->mPromptHintTextField->text(), QString("提示:"));
        QCOMPARE(app_->lApplyingButton->text(), QString("应用"));  // settings panel
        QCOMPARE(app_->lCancelButton->text(), QString("Undo"));    // key missing: default
        QCOMPARE(app_->languageComboBox->currentText(), QString("简体中文"));
        QCOMPARE(app_->mAboutDlg->windowTitle(), QString("关于本程序"));  // About panel
        QCOMPARE(app_->mSureButtonForAboutDlg->text(), QString("确定"));
        QCOMPARE(app_->adjustPanel->findChild<QLabel*>("labBrightness")->text(), QString("亮度:"));  // adjust panel
        QCOMPARE(app_->adjustPanel->windowTitle(), QString("Norvique Lumetra"));
        QComboBox* popup = app_->_rotateSampleImp->_pbOfRotateSample;  // rotation popup
        QCOMPARE(popup->itemText(0), QString("Not Rotate"));
        QCOMPARE(popup->itemText(3), QString("旋转 180°"));
        QCOMPARE(popup->placeholderText(), QString("翻转"));
        QCOMPARE(app_->mMainWindow->windowTitle(), QString("Default View"));
    }

    // A damaged table gives the built-in texts and one line that names it; a missing one is no
    // fault. A text longer than a table may give shows its built-in text instead.
    void brokenTablesFallBackToDefaults_data() {
        // lines is the number of log lines that name the table's path. okText is the lookup's
        // answer for ui_alert_ok with the default "Ok". Only the "bound" row gets a table text
        // back; every other row falls back.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("okText");
        QTest::addColumn<int>("lines");
        QTest::newRow("no table") << "missing" << "Ok" << 0;
        QTest::newRow("not a property list") << "garbage" << "Ok" << 1;
        QTest::newRow("a NUL in a text") << "nul" << "Ok" << 1;
        QTest::newRow("root is an array") << "array" << "Ok" << 1;
        QTest::newRow("value is no text") << "number" << "Ok" << 1;
        QTest::newRow("index beyond the list") << "beyond" << "Ok" << 0;
        QTest::newRow("a text of a megabyte") << "long" << "Ok" << 1;
        QTest::newRow("a text as long as a table may give") << "bound" << QString(1024, 'k') << 0;
    }

    void brokenTablesFallBackToDefaults() {
        QFETCH(QString, kind);
        QFETCH(QString, okText);
        QFETCH(int, lines);
        setUpWorld(0);
        // The std::string(const char*, 30) constructor keeps only the first 30 bytes, so the
        // document stops partway through its markup.
        if (kind == "garbage") writeRawTable("en", std::string("<plist><dict><key>ui_alert_ok</key>\x01\x02", 30));
        // The NUL is appended as a char. Inside a literal it would end the const char* that the
        // string is built from, and the NUL would be lost.
        if (kind == "nul")
            writeRawTable("en", std::string("<plist><dict><key>ui_alert_ok</key><string>Fi") + '\0' +
                                    "ne</string><key>ui_setting_btn_apply</key><string>Go</string></dict></plist>");
        // A well-formed XML property list whose root is an array, so only the root's type is
        // wrong.
        if (kind == "array")
            writeRawTable("en", *platform::serializePropertyList(platform::PlistArray{"ui_alert_ok", "Fine"},
                                                                 platform::PlistFormat::Xml));
        // Numbers where texts belong. The whole table is refused, so even the apply key it gives
        // shows its default.
        if (kind == "number") writeTable("en", {{"ui_alert_ok", 7}, {"ui_setting_btn_apply", 8}});
        // The table itself is fine. The fault comes from the out-of-range index set after launch.
        if (kind == "beyond") writeTable("en", {{"ui_alert_ok", "Fine"}});
        // 1 << 20 is 1 048 576 characters, more than a table text may have. The second key checks
        // that the rest of the table still loads.
        if (kind == "long") writeTable("en", {{"ui_alert_ok", std::string(1 << 20, 'k')}, {"ui_dlg_viewer", "Viewer"}});
        // 1024 characters is accepted and comes back as written.
        if (kind == "bound") writeTable("en", {{"ui_alert_ok", okText.toStdString()}, {"ui_dlg_viewer", "Viewer"}});
        // Captures log lines from here on, so the launch's reading of the table is counted.
        testsupport::LogCapture log;
        launchWithoutCamera();
        // A start refuses a stored index beyond the list; the lookup answers one with the defaults.
        if (kind == "beyond") app_->viewSettingParam->setLanuageSelector(5);
        // The labels checked below show their built-in texts in every row, because no table here
        // gives their keys.
        QCOMPARE(QString::fromStdString(app_->myNSLocationString("ui_alert_ok", "Ok")), okText);
        QCOMPARE(app_->lApplyingButton->text(), QString("Apply"));
        QCOMPARE(app_->lSetSettingButton->toolTip(), QString("Settings"));
        QCOMPARE(app_->mAutoCreatingFolderComboBox->itemText(1), QString("创建文件夹"));
        // The built-in range format filled with the minute row's maximum, 60, from the
        // configuration.
        QCOMPARE(app_->lShotsTakingPreTimeRangeLab->text(), QString("(max.60)"));
        // The other texts of a table that keeps some still show.
        if (kind == "long" || kind == "bound") QCOMPARE(app_->mMainWindow->windowTitle(), QString("Viewer"));
        // A damaged table logs exactly one line naming its path. A missing table and an
        // out-of-range index log nothing.
        QCOMPARE(log.count(resources() + "/en.lproj/Localizable.strings"), lines);
    }

    void eachTableIsReadOnce() {
        setUpWorld(0);
        writeTable("en", {{"ui_alert_ok", "Fine"}});
        launchWithoutCamera();
        // The first lookup reads the table and keeps it. Rewriting the file afterwards does not
        // change later answers in this run.
        QCOMPARE(app_->myNSLocationString("ui_alert_ok", "Ok"), std::string("Fine"));
        writeTable("en", {{"ui_alert_ok", "Changed"}});
        QCOMPARE(app_->myNSLocationString("ui_alert_ok", "Ok"), std::string("Fine"));
        // An empty text in a table is a text, not a missing one.
        writeTable("zh-Hans", {{"ui_alert_ok", ""}});
        // Index 1 selects the zh-Hans table, read for the first time here, whose empty text comes
        // back empty rather than as "Ok".
        app_->viewSettingParam->setLanuageSelector(1);
        QCOMPARE(app_->myNSLocationString("ui_alert_ok", "Ok"), std::string());
    }

    void indexBelowMinusOneUsesThePlatformLocalization_data() {
        // One row's preferred tag has a region added to a folder's name. The other row's tag
        // matches no folder and falls back to the en table.
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QString>("expected");
        QTest::newRow("preferred language has a folder") << "zh-Hans-CN" << "确定";
        QTest::newRow("none has: the development one") << "fr-FR" << "OK-en";
    }

    void indexBelowMinusOneUsesThePlatformLocalization() {
        QFETCH(QString, preferred);
        QFETCH(QString, expected);
        setUpWorld(0);
        writeTable("en", {{"ui_alert_ok", "OK-en"}});
        writeTable("zh-Hans", {{"ui_alert_ok", "确定"}});
        // Set before launch, so the launch and every lookup see only this language.
        platform::setPreferredLanguagesForTesting({preferred.toStdString()});
        launchWithoutCamera();
        // An index of -2 leaves the choice of table to the platform's preferred languages set
        // above.
        app_->viewSettingParam->setLanuageSelector(-2);
        QCOMPARE(QString::fromStdString(app_->myNSLocationString("ui_alert_ok", "Ok")), expected);
        // The bundle has no text for this key: the key itself stands, not the default.
        QCOMPARE(app_->myNSLocationString("ui_no_such_key", "Default"), std::string("ui_no_such_key"));
    }

    // --- Formats ----------------------------------------------------------------------------

    void formatsFillOnlyMatchingPlaceholders_data() {
        // A table text is used only when its placeholders match the fallback's in kind and count.
        // Otherwise the fallback format is filled with the arguments instead.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("same placeholders") << "(最大 %d)" << "(max.%d)" << QVariantList{60} << "(最大 60)";
        // %@ where %d is expected is a mismatch, so the fallback gives "(max.60)".
        QTest::newRow("text where a number goes") << "(max %@)" << "(max.%d)" << QVariantList{60} << "(max.60)";
        QTest::newRow("one too many") << "%d of %d" << "(max.%d)" << QVariantList{60} << "(max.60)";
        // The text holds one text and one number but three arguments are given. The fallback "%@
        // %d %d" matches them and gives "R 90 88".
        QTest::newRow("one too few") << "进行 %@ %d" << "%@ %d %d" << QVariantList{"R", 90, 88} << "R 90 88";
        // %s counts as a text, the same as %@, so the table text is used.
        QTest::newRow("%s is a text too") << "分辨率 %s" << "Res %@" << QVariantList{"640X480 "} << "分辨率 640X480 ";
        // "%%" prints a single percent sign and takes no argument.
        QTest::newRow("percent sign") << "100%% at %@" << "At %@" << QVariantList{"R"} << "100% at R";
        // Zero padding to width 3 turns 7 into "007".
        QTest::newRow("zero padding") << "No.%03d" << "%d" << QVariantList{7} << "No.007";
        // Padding keeps the sign first: -42 in width five gives "-0042".
        QTest::newRow("negative zero padded") << "%05d" << "%d" << QVariantList{-42} << "-0042";
        // A minus flag pads on the right: "ab" in width four becomes "ab  ".
        QTest::newRow("left-aligned width") << "[%-4@]" << "%@" << QVariantList{"ab"} << "[ab  ]";
        // This and the next two rows are refused texts, so each shows the fallback filled: "5".
        QTest::newRow("lone percent at the end") << "50%" << "%d" << QVariantList{5} << "5";
        QTest::newRow("width too large") << "%99999d" << "%d" << QVariantList{5} << "5";
        QTest::newRow("unknown conversion") << "%x" << "%d" << QVariantList{5} << "5";
        // The result is "R" whether the text or the fallback is used.
        QTest::newRow("positional argument") << "%1$@" << "%@" << QVariantList{"R"} << "R";
        QTest::newRow("no placeholders") << "停止" << "Stop" << QVariantList{} << "停止";
        // A placeholder left without an argument prints nothing: "a and ".
        QTest::newRow("missing argument prints nothing") << "%@ and %@" << "%@ and %@" << QVariantList{"a"} << "a and ";
    }

    void formatsFillOnlyMatchingPlaceholders() {
        QFETCH(QString, text);
        QFETCH(QString, fallback);
        QFETCH(QVariantList, args);
        QFETCH(QString, expected);
        // Calls the formatter directly; no world or controller is involved.
        QCOMPARE(QString::fromStdString(formatLocalized(text.toStdString(), fallback.toStdString(), argsOf(args))),
                 expected);
    }

    void mismatchedTableFormatsShowTheDefault() {
        setUpWorld(0);
        // Each text here has placeholders that differ from its built-in format, so every place
        // that shows one of them must fall back.
        writeTable("en", {{"ui_setting_lab_shots_range", "(max %@)"},
                          {"ui_prompt_doing_preview", "Preview %d %d"},
                          {"ui_alert_not_exist_resource_location", "%@ %@ missing"},
                          {"ui_prompt_in_stop_recording_btn", "Stop %@"}});
        launchWithoutCamera();
        app_->setSetting(nullptr);
        // "(max %@)" is refused for a number argument, so the built-in format gives "(max.60)".
        QCOMPARE(app_->lShotsTakingPreTimeRangeLab->text(), QString("(max.60)"));
        pretendPreview();
        // One status tick shows the preview line. "Preview %d %d" wants two numbers and is
        // refused, so the built-in text shows.
        app_->doTimerByMainViewer();
        QCOMPARE(status(), QString("系统正在以分辨率640X480 进行预览"));
        // The table's two-text format does not match the one path given, so the built-in format is
        // filled with the saving folder.
        app_->reportedLocationSettingError();
        QCOMPARE(alerts_.shown.back().message, "Don't location " + world_.saving + " existed in setting");
        // A text shown unformatted keeps its placeholder as written.
        app_->bVideoRecording = true;
        // processEvents lets the buttons get their geometry before the pointer point is taken from
        // it.
        QApplication::processEvents();
        QVERIFY(app_->doMouseMovedByMainViewer(app_->buttonVideoRecording->geometry().center().x(),
                                               app_->buttonVideoRecording->geometry().center().y()));
        QCOMPARE(status(), QString("Stop %@"));
    }

    void shippedTablesCoverEveryKey() {
        namespace fs = std::filesystem;
        // Root of the source tree, given at build time.
        const fs::path source(LUMETRA_SOURCE_DIR);
        // Matches a "ui_..." key literal followed by a comma and a second string literal, which is
        // the default at a call site. Group 2 keeps escape sequences as written.
        const std::regex pair("\"(ui_[a-z0-9_]+)\"\\s*,\\s*\"((?:[^\"\\\\]|\\\\.)*)\"");
        std::map<std::string, std::string> used;  // key -> default text at a call site
        for (const char* folder : {"app", "usbcamera", "browser"}) {
            // A folder absent from the tree is skipped.
            if (!fs::exists(source / folder)) continue;
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source / folder)) {
                const std::string ext = entry.path().extension().string();
                if (ext != ".cpp" && ext != ".h") continue;
                const std::string code = readFile(entry.path());
                // emplace keeps the first default seen for a key; later call sites with the same
                // key do not replace it.
                for (std::sregex_iterator it(code.begin(), code.end(), pair), end; it != end; ++it)
                    used.emplace((*it)[1].str(), (*it)[2].str());
            }
        }
        // Three keys known to be used must have been found. A scan that found nothing fails here
        // instead of passing every later check with no keys.
        QVERIFY(used.count("ui_alert_ok") && used.count("ui_view_menu_rotate_180") &&
                used.count("ui_prompt_doing_timed_shot"));
        for (const char* language : {"en", "zh-Hans"}) {
            const auto table = platform::readPlistDictionary(
                (source / "resources" / (std::string(language) + ".lproj") / "Localizable.strings").string());
            // A table that cannot be read fails with the language's name.
            QVERIFY2(table, language);
            for (const auto& [key, fallback] : used) {
                const auto found = table->find(key);
                // Every key found must have a non-empty text in the table.
                QVERIFY2(found != table->end() && found->second.string() && !found->second.string()->empty(),
                         qPrintable(QString("%1 lacks %2").arg(language, QString::fromStdString(key))));
                // Each text's formatSignature must equal its default's, so the shipped texts carry
                // the placeholders that their call sites fill.
                QVERIFY2(formatSignature(*found->second.string()) == formatSignature(fallback),
                         qPrintable(QString("%1: placeholders of %2").arg(language, QString::fromStdString(key))));
            }
        }
    }

    // --- Settings panel ---------------------------------------------------------------------

    void applyRefusesABadField_data() {
        // The test replaces $ROOT and $SAVING with the world's root and saving folders. Those
        // paths exist only once the world is set up.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("shownAfter");
        // 15 and 4097 lie just outside 16 - 4096, and text without digits fails the same way. The
        // field then shows the stored 500 again.
        QTest::newRow("limit 15") << "limit" << "15" << QString::fromStdString(kLimitAlert) << "500";
        QTest::newRow("limit 4097") << "limit" << "4097" << QString::fromStdString(kLimitAlert) << "500";
        QTest::newRow("limit without digits") << "limit" << "abc" << QString::fromStdString(kLimitAlert) << "500";
        // The minute row's bounds from the configuration are 1 and 60, so 61 and 0 fail. The field
        // returns to its value 1.
        QTest::newRow("shots above the minute maximum") << "shots" << "61" << QString::fromStdString(kTimedAlert) << "1";
        QTest::newRow("shots below the minimum") << "shots" << "0" << QString::fromStdString(kTimedAlert) << "1";
        // 1441 is one above the minute maximum of 1440 for the times row. The field returns to 10.
        QTest::newRow("minutes above the maximum") << "minutes" << "1441" << QString::fromStdString(kTimedAlert) << "10";
        // 0 and 65536 are both refused. The field returns to the configured 5580.
        QTest::newRow("port 0") << "port" << "0" << QString::fromStdString(kPortAlert) << "5580";
        QTest::newRow("port 65536") << "port" << "65536" << QString::fromStdString(kPortAlert) << "5580";
        QTest::newRow("missing location") << "location" << "$ROOT/missing"
                                          << "Don't location $ROOT/missing existed in setting" << "$SAVING";
        QTest::newRow("a file as the location") << "location" << "$ROOT/saving/a file"
                                                << "Don't location $ROOT/saving/a file existed in setting" << "$SAVING";
        QTest::newRow("relative location") << "location" << "." << "Don't location . existed in setting" << "$SAVING";
    }

    void applyRefusesABadField() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, alert);
        QFETCH(QString, shownAfter);
        setUpWorld();
        // A plain file inside the saving folder, for the row that names a file as the location.
        QVERIFY(platform::writeFileAtomically(world_.saving + "/a file", "not a folder"));
        launchWithoutCamera();
        const QString root = QString::fromStdString(world_.root);
        const QString saving = QString::fromStdString(world_.saving);
        typed.replace("$ROOT", root);
        alert.replace("$ROOT", root);
        shownAfter.replace("$SAVING", saving);
        // Maps row names to the panel's fields, so the spoiled field and the untouched ones can be
        // checked the same way.
        const std::map<QString, QLineEdit*> fields{{"limit", app_->movieSavingSizeLimitTextField},
                                                   {"shots", app_->shotsForMinuteTextField},
                                                   {"minutes", app_->minutesForShotTextField},
                                                   {"port", app_->tfWifiDevicePort},
                                                   {"location", app_->resourcesSavingLocationTextField}};

        app_->setSetting(nullptr);
        std::map<QString, QString> before;
        // Records every field's text before the edit, to prove that only the spoiled field
        // changes.
        for (const auto& [name, edit] : fields) before[name] = edit->text();
        fields.at(field)->setText(typed);
        app_->applySetting(nullptr);

        QCOMPARE(alerts_.shown.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(alerts_.shown[0].message), alert);
        // The spoiled field shows the value in force again, not what was typed.
        QCOMPARE(fields.at(field)->text(), shownAfter);
        for (const auto& [name, edit] : fields)
            if (name != field) QCOMPARE(edit->text(), before[name]);
        // Nothing was taken in or stored, and the panel stays open for another try.
        QVERIFY(app_->mSettingDlg->isVisible());
        // No moviesizemax key exists, so nothing was written to the defaults.
        QVERIFY(!platform::standardUserDefaults().objectForKey("moviesizemax"));
        QCOMPARE(app_->viewSettingParam->movieSavingSizeLimit(), 500);
    }

    void applyAcceptsLimitsInRange_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("stored");
        QTest::newRow("lowest") << "16" << 16;
        QTest::newRow("highest") << "4096" << 4096;
        // A comma as a thousands separator is accepted: "1,024" stores 1024.
        QTest::newRow("thousands separator") << "1,024" << 1024;
    }

    void applyAcceptsLimitsInRange() {
        QFETCH(QString, typed);
        QFETCH(int, stored);
        setUpWorld();
        launchWithoutCamera();
        app_->setSetting(nullptr);
        app_->movieSavingSizeLimitTextField->setText(typed);
        app_->applySetting(nullptr);
        QVERIFY(alerts_.shown.empty());
        // A good Apply closes the panel and puts the value both in the working record and in the
        // defaults.
        QVERIFY(!app_->mSettingDlg->isVisible());
        QCOMPARE(app_->viewSettingParam->movieSavingSizeLimit(), stored);
        QCOMPARE(platform::standardUserDefaults().integerForKey("moviesizemax"), std::int64_t(stored));
    }

    void applyReportsOneFieldAtATime() {
        setUpWorld();
        launchWithoutCamera();
        app_->setSetting(nullptr);
        app_->movieSavingSizeLimitTextField->setText("15");
        app_->shotsForMinuteTextField->setText("61");
        app_->minutesForShotTextField->setText("30");
        // Three fields are changed. The first Apply reports only the size limit and resets only
        // that field. The bad 61 stays until the second Apply reports it, and the valid 30
        // survives both.
        app_->applySetting(nullptr);
        QCOMPARE(alerts_.shown.size(), std::size_t(1));
        QCOMPARE(alerts_.shown[0].message, kLimitAlert);
        QCOMPARE(app_->movieSavingSizeLimitTextField->text(), QString("500"));
        QCOMPARE(app_->shotsForMinuteTextField->text(), QString("61"));
        app_->applySetting(nullptr);
        QCOMPARE(alerts_.shown.size(), std::size_t(2));
        QCOMPARE(alerts_.shown[1].message, kTimedAlert);
        QCOMPARE(app_->shotsForMinuteTextField->text(), QString("1"));
        QCOMPARE(app_->minutesForShotTextField->text(), QString("30"));
    }

    void applyOnAnUnwritableConfigurationFolderShowsTheFailure() {
        setUpWorld();
        launchWithoutCamera();
        // The configuration folder cannot be made: a file stands where its parent should be.
        const std::string blocker = world_.root + "/config-blocker";
        QVERIFY(platform::writeFileAtomically(blocker, "a file, not a folder"));
        const std::string path = blocker + "/NorviqueLumetra/defaults.plist";
        // Points the process-wide defaults at a path whose parent folder cannot be made.
        platform::setStandardUserDefaults(std::make_unique<platform::FileUserDefaults>(path));

        app_->setSetting(nullptr);
        app_->movieSavingSizeLimitTextField->setText("1024");
        app_->applySetting(nullptr);
        QCOMPARE(alerts_.shown.size(), std::size_t(1));
        QCOMPARE(alerts_.shown[0].message,
                 std::string("The settings could not be saved; they apply until the program ends."));
        // Applied for this run, the panel still open, nothing on disk.
        QVERIFY(app_->mSettingDlg->isVisible());
        // The value still reaches both the working and the in-use record for this run.
        QCOMPARE(app_->viewSettingParam->movieSavingSizeLimit(), 1024);
        QCOMPARE(app_->preUsingSettingParam->movieSavingSizeLimit(), 1024);
        QVERIFY(!QFileInfo::exists(QString::fromStdString(path)));

        // Once the folder can be made, the next Apply stores and closes as usual.
        QVERIFY(QFile::remove(QString::fromStdString(blocker)));
        app_->applySetting(nullptr);
        // The count stays at one: the second Apply raises nothing.
        QCOMPARE(alerts_.shown.size(), std::size_t(1));
        QVERIFY(!app_->mSettingDlg->isVisible());
        const auto stored = platform::readPlistDictionary(path);
        QVERIFY(stored);
        // The file now exists and holds the applied 1024.
        QCOMPARE(stored->at("moviesizemax").intValue(), 1024);
    }

    void applyThenUndoThenDefault() {
        setUpWorld();
        launchWithoutCamera();
        SettingParams& working = *app_->viewSettingParam;

        app_->setSetting(nullptr);
        // Picking the hour unit puts the hour default 60 in the shots field and the hour maximum
        // 3600 in the range label.
        app_->lShotsTakingPreHourRadioCell->click();
        QCOMPARE(app_->shotsForMinuteTextField->text(), QString("60"));
        QCOMPARE(app_->lShotsTakingPreTimeRangeLab->text(), QString("(max.3600)"));
        // 120 lies within the hour maximum of 3600.
        app_->shotsForMinuteTextField->setText("120");
        app_->movieSavingSizeLimitTextField->setText("1,024");
        app_->mAutoCreatingFolderComboBox->setCurrentIndex(1);
        app_->mMovieTypeEnumComboBox->setCurrentIndex(1);
        // Apply is clicked through its button rather than by calling the handler.
        app_->lApplyingButton->click();
        QVERIFY(alerts_.shown.empty());
        QVERIFY(!app_->mSettingDlg->isVisible());
        // Unit 1 is the hour row picked above.
        QCOMPARE(working.mTimeTypeOfShotsForTimedShot(), 1);
        QCOMPARE(working.mObjShotsTakingPreHour()->nCurrentValueForTimedShot(), 120);
        QCOMPARE(working.movieSavingSizeLimit(), 1024);
        QCOMPARE(working.movieTypeEnum(), 1);
        QVERIFY(working.isAutoCreatingResourcesFolder());
        QCOMPARE(app_->preUsingSettingParam->movieSavingSizeLimit(), 1024);
        platform::UserDefaults& stored = platform::standardUserDefaults();
        QCOMPARE(stored.integerForKey("timetype_takingshots_pretime"), std::int64_t(1));
        QCOMPARE(stored.integerForKey("shots_taking_pretime"), std::int64_t(120));
        QCOMPARE(stored.integerForKey("moviesizemax"), std::int64_t(1024));
        QCOMPARE(stored.stringForKey("resourcespath"), std::optional<std::string>(world_.saving));

        // A unit picked in the panel is in force at once; Undo brings back the last Apply.
        app_->setSetting(nullptr);
        QCOMPARE(app_->shotsForMinuteTextField->text(), QString("120"));
        QVERIFY(app_->lShotsTakingPreHourRadioCell->isChecked());
        // Picking the day unit sets type 2 in the working record at once.
        app_->lShotsTakingPreDayRadioCell->click();
        QVERIFY(!app_->lShotsTakingPreHourRadioCell->isChecked());
        QVERIFY(app_->lTimesOfTakingMinuteRadioCell->isChecked());  // the other row keeps its unit
        QCOMPARE(working.mTimeTypeOfShotsForTimedShot(), 2);
        // Undo brings back type 1 from the last Apply.
        app_->lCancelButton->click();
        QVERIFY(!app_->mSettingDlg->isVisible());
        QCOMPARE(working.mTimeTypeOfShotsForTimedShot(), 1);

        // Default loads the configuration's values into the panel and the working record, and
        // stores nothing.
        app_->setSetting(nullptr);
        // Default loads the configuration: limit 500, unit 0, the shots field at the minute
        // default 1 and the folder box at 0. The panel stays open.
        app_->lDefaultButton->click();
        QVERIFY(app_->mSettingDlg->isVisible());
        QCOMPARE(working.movieSavingSizeLimit(), 500);
        QCOMPARE(working.mTimeTypeOfShotsForTimedShot(), 0);
        QVERIFY(!working.isAutoCreatingResourcesFolder());
        QCOMPARE(app_->movieSavingSizeLimitTextField->text(), QString("500"));
        QCOMPARE(app_->shotsForMinuteTextField->text(), QString("1"));
        QCOMPARE(app_->mAutoCreatingFolderComboBox->currentIndex(), 0);
        // The stored value is still the applied 1024.
        QCOMPARE(stored.integerForKey("moviesizemax"), std::int64_t(1024));
        // Undo after Default brings back the applied 1024 and unit 1.
        app_->lCancelButton->click();
        QCOMPARE(working.movieSavingSizeLimit(), 1024);
        QCOMPARE(working.mTimeTypeOfShotsForTimedShot(), 1);
    }

    void applyStoresThePreviewedCamera_data() {
        QTest::addColumn<bool>("withCamera");
        QTest::newRow("camera previewed") << true;
        QTest::newRow("no camera") << false;
    }

    void applyStoresThePreviewedCamera() {
        QFETCH(bool, withCamera);
        setUpWorld();
        std::uint32_t location = 0;
        if (withCamera)
            location = locationOf(launchWithCamera());
        else
            launchWithoutCamera();
        app_->setSetting(nullptr);
        app_->applySetting(nullptr);
        QVERIFY(alerts_.shown.empty());
        platform::UserDefaults& stored = platform::standardUserDefaults();
        // The webcamid key exists only when a camera was previewed.
        QCOMPARE(bool(stored.objectForKey("webcamid")), withCamera);
        if (!withCamera) return;
        // The location number is stored as a double.
        QCOMPARE(stored.doubleForKey("webcamid"), double(location));
        QCOMPARE(stored.boolForKey("iswifidevice"), false);
        QCOMPARE(stored.integerForKey("captureresolution_width"), std::int64_t(640));
        QCOMPARE(stored.integerForKey("captureresolution_height"), std::int64_t(480));
        // The previewed resolution's format text is empty here, and it is stored empty.
        QCOMPARE(stored.stringForKey("captureresolution_format"), std::optional<std::string>(""));
    }

    void applyRebuildsFoldersOnlyOnChange() {
        setUpWorld();
        launchWithoutCamera();
        // Counts emissions of resourcesTreeShown; the first argument of each is the folder shown.
        QSignalSpy shown(app_.get(), &AppController::resourcesTreeShown);

        app_->setSetting(nullptr);
        // An Apply that changes nothing rebuilds nothing.
        app_->applySetting(nullptr);
        QCOMPARE(shown.count(), 0);

        app_->setSetting(nullptr);
        // Turning auto-creation on is a change, so there is one emission naming the folder under
        // the saving folder.
        app_->mAutoCreatingFolderComboBox->setCurrentIndex(1);
        app_->applySetting(nullptr);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.at(0).at(0).toString(), QString::fromStdString(world_.saving + "/Norvique Lumetra"));

        const std::string other = world_.root + "/other";
        QVERIFY(platform::makeFolders(other));
        app_->setSetting(nullptr);
        app_->resourcesSavingLocationTextField->setText(QString::fromStdString(other));
        // A new location is a change too. The three kind folders are created under it.
        app_->applySetting(nullptr);
        QVERIFY(alerts_.shown.empty());
        QCOMPARE(shown.count(), 2);
        for (const char* kind : {"Single Shots", "Timed Shots", "Movies"})
            QVERIFY(std::filesystem::is_directory(other + "/Norvique Lumetra/" + kind));
        QCOMPARE(app_->viewSettingParam->resourcesSavingLocation(), std::optional<std::string>(other));
    }

    void unitChoiceDropsTheTypedValue() {
        setUpWorld();
        launchWithoutCamera();
        app_->setSetting(nullptr);
        // 30 is typed but never applied.
        app_->shotsForMinuteTextField->setText("30");
        // The hour unit for the times row puts its hour default 1 in the field and the hour
        // maximum 720 in the label.
        app_->lTimesOfTakingHourRadioCell->click();
        QCOMPARE(app_->minutesForShotTextField->text(), QString("1"));
        QCOMPARE(app_->lTimesOfRangeLab->text(), QString("(max.720)"));
        QCOMPARE(app_->viewSettingParam->mTimeTypeOfTimesForTimedShot(), 1);
        // The hour unit for shots drops the typed 30 for the hour default 60.
        app_->lShotsTakingPreHourRadioCell->click();
        QCOMPARE(app_->shotsForMinuteTextField->text(), QString("60"));
        // The close box is Undo.
        app_->mSettingDlg->close();
        QVERIFY(!app_->mSettingDlg->isVisible());
        // Closing undoes both units. The minute value is still 1, because 30 was never taken in.
        QCOMPARE(app_->viewSettingParam->mTimeTypeOfTimesForTimedShot(), 0);
        QCOMPARE(app_->viewSettingParam->mTimeTypeOfShotsForTimedShot(), 0);
        QCOMPARE(app_->viewSettingParam->mObjShotsTakingPreMinute()->nCurrentValueForTimedShot(), 1);
    }

    void folderChooserFillsTheLocation() {
        setUpWorld();
        launchWithoutCamera();
        QVERIFY(platform::makeFolders(world_.root + "/chosen"));
        app_->setSetting(nullptr);
        std::optional<std::string> answer = world_.root + "/chosen";
        std::vector<std::string> openedAt;
        // The hook replaces the folder chooser. It records where it opened and returns answer, and
        // a reset answer acts as a cancel.
        setFolderChooserHook([&](QWidget*, const std::string& start) {
            openedAt.push_back(start);
            return answer;
        });
        // The field holds the saving folder, so the chooser opens there and its answer fills the
        // field.
        app_->lResourcesSavingLocationButton->click();
        QCOMPARE(app_->resourcesSavingLocationTextField->text(), QString::fromStdString(world_.root + "/chosen"));
        answer.reset();  // the user cancels
        app_->lResourcesSavingLocationButton->click();
        QCOMPARE(app_->resourcesSavingLocationTextField->text(), QString::fromStdString(world_.root + "/chosen"));
        // The chooser only fills the field; the working record keeps the saving folder until an
        // Apply.
        QCOMPARE(app_->viewSettingParam->resourcesSavingLocation(), std::optional<std::string>(world_.saving));
        // A field naming no folder: the chooser opens at the location in force.
        app_->resourcesSavingLocationTextField->setText("/no/such/folder");
        app_->lResourcesSavingLocationButton->click();
        // The chooser opens where the field points, never at the working folder.
        QCOMPARE(openedAt, (std::vector<std::string>{world_.saving, world_.root + "/chosen", world_.saving}));
    }

    void settingsPanelKeys() {
        setUpWorld();
        launchWithoutCamera();
        // Counts chooser openings, to show that no key press opens it.
        int choosers = 0;
        setFolderChooserHook([&](QWidget*, const std::string&) {
            ++choosers;
            return std::nullopt;
        });
        app_->setSetting(nullptr);
        // The panel must be the active window for key clicks to reach the focused field.
        QVERIFY(QTest::qWaitForWindowActive(app_->mSettingDlg));

        // Return in any field applies nothing and opens nothing: a valid new value is not
        // taken in, an invalid one raises no alert.
        app_->shotsForMinuteTextField->setText("7");
        // 7 is valid and 5 is below the limit's range.
        app_->movieSavingSizeLimitTextField->setText("5");
        for (QLineEdit* field : {app_->shotsForMinuteTextField, app_->minutesForShotTextField,
                                 app_->movieSavingSizeLimitTextField, app_->resourcesSavingLocationTextField}) {
            field->setFocus();
            // Both Return and Enter are pressed, including in the location field, whose button
            // opens the chooser.
            QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClick(field, Qt::Key_Enter);
        }
        QCOMPARE(choosers, 0);
        QVERIFY(alerts_.shown.empty());
        QVERIFY(app_->mSettingDlg->isVisible());
        // The in-use minute value is still 1, so the 7 was not taken in.
        QCOMPARE(app_->preUsingSettingParam->mObjShotsTakingPreMinute()->nCurrentValueForTimedShot(), 1);

        // Escape is the close box: the panel goes and the unit picked in it is undone.
        app_->lShotsTakingPreHourRadioCell->click();
        // The unit is in force in the working record before Escape is pressed.
        QCOMPARE(app_->viewSettingParam->mTimeTypeOfShotsForTimedShot(), 1);
        app_->shotsForMinuteTextField->setFocus();
        QTest::keyClick(app_->shotsForMinuteTextField, Qt::Key_Escape);
        QVERIFY(!app_->mSettingDlg->isVisible());
        QCOMPARE(app_->viewSettingParam->mTimeTypeOfShotsForTimedShot(), 0);
        QVERIFY(alerts_.shown.empty());
    }

    void panelsArePlacedOnTheMainWindow() {
        setUpWorld();
        launchWithCamera();
        // Moves the main window to a known place. processEvents lets the move settle before its
        // frame is read.
        app_->mMainWindow->move(100, 80);
        QApplication::processEvents();
        const QRect main = app_->mMainWindow->frameGeometry();

        app_->setSetting(nullptr);
        const QRect setting = app_->mSettingDlg->frameGeometry();
        // Centred both ways. For example, an 800-wide main frame at x 100 and a 400-wide panel put
        // the panel at x 100 + (800 - 400) / 2 = 300.
        QCOMPARE(setting.topLeft(), QPoint(main.x() + (main.width() - setting.width()) / 2,
                                           main.y() + (main.height() - setting.height()) / 2));

        app_->viewSettingParam->setMTimeTypeOfShotsForTimedShot(2);  // not applied: dropped below
        app_->lUploadButton->click();                                // opens the camera-adjust panel
        QVERIFY(!app_->mSettingDlg->isVisible());
        QCOMPARE(app_->viewSettingParam->mTimeTypeOfShotsForTimedShot(), 0);
        QVERIFY(app_->adjustPanel->isVisible());
        const QRect adjust = app_->adjustPanel->frameGeometry();
        // The adjust panel's left edge meets the main window's, and it is centred in height only.
        QCOMPARE(adjust.topLeft(), QPoint(main.x(), main.y() + (main.height() - adjust.height()) / 2));

        // Ok leads back to a freshly filled settings panel.
        app_->adjustPanel->findChild<QPushButton*>("btnOk")->click();
        // Clicking the adjust panel's Ok closes it.
        QVERIFY(!app_->adjustPanel->isVisible());
        QVERIFY(app_->mSettingDlg->isVisible());
    }

    void adjustPanelNeedsAPreviewedCamera() {
        setUpWorld();
        launchWithoutCamera();
        // With no previewed camera, the adjust handler shows the no-camera alert and keeps the
        // panel hidden.
        app_->setAdjustCaerma(nullptr);
        QCOMPARE(alerts_.shown.size(), std::size_t(1));
        QCOMPARE(alerts_.shown[0].message, kNoCameraText);
        QVERIFY(!app_->adjustPanel->isVisible());
    }

    void wifiFieldsStayHiddenAndConnectFails() {
        setUpWorld();
        launchWithCamera();
        app_->setSetting(nullptr);
        // The four wifi controls exist but stay hidden.
        for (QWidget* control :
             {static_cast<QWidget*>(app_->tfWifiDeviceIp), static_cast<QWidget*>(app_->tfWifiDevicePort),
              static_cast<QWidget*>(app_->btConnectWifi), static_cast<QWidget*>(app_->tfWifiHintLab)})
            QVERIFY(control->isHidden());
        // The port field holds the configured 5580.
        QCOMPARE(app_->tfWifiDevicePort->text(), QString("5580"));

        app_->tfWifiDevicePort->setText("70000");
        // An out-of-range port raises the port alert and leaves the previewed camera in place.
        app_->viewWifiDevice(nullptr);
        QCOMPARE(alerts_.shown.back().message, kPortAlert);
        QVERIFY(app_->IsCaptureDevice());

        app_->tfWifiDevicePort->setText("5580");
        // A valid port leads to a connect attempt. Its failure leaves no capture device and stops
        // the preview.
        app_->viewWifiDevice(nullptr);
        QCOMPARE(alerts_.shown.back().message, std::string("Failure to connect wifi device,check network is ok"));
        QVERIFY(!app_->IsCaptureDevice());
        QVERIFY(!world_.previewRuns());
    }

    // --- About panel ------------------------------------------------------------------------

    void aboutTextsComeFromTheBundle_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("shown");  // product, company, address, copyright, version
        // The built-in five texts shown when the bundle's info.plist is absent or unusable.
        const QStringList fromInterface{"Norvique Lumetra", "Norvique", "https://www.norvique.example", "Copyright",
                                        "1.0"};
        QTest::newRow("all five keys") << "all" << QStringList{"Test Product", "Test Company", "https://test.example/x",
                                                      "(c) Test", "Version 9"};
        // One missing key makes all five come from the built-in texts, not just the address.
        QTest::newRow("address missing") << "noAddress" << fromInterface;
        // The same happens with a number where the version text goes.
        QTest::newRow("version is no text") << "numberVersion" << fromInterface;
        QTest::newRow("no info.plist") << "none" << fromInterface;
    }

    void aboutTextsComeFromTheBundle() {
        QFETCH(QString, kind);
        QFETCH(QStringList, shown);
        setUpWorld();
        // Keys as the bundle's info.plist spells them.
        platform::PlistDictionary info{{"Oem Compare Name", "Test Company"},
                                       {"Oem Produce Name", "Test Product"},
                                       {"Oem Compare Wibsite", "https://test.example/x"},
                                       {"Oem Copyright", "(c) Test"},
                                       {"Oem Version", "Version 9"}};
        if (kind == "noAddress") info.erase("Oem Compare Wibsite");
        if (kind == "numberVersion") info["Oem Version"] = 9;
        if (kind != "none")
            QVERIFY(platform::writePlistDictionaryAtomically(world_.root + "/Bundle.app/Contents/info.plist", info));
        launchWithoutCamera();
        QCOMPARE((QStringList{app_->lProduceNameTextFiled->text(), app_->compareNameTextField->text(),
                              app_->hyperlinkTextField->text(), app_->lCopyRightTextField->text(),
                              app_->lVersionTextField->text()}),
                 shown);
    }

    void aboutRunsModallyAndUnfoldsTheLicence() {
        setUpWorld();
        launchWithoutCamera();
        app_->mMainWindow->move(50, 40);
        QDialog* panel = app_->mAboutDlg;
        // A known text, to show whether a status tick during the modal run changes the line.
        app_->mPromptContentTextField->setText("held");

        bool modal = false;
        int licenceHeight = 0;
        QRect before, after;
        // A zero-delay timer runs inside the modal loop that about() starts. Its checks therefore
        // see the panel running, and its button click ends the loop so about() can return.
        QTimer::singleShot(0, this, [&] {
            modal = QApplication::activeModalWidget() == panel;
            app_->doTimerByMainViewer();  // the status line waits for the modal run
            // Moved near the screen's top so it has room to grow downwards.
            panel->move(panel->x(), panel->screen()->availableGeometry().top() + 10);
            before = panel->geometry();
            // Read before the click that unfolds the licence, for the growth check.
            licenceHeight = app_->licenseAgreementText->height();
            QTest::mouseClick(app_->seeMoreBtn, Qt::LeftButton);
            after = panel->geometry();
            app_->mSureButtonForAboutDlg->click();
        });
        app_->about(nullptr);
        QVERIFY(modal);
        // The tick inside the modal run left the status line as it was.
        QCOMPARE(status(), QString("held"));
        QVERIFY(!panel->isVisible());
        // A positive height is needed for the growth check to mean anything. For example, a
        // 200-high licence makes the panel 220 taller.
        QVERIFY(licenceHeight > 0);
        // With room below, it grows downwards: its title bar stays where it was.
        QCOMPARE(after.height(), before.height() + licenceHeight + 20);
        QCOMPARE(after.top(), before.top());
        QCOMPARE(after.width(), before.width());

        // Once unfolded the licence stays; the panel is centred on the main window anew and
        // its close box ends the modal run too.
        app_->mMainWindow->move(200, 120);
        // processEvents applies the move before about() places the panel again.
        QApplication::processEvents();
        bool licenceShown = false, seeMoreShown = true;
        QRect again, againFrame;
        QTimer::singleShot(0, this, [&] {
            licenceShown = app_->licenseAgreementText->isVisible();
            seeMoreShown = app_->seeMoreBtn->isVisible();
            again = panel->geometry();
            againFrame = panel->frameGeometry();
            // This run is ended by the close box instead of the button.
            panel->close();
        });
        app_->about(nullptr);
        QVERIFY(licenceShown);
        QVERIFY(!seeMoreShown);
        // The height is unchanged because the licence stays unfolded.
        QCOMPARE(again.height(), after.height());
        const QRect main = app_->mMainWindow->frameGeometry();
        // Centred on the moved main window, using the same formula as the settings panel.
        QCOMPARE(againFrame.topLeft(), QPoint(main.x() + (main.width() - againFrame.width()) / 2,
                                              main.y() + (main.height() - againFrame.height()) / 2));
        QVERIFY(!panel->isVisible());
    }

    void unfoldedAboutPanelStaysOnTheScreen() {
        setUpWorld();
        launchWithoutCamera();
        QDialog* panel = app_->mAboutDlg;
        QRect area, before, after;
        int licenceHeight = 0;
        QTimer::singleShot(0, this, [&] {
            // The panel sits on the screen's lower edge when the licence unfolds.
            area = panel->screen()->availableGeometry();
            // QRect::bottom() is top + height - 1, so this y puts the frame's last row on the
            // area's last row.
            panel->move(panel->x(), area.bottom() - panel->frameGeometry().height() + 1);
            before = panel->frameGeometry();
            licenceHeight = app_->licenseAgreementText->height();
            QTest::mouseClick(app_->seeMoreBtn, Qt::LeftButton);
            after = panel->frameGeometry();
            app_->mSureButtonForAboutDlg->click();
        });
        app_->about(nullptr);
        QVERIFY(before.bottom() <= area.bottom() && before.top() >= area.top());
        // Fails with the message when the screen cannot hold the grown panel.
        QVERIFY2(before.height() + licenceHeight + 20 <= area.height(), "the screen is too low for this test");
        QCOMPARE(after.height(), before.height() + licenceHeight + 20);
        // The bottom stays pinned to the screen's bottom, so the panel grows upwards by
        // licenceHeight + 20.
        QCOMPARE(after.bottom(), area.bottom());
        QVERIFY(after.top() >= area.top());
    }

    void webAddressOpensWithTheDesktop_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("opened");
        QTest::newRow("web address") << "https://www.norvique.example/about" << "https://www.norvique.example/about";
        // An address without a scheme and an empty text each open nothing and raise no alert.
        QTest::newRow("no scheme") << "www norvique example" << "";
        QTest::newRow("empty") << "" << "";
    }

    void webAddressOpensWithTheDesktop() {
        QFETCH(QString, address);
        QFETCH(QString, opened);
        setUpWorld();
        launchWithoutCamera();
        QStringList seen;
        // Records each URL handed to the desktop instead of opening it.
        setUrlOpenerHook([&](const QUrl& url) { seen << url.toString(); });
        app_->hyperlinkTextField->setText(address);
        QTest::mouseClick(app_->hyperlinkTextField, Qt::LeftButton);
        QCOMPARE(seen, opened.isEmpty() ? QStringList{} : QStringList{opened});
        QVERIFY(alerts_.shown.empty());
    }

    // --- Status line and hover texts --------------------------------------------------------

    void statusLineFollowsTheState_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("expected");
        // The rows rank the states: photo above recording, recording above a series, and a series
        // above preview.
        QTest::newRow("previewing") << "preview" << "系统正在以分辨率1280X720 MJPEG进行预览";
        QTest::newRow("photo outranks recording") << "photo" << "正在以分辨率1280X720 MJPEG进行拍照";
        QTest::newRow("recording outranks a series") << "recording" << "正在以分辨率1280X720 MJPEG进行录像";
        // 150 s into a 90-minute series, 90 minus 2 whole minutes leaves 88.
        QTest::newRow("series of 90 min, 150 s in")
            << "timed150"
            << "正在以分辨率1280X720 MJPEG进行定时摄像，定时时间 90 分钟，剩余时间 88 分钟";
        // 59 s is under one whole minute, so 90 remains.
        QTest::newRow("series of 90 min, 59 s in")
            << "timed59"
            << "正在以分辨率1280X720 MJPEG进行定时摄像，定时时间 90 分钟，剩余时间 90 分钟";
        QTest::newRow("no camera listed") << "none" << QString::fromStdString(kNoCameraText);
        QTest::newRow("cameras listed, none previewed") << "notPreviewed" << "摄像头被其他应用程序占用,不能预览";
    }

    void statusLineFollowsTheState() {
        QFETCH(QString, state);
        QFETCH(QString, expected);
        setUpWorld();
        if (state == "notPreviewed") {
            launchWithCamera();
            // The camera is listed but marked as not previewed.
            app_->setNotViewingWecamState();
        } else {
            launchWithoutCamera();
            if (state != "none") pretendPreview(CaptureResolution(1280, 720, "MJPEG"));
        }
        // Both clocks are fixed to this value. The series start below is set relative to it in
        // milliseconds.
        constexpr double now = 1.7e12;
        const platform::WallClock previous = platform::setWallClock([] { return now; });
        // The series' time so far is a duration: the monotonic clock's.
        const platform::MonotonicClock previousMonotonic = platform::setMonotonicClock([] { return now; });
        app_->viewSettingParam->setMTimeTypeOfTimesForTimedShot(0);
        // A series of 90 in the minute unit (unit 0).
        app_->viewSettingParam->mObjTimesTakingOfMinute()->setNCurrentValueForTimedShot(90);
        // "photo" sets all three flags and "recording" two, so each row shows which state outranks
        // the ones below it.
        if (state == "photo") app_->bTakePhoto = true;
        if (state == "photo" || state == "recording") app_->bVideoRecording = true;
        if (state.startsWith("timed") || state == "photo" || state == "recording") app_->bTakePhotoEachTime = true;
        // 150000 ms is 2.5 minutes and 59000 ms is just under one minute.
        app_->pressTakingPhotosButtonTime = now - (state == "timed59" ? 59000 : 150000);
        app_->doTimerByMainViewer();
        // The clocks are restored before the comparison, because a failing QCOMPARE returns at
        // once and would leave them replaced.
        platform::setWallClock(previous);
        platform::setMonotonicClock(previousMonotonic);
        QCOMPARE(status(), expected);
    }

    void hoverTextHoldsWhileThePointerRests() {
        setUpWorld();
        launchWithoutCamera();
        pretendPreview();
        QApplication::processEvents();
        MainViewer* window = app_->mMainWindow;
        const QRect exit = app_->lExitButton->geometry();
        QVERIFY(!exit.isEmpty());

        // Moving onto the exit button sets the hover flag and shows its text.
        window->mouseMoved(exit.center());
        QVERIFY(window->mIsDoingMouseMoved);
        QCOMPARE(status(), QString("退出系统"));
        // A tick while the pointer rests keeps the hover text.
        window->handleTimer(window->mTimer);
        QCOMPARE(status(), QString("退出系统"));

        // 200 pixels past the button's corner is off the button. The flag clears, but the text
        // stays.
        window->mouseMoved(QPointF(exit.right() + 200, exit.bottom() + 200));
        QVERIFY(!window->mIsDoingMouseMoved);
        QCOMPARE(status(), QString("退出系统"));  // until the next tick
        // The next tick shows the state line again.
        window->handleTimer(window->mTimer);
        QCOMPARE(status(), QString("系统正在以分辨率640X480 进行预览"));
    }

    void hoverTextDoesNotGoStale() {
        setUpWorld();
        launchWithoutCamera();
        QApplication::processEvents();
        MainViewer* window = app_->mMainWindow;

        // The pointer leaves the window from a button: the next tick shows the state again.
        window->mouseMoved(app_->lTakingPhotoButton->geometry().center());
        // With no camera, the photo button's hover text is the no-camera text.
        QCOMPARE(status(), QString::fromStdString(kNoCameraText));
        // Preview is set up afterwards, so the next tick has a preview line to show.
        pretendPreview();
        // A Leave event is sent straight to the window, as the pointer leaving would send it.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(window, &leave);
        window->handleTimer(window->mTimer);
        QCOMPARE(status(), QString("系统正在以分辨率640X480 进行预览"));

        // While the pointer rests on a button, its text follows the button's job and the
        // resolution in use.
        window->mouseMoved(app_->buttonTakingPhotos->geometry().center());
        QCOMPARE(status(), QString("以分辨率640X480 进行定时摄像"));
        // A series started while the pointer rests changes the hover text at the next tick.
        app_->bTakePhotoEachTime = true;
        window->handleTimer(window->mTimer);
        QCOMPARE(status(), QString("停止定时摄像"));
        app_->bTakePhotoEachTime = false;
        window->mouseMoved(app_->buttonVideoRecording->geometry().center());
        // A new resolution reaches the recording button's hover text at the next tick.
        app_->setResolutionOfCapturing(CaptureResolution(1280, 720, "MJPEG"));
        window->handleTimer(window->mTimer);
        QCOMPARE(status(), QString("以分辨率1280X720 MJPEG进行录像"));
        // The flag is still set while the pointer rests on a button.
        QVERIFY(window->mIsDoingMouseMoved);
    }

    void hoverTextsOfTheButtons_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("settings") << "settings" << "" << "打开系统设置";
        QTest::newRow("photo") << "photo" << "" << "以分辨率640X480 进行拍照";
        // Without a camera, the photo and record buttons give the no-camera text.
        QTest::newRow("photo without camera") << "photo" << "noCamera" << QString::fromStdString(kNoCameraText);
        QTest::newRow("timed, idle") << "timed" << "" << "以分辨率640X480 进行定时摄像";
        QTest::newRow("timed, running") << "timed" << "timed" << "停止定时摄像";
        QTest::newRow("record, idle") << "record" << "" << "以分辨率640X480 进行录像";
        QTest::newRow("record, recording") << "record" << "recording" << "停止录像";
        QTest::newRow("record without camera") << "record" << "noCamera" << QString::fromStdString(kNoCameraText);
        QTest::newRow("about") << "about" << "" << "打开关于";
        // The exit text does not change during a recording.
        QTest::newRow("exit while recording") << "exit" << "recording" << "退出系统";
    }

    void hoverTextsOfTheButtons() {
        QFETCH(QString, button);
        QFETCH(QString, state);
        QFETCH(QString, expected);
        setUpWorld();
        launchWithoutCamera();
        // noCamera rows skip the pretended preview.
        if (state != "noCamera") pretendPreview();
        app_->bVideoRecording = state == "recording";
        app_->bTakePhotoEachTime = state == "timed";
        // Lets the buttons get their geometry before their centres are taken.
        QApplication::processEvents();
        const std::map<QString, QWidget*> buttons{
            {"settings", app_->lSetSettingButton}, {"photo", app_->lTakingPhotoButton},
            {"timed", app_->buttonTakingPhotos},   {"record", app_->buttonVideoRecording},
            {"about", app_->lAboutButton},         {"exit", app_->lExitButton}};
        const QRect frame = buttons.at(button)->geometry();
        // The handler must report a hit for a button's centre.
        QVERIFY(app_->doMouseMovedByMainViewer(frame.center().x(), frame.center().y()));
        QCOMPARE(status(), expected);
    }

    void hoverFrameEdges_data() {
        QTest::addColumn<QString>("edge");
        QTest::addColumn<bool>("inside");
        // The rows show that a point on the left x and on y + height count as inside, while x +
        // width and the top y do not.
        QTest::newRow("left edge") << "left" << true;
        QTest::newRow("right edge") << "right" << false;
        QTest::newRow("upper edge") << "top" << false;
        QTest::newRow("lower edge") << "bottom" << true;
    }

    void hoverFrameEdges() {
        QFETCH(QString, edge);
        QFETCH(bool, inside);
        setUpWorld();
        launchWithoutCamera();
        QApplication::processEvents();
        const QRect f = app_->lSetSettingButton->geometry();
        // QRectF's centre keeps the half pixel that an odd size gives.
        const QPointF centre = QRectF(f).center();
        // Each point lies on one edge, at the centre of the other axis.
        const QPointF point = edge == "left"    ? QPointF(f.x(), centre.y())
                              : edge == "right" ? QPointF(f.x() + f.width(), centre.y())
                              : edge == "top"   ? QPointF(centre.x(), f.y())
                                                : QPointF(centre.x(), f.y() + f.height());
        // A known text, so a miss shows as a line that never became the settings text.
        app_->mPromptContentTextField->setText("before");
        app_->doMouseMovedByMainViewer(point.x(), point.y());
        QCOMPARE(status() == QString("打开系统设置"), inside);
    }

    // --- Rotation and flips of the preview --------------------------------------------------

    // What the view shows after the chosen steps, read from the pixels: a square picture whose
    // quarters are red, green, blue and white (clockwise from the top left), and the colours the
    // view's quarters show, clockwise from the top left. A quarter turn one way or the other,
    // and a flip about either axis, each put the colours in another order.
    void turnsCompose_data() {
        QTest::addColumn<QList<int>>("items");
        QTest::addColumn<QString>("quarters");
        // Items are 1 for 90 CW, 2 for 90 CCW, 3 for 180, 4 for a vertical flip and 5 for a
        // horizontal flip. The quarters start from RGBW when unturned.
        QTest::newRow("90 CW: the top left goes to the top right") << QList<int>{1} << "WRGB";
        QTest::newRow("90 CCW: the top left goes to the bottom left") << QList<int>{2} << "GBWR";
        QTest::newRow("180") << QList<int>{3} << "BWRG";
        QTest::newRow("vertical flip: upside down") << QList<int>{4} << "WBGR";
        QTest::newRow("horizontal flip: mirrored") << QList<int>{5} << "GRWB";
        QTest::newRow("90 CW twice: upside down") << QList<int>{1, 1} << "BWRG";
        QTest::newRow("180 twice: unturned") << QList<int>{3, 3} << "RGBW";
        QTest::newRow("vertical flip twice: unturned") << QList<int>{4, 4} << "RGBW";
        // Order matters: flipping then turning gives RWBG, while turning then flipping gives BGRW.
        QTest::newRow("flip vertical, then 90 CCW") << QList<int>{4, 2} << "RWBG";
        QTest::newRow("90 CCW, then flip vertical") << QList<int>{2, 4} << "BGRW";
    }

    void turnsCompose() {
        QFETCH(QList<int>, items);
        QFETCH(QString, quarters);
        setUpWorld();
        launchWithoutCamera();
        // A turn chosen before a preview layer exists does nothing and creates no layer.
        chooseRotation(1);  // before any capture start nothing turns
        QVERIFY(!app_->captureLayer->previewLayer());
        // Installs the layer that the chosen steps then act on.
        app_->captureLayer->installPreviewLayer();
        for (int item : items) chooseRotation(item);
        const PreviewLayer& turned = *app_->captureLayer->previewLayer();
        // Two flips give d exactly 1.0, with no rounding left over.
        if (items == QList<int>{4, 4}) QCOMPARE(turned.d, 1.0);  // flips are exact

        // The controller's turn drawn by a view of its own, square so that every turn fills it.
        constexpr int kSide = 32;
        // The frame shares ownership of this buffer, so the pixels live as long as the frame uses
        // them.
        auto owner = std::make_shared<std::vector<std::uint8_t>>(kSide * kSide * 4);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                // Each pixel's quarter comes from which half its x and y fall in. Each pixel is 4
                // bytes, in the order the bgra name gives.
                const bool right = x >= kSide / 2, bottom = y >= kSide / 2;
                const char* bgra = !bottom ? (right ? "\x00\xff\x00\xff" : "\x00\x00\xff\xff")
                                           : (right ? "\xff\x00\x00\xff" : "\xff\xff\xff\xff");
                std::memcpy(owner->data() + (y * kSide + x) * 4, bgra, 4);
            }
        CaptureLayer layer;
        // The view is twice the picture's side and square, so any turn still fills it.
        layer.resize(2 * kSide, 2 * kSide);
        layer.installPreviewLayer();
        *layer.previewLayer() = turned;
        // 32 by 32 pixels with a row stride of 32 * 4 = 128 bytes.
        layer.offerFrame(PreviewFrame{owner, owner->data(), kSide, kSide, kSide * 4});
        QImage shown(2 * kSide, 2 * kSide, QImage::Format_RGB32);
        // Black shows as '?' wherever the picture failed to cover the view.
        shown.fill(Qt::black);
        layer.render(&shown);
        // The picture fills the whole 64 by 64 view.
        QCOMPARE(layer.lastPictureRect(), QRectF(0, 0, 2 * kSide, 2 * kSide));
        const auto colour = [](QRgb pixel) {
            // Only exact colours get a letter; any other colour gives '?'.
            const std::map<QRgb, QChar> names{{qRgb(255, 0, 0), 'R'}, {qRgb(0, 255, 0), 'G'},
                                              {qRgb(0, 0, 255), 'B'}, {qRgb(255, 255, 255), 'W'}};
            const auto found = names.find(pixel);
            return found == names.end() ? QChar('?') : found->second;
        };
        QString seen;
        // Centres of the view's quarters, at 16 and 48 along each axis, read clockwise from the
        // top left.
        for (const QPoint p : {QPoint(kSide / 2, kSide / 2), QPoint(3 * kSide / 2, kSide / 2),
                               QPoint(3 * kSide / 2, 3 * kSide / 2), QPoint(kSide / 2, 3 * kSide / 2)})
            seen += colour(shown.pixel(p));
        QCOMPARE(seen, quarters);
    }

    void itemZeroAndRestartsLeaveNoTurn() {
        setUpWorld();
        launchWithCamera();
        QComboBox* popup = app_->_rotateSampleImp->_pbOfRotateSample;
        // The popup shows its title whatever was chosen last: what it draws with an item chosen
        // is what it draws with none.
        const auto drawn = [popup] { return popup->grab().toImage(); };
        const QImage untouched = drawn();
        chooseRotation(3);
        // The index is kept even though the drawing does not show it.
        QCOMPARE(popup->currentIndex(), 3);
        QCOMPARE(drawn(), untouched);
        // "Not Rotate" clears the selection and unturns the picture, after any number of steps.
        chooseRotation(1);
        chooseRotation(4);
        // Item 0 sets the index to -1 and gives the identity matrix, even after a turn and a flip.
        chooseRotation(0);
        QCOMPARE(popup->currentIndex(), -1);
        const PreviewLayer& unturned = *app_->captureLayer->previewLayer();
        QCOMPARE((QList<double>{unturned.a, unturned.b, unturned.c, unturned.d, unturned.tx, unturned.ty}),
                 (QList<double>{1, 0, 0, 1, 0, 0}));

        chooseRotation(1);
        // After a 90-degree turn, a is zero within rounding.
        QVERIFY(std::abs(app_->captureLayer->previewLayer()->a) < 1e-12);
        // After a resolution change the turn is the identity again and the popup has no selection.
        QVERIFY(app_->changeSampleResolution(CaptureResolution(1280, 720)));
        const PreviewLayer& fresh = *app_->captureLayer->previewLayer();
        QCOMPARE((QList<double>{fresh.a, fresh.b, fresh.c, fresh.d}), (QList<double>{1, 0, 0, 1}));
        QCOMPARE(popup->currentIndex(), -1);
    }

    void languageChangeKeepsTheTurn() {
        setUpWorld(0);
        writeTable("zh-Hans", {{"ui_view_menu_rotate_180", "旋转 180°"}});
        launchWithoutCamera();
        // The layer is installed by hand, since no camera streams.
        app_->captureLayer->installPreviewLayer();
        chooseRotation(3);
        app_->setSetting(nullptr);
        pickLanguage(1);
        // This Apply relabels the popup in the new language.
        app_->applySetting(nullptr);
        QComboBox* popup = app_->_rotateSampleImp->_pbOfRotateSample;
        QCOMPARE(popup->itemText(3), QString("旋转 180°"));
        // The zh-Hans table lacks item 1, so its built-in text shows.
        QCOMPARE(popup->itemText(1), QString("Rotate 90 CW"));
        // a stays at -1 within rounding, so the 180-degree turn survives the relabel.
        QVERIFY(std::abs(app_->captureLayer->previewLayer()->a + 1) < 1e-12);
    }
};

// Runs every slot of the class. The moc include below is needed because a Q_OBJECT class is
// declared in this .cpp file.
int main(int argc, char** argv) { return testsupport::runQtTests<TextsTest>(argc, argv); }

#include "texts_tests.moc"
