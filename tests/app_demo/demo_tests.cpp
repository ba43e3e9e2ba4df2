// The demo keeps every photo in its own folder, whatever the settings panel does, with the
// bundle's configuration that sends photos to the home folder by default; and nothing of a demo
// stays in the temporary folder, even of one killed outright.
#include "AppTestWorld.h"
#include "tests/support/QtTestMain.h"
#include "tools/DemoSettings.h"
#include "tests/imaging/TestMovie.h"
#include "tests/support/ScratchFiles.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace apptest;

namespace {

// A demo run, offscreen, with the given temporary folder; its output is dropped. Killed when
// the object goes, if it still runs.
class DemoRun {
public:
    DemoRun(const std::string& temporaryFolder, const std::string& runtimeFolder) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("TMPDIR=", 0) != 0 && text.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
                text.rfind("XDG_RUNTIME_DIR=", 0) != 0)
                environment.push_back(text);
        }
        environment.push_back("TMPDIR=" + temporaryFolder);
        environment.push_back("XDG_RUNTIME_DIR=" + runtimeFolder);
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = LUMETRA_DEMO;
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~DemoRun() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    void signal(int number) const { ::kill(pid_, number); }
    // Whether it has set up its handling of SIGTERM (which, before that, ends it at once).
    bool catchesTermination() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
        return false;
    }
    // Whether it has ended (without waiting).
    bool ended() {
        if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return ended_;
    }
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// The entries of the temporary folder that hold a demo's photo folder: one for each demo that
// has made its folders.
std::vector<std::string> photoHolders(const std::string& temporaryFolder) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(temporaryFolder, error), end; !error && it != end; it.increment(error)) {
        if (it.depth() > 2) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->path().filename() != "Norvique Lumetra" || !it->is_directory()) continue;
        const fs::path topEntry = *fs::relative(it->path(), temporaryFolder).begin();
        found.push_back((fs::path(temporaryFolder) / topEntry).string());
    }
    return found;
}

// Every entry of the temporary folder.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

class DemoTest : public QObject {
    Q_OBJECT

private:
    World world_;
    std::unique_ptr<AppController>& app_ = world_.app;

private slots:
    void cleanup() { world_.tearDown(); }

    // A demo killed outright cannot remove its folders: the next demo does as it starts, and
    // never those of a demo that still runs. A demo ended by a signal, as its Exit ends it,
    // takes its folders with it.
    void aKilledDemosFoldersGoAtTheNextStart() {
        QTemporaryDir temporary;
        QTemporaryDir runtimeFolder;  // the session's; without one Qt makes its own in TMPDIR
        QVERIFY(temporary.isValid() && runtimeFolder.isValid());
        const std::string tmp = temporary.path().toStdString();
        const std::string runtime = runtimeFolder.path().toStdString();
        constexpr int kStart = 60000;  // a whole application starts, offscreen, under load too

        std::vector<std::string> killedEntries;
        {
            DemoRun killed(tmp, runtime);
            QVERIFY(killed.started());
            QTRY_VERIFY_WITH_TIMEOUT(photoHolders(tmp).size() == 1, kStart);
            killed.signal(SIGKILL);
            QTRY_VERIFY(killed.ended());
            killedEntries = entriesOf(tmp);
        }
        QVERIFY(!killedEntries.empty());

        // The next demo has made its folders once its photo folder is there.
        DemoRun running(tmp, runtime);
        const auto anotherHolder = [&](const std::vector<std::string>& known) {
            for (const std::string& holder : photoHolders(tmp))
                if (std::find(known.begin(), known.end(), holder) == known.end()) return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(anotherHolder(killedEntries), kStart);
        for (const std::string& entry : killedEntries) QVERIFY2(!std::filesystem::exists(entry), entry.c_str());
        const std::vector<std::string> runningEntries = entriesOf(tmp);
        DemoRun another(tmp, runtime);
        QTRY_VERIFY_WITH_TIMEOUT(anotherHolder(runningEntries), kStart);
        for (const std::string& entry : runningEntries) QVERIFY2(std::filesystem::exists(entry), entry.c_str());

        for (DemoRun* run : {&running, &another}) {
            QTRY_VERIFY_WITH_TIMEOUT(run->catchesTermination(), kStart);
            run->signal(SIGTERM);
        }
        QTRY_VERIFY_WITH_TIMEOUT(running.ended() && another.ended(), kStart);
        QVERIFY(WIFEXITED(running.status()) && WIFEXITED(another.status()));
        QCOMPARE(entriesOf(tmp), std::vector<std::string>{});
    }

    // A recording that a killed application run left in the temporary folder is the
    // application's to rescue at its next start: a demo leaves it where it is (it would go
    // with the demo's folders).
    void aRecordingLeftByTheApplicationIsNotTheDemos() {
        QTemporaryDir temporary;
        QTemporaryDir runtimeFolder;
        QVERIFY(temporary.isValid() && runtimeFolder.isValid());
        const std::string tmp = temporary.path().toStdString();
        // Named as the application names its recordings, and old enough to be taken for left.
        const std::string leftover = tmp + "/.NorviqueLumetra-recording-Ab12Cd34Ef";
        QVERIFY(testing_movie::writeFlatMovie(leftover, 64, 48, 10));
        QVERIFY(testsupport::setModificationTime(leftover, std::time(nullptr) - 3600));
        const auto size = std::filesystem::file_size(leftover);

        DemoRun demo(tmp, runtimeFolder.path().toStdString());
        QVERIFY(demo.started());
        constexpr int kStart = 60000;
        // It handles SIGTERM once its controller is made, which is when a rescue would run.
        QTRY_VERIFY_WITH_TIMEOUT(demo.catchesTermination(), kStart);
        demo.signal(SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(demo.ended(), kStart);
        QVERIFY(WIFEXITED(demo.status()));
        QCOMPARE(entriesOf(tmp), std::vector<std::string>{leftover});
        QCOMPARE(std::filesystem::file_size(leftover), size);
    }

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
