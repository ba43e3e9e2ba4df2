// The demo keeps every photo in its own folder, whatever the settings panel does, with the
// bundle's configuration that sends photos to the home folder by default.
#include "AppTestWorld.h"
#include "tests/support/QtTestMain.h"
#include "tools/DemoSettings.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

using namespace apptest;

class DemoTest : public QObject {
    Q_OBJECT

private:
    World world_;
    std::unique_ptr<AppController>& app_ = world_.app;

private slots:
    void cleanup() { world_.tearDown(); }

    void photosStayInTheDemoFolder_data() {
        QTest::addColumn<QString>("panel");
        QTest::newRow("as started") << "";
        QTest::newRow("Default") << "default";
        QTest::newRow("Default, then Apply") << "default apply";
        QTest::newRow("Apply of a field naming no folder, then Apply") << "bad location";
    }

    void photosStayInTheDemoFolder() {
        QFETCH(QString, panel);
        // The shipped configuration, whose "default" location is the home folder.
        const std::optional<platform::PlistDictionary> shipped =
            platform::readPlistDictionary(LUMETRA_SOURCE_DIR "/resources/config.plist");
        QVERIFY(shipped && shipped->count("resourcespath"));
        QVERIFY(world_.setUp("1b3f;05a3", {}, *shipped));
        const std::string demo = world_.root + "/demo";
        QVERIFY(platform::makeFolders(demo));
        useDemoSettings(demo);
        world_.kernel->addCamera(cameraSpec("1-2", 0x046d));
        app_ = std::make_unique<AppController>();
        keepDemoDefaultsIn(*app_, demo);
        app_->loadInterface();
        app_->mMainWindow->show();
        app_->applicationDidFinishLaunching();
        QVERIFY(world_.previewRuns());

        app_->setSetting(nullptr);
        if (panel.contains("default")) app_->lDefaultButton->click();
        if (panel == "bad location") {
            // Apply puts the defaults' location into a field that names no folder.
            app_->resourcesSavingLocationTextField->setText(QString::fromStdString(world_.root + "/gone"));
            app_->lApplyingButton->click();
            QCOMPARE(world_.alerts.shown.size(), std::size_t(1));
        }
        if (panel.contains("apply")) app_->lApplyingButton->click();
        if (app_->mSettingDlg->isVisible()) app_->lApplyingButton->click();
        QVERIFY(!app_->mSettingDlg->isVisible());
        // Checked before any photo: a wrong location would be the real home folder.
        QCOMPARE(app_->viewSettingParam->resourcesSavingLocation(), std::optional<std::string>(demo));

        app_->lTakingPhotoButton->click();
        QTRY_COMPARE(filesBelow(demo + "/Norvique Lumetra", {".jpg"}).size(), std::size_t(1));
    }
};

int main(int argc, char** argv) { return testsupport::runQtTests<DemoTest>(argc, argv); }

#include "demo_tests.moc"
