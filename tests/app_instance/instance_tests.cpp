// A second start of the application finds the running one, has it come to the front and ends;
// a socket left by an instance that died does not stop the next start.
#include "AppTestWorld.h"
#include "tests/support/QtTestMain.h"
#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace apptest;

class InstanceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    QByteArray oldTmp_;

    // A name of this test's own, so that a running application is never met.
    static QString testName() { return QString("lumetra-instance-test-%1").arg(::getpid()); }

private slots:
    void init() {
        // Local sockets are made in the temporary folder; each test has a fresh one.
        QVERIFY(tmp_.isValid());
        oldTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp_.path().toUtf8());
    }

    void cleanup() { qputenv("TMPDIR", oldTmp_); }

    void laterStartsRaiseTheFirst() {
        SingleInstance first(testName());
        QSignalSpy raised(&first, &SingleInstance::raiseRequested);
        QVERIFY(first.claim());
        for (int start = 1; start <= 2; ++start) {
            SingleInstance later(testName());
            QVERIFY(!later.claim());
            QTRY_COMPARE(raised.count(), start);
        }
        // Another user's name is another instance.
        SingleInstance other(testName() + "-other");
        QVERIFY(other.claim());
        QCOMPARE(raised.count(), 2);
    }

    void socketOfADeadInstanceIsTakenOver() {
        // What a killed instance leaves: the socket file, with nobody listening.
        const QByteArray path = QDir(QDir::tempPath()).filePath(testName()).toUtf8();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        QVERIFY(QFile::exists(QString::fromUtf8(path)));

        SingleInstance next(testName());
        QSignalSpy raised(&next, &SingleInstance::raiseRequested);
        QVERIFY(next.claim());
        SingleInstance later(testName());
        QVERIFY(!later.claim());
        QTRY_COMPARE(raised.count(), 1);
    }

    void raisedWindowComesBackFromMinimized() {
        World world;
        QVERIFY(world.setUp());
        world.launch();
        MainViewer* window = world.app->mMainWindow;
        window->showMinimized();
        QTRY_VERIFY(window->windowState() & Qt::WindowMinimized);
        world.app->bringMainWindowToFront();
        QVERIFY(!(window->windowState() & Qt::WindowMinimized));
        QVERIFY(window->isVisible());
        world.tearDown();
    }

    void applicationStartedTwice() {
        // The real application, twice, for this test's user and temporary folder; without a
        // camera the first one waits in its "no camera" alert, serving its socket meanwhile.
        // Its settings as if applied once, saving into the test's folder, not the home folder.
        QTemporaryDir config;
        QVERIFY(platform::makeFolders(config.path().toStdString() + "/NorviqueLumetra"));
        QVERIFY(platform::writePlistDictionaryAtomically(config.path().toStdString() + "/NorviqueLumetra/defaults.plist",
                                                         {{"resourcespath", tmp_.path().toStdString()}}));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("TMPDIR", tmp_.path());
        environment.insert("XDG_CONFIG_HOME", config.path());
        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(LUMETRA_APP_EXECUTABLE, {});
        QVERIFY(first.waitForStarted());
        const QString socket = QDir(tmp_.path()).filePath(SingleInstance::nameForUser());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 20000);

        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(LUMETRA_APP_EXECUTABLE, {});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardError().contains("already running"));
        QCOMPARE(first.state(), QProcess::Running);

        first.kill();
        QVERIFY(first.waitForFinished(20000));
    }
};

int main(int argc, char** argv) { return testsupport::runQtTests<InstanceTest>(argc, argv); }

#include "instance_tests.moc"
