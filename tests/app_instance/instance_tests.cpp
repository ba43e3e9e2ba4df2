// A second start of the application finds the running one, has it come to the front and ends;
// a socket left by an instance that died does not stop the next start.
#include "AppTestWorld.h"
#include "tests/support/QtTestMain.h"
#include "app/SingleInstance.h"
#include "app/WindowActivation.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>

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

    // Each later start raises the first one and hands over the token its launcher gave it.
    void laterStartsRaiseTheFirst_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("no token") << int(ActivationToken::Kind::None) << QByteArray();
        QTest::newRow("Wayland activation token")
            << int(ActivationToken::Kind::XdgActivation) << QByteArray("a1b2c3-from-the-compositor");
        QTest::newRow("X11 startup id") << int(ActivationToken::Kind::StartupId)
                                        << QByteArray("gnome-shell-1234-host-norvique-lumetra-1_TIME4211");
    }
    void laterStartsRaiseTheFirst() {
        QFETCH(int, kind);
        QFETCH(QByteArray, value);
        ActivationToken token;
        token.kind = ActivationToken::Kind(kind);
        token.value = value;
        SingleInstance first(testName());
        QSignalSpy raised(&first, &SingleInstance::raiseRequested);
        QVERIFY(first.claim(ActivationToken{}));
        for (int start = 1; start <= 2; ++start) {
            SingleInstance later(testName());
            QVERIFY(!later.claim(token));
            QTRY_COMPARE(raised.count(), start);
            const auto brought = raised.last().at(0).value<ActivationToken>();
            QCOMPARE(int(brought.kind), kind);
            QCOMPARE(brought.value, value);
        }
        // Another user's name is another instance.
        SingleInstance other(testName() + "-other");
        QVERIFY(other.claim(ActivationToken{}));
        QCOMPARE(raised.count(), 2);
    }

    // A start of an older build connects and closes without a word: still a raise, no token.
    void silentPeerStillRaises() {
        SingleInstance first(testName());
        QSignalSpy raised(&first, &SingleInstance::raiseRequested);
        QVERIFY(first.claim(ActivationToken{}));
        QLocalSocket peer;
        peer.connectToServer(testName());
        QVERIFY(peer.waitForConnected(5000));
        peer.disconnectFromServer();
        QTRY_COMPARE(raised.count(), 1);
        QVERIFY(raised.last().at(0).value<ActivationToken>().isEmpty());
    }

    // The token a start takes from its environment: Wayland's first, then X11's; blanks and
    // control characters make none.
    void tokenFromTheEnvironment_data() {
        QTest::addColumn<QByteArray>("xdg");
        QTest::addColumn<QByteArray>("startup");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("none") << QByteArray() << QByteArray() << int(ActivationToken::Kind::None) << QByteArray();
        QTest::newRow("Wayland") << QByteArray("tok") << QByteArray() << int(ActivationToken::Kind::XdgActivation)
                                 << QByteArray("tok");
        QTest::newRow("X11") << QByteArray() << QByteArray("id_TIME5") << int(ActivationToken::Kind::StartupId)
                             << QByteArray("id_TIME5");
        QTest::newRow("both: Wayland's") << QByteArray("tok") << QByteArray("id_TIME5")
                                         << int(ActivationToken::Kind::XdgActivation) << QByteArray("tok");
        QTest::newRow("a blank inside") << QByteArray("to k") << QByteArray() << int(ActivationToken::Kind::None)
                                        << QByteArray();
    }
    void tokenFromTheEnvironment() {
        QFETCH(QByteArray, xdg);
        QFETCH(QByteArray, startup);
        QFETCH(int, kind);
        QFETCH(QByteArray, value);
        const QByteArray oldXdg = qgetenv("XDG_ACTIVATION_TOKEN"), oldStartup = qgetenv("DESKTOP_STARTUP_ID");
        qputenv("XDG_ACTIVATION_TOKEN", xdg);
        qputenv("DESKTOP_STARTUP_ID", startup);
        const ActivationToken token = ActivationToken::fromEnvironment();
        qputenv("XDG_ACTIVATION_TOKEN", oldXdg);
        qputenv("DESKTOP_STARTUP_ID", oldStartup);
        QCOMPARE(int(token.isEmpty() ? ActivationToken::Kind::None : token.kind), kind);
        if (!token.isEmpty()) QCOMPARE(token.value, value);
    }

    // The running window uses the token the way its platform can: on X11 the launch time of
    // a startup id, on Wayland the activation token; never one of the other kind.
    void tokenIsHandedToThePlatform() {
        World world;
        QVERIFY(world.setUp());
        world.launch();
        QWidget* window = world.app->mMainWindow;
        const QString platform = QGuiApplication::platformName();
        ActivationToken startup{ActivationToken::Kind::StartupId, "launcher-1-host-x_TIME4211"};
        ActivationToken untimed{ActivationToken::Kind::StartupId, "launcher-1-host-x"};
        ActivationToken xdg{ActivationToken::Kind::XdgActivation, "a1b2c3"};
        QCOMPARE(applyActivationToken(startup, window), platform == "xcb");
        QVERIFY(!applyActivationToken(untimed, window));
        const QByteArray oldXdg = qgetenv("XDG_ACTIVATION_TOKEN");
        qunsetenv("XDG_ACTIVATION_TOKEN");
        // Every Wayland platform of Qt's ("wayland", "wayland-egl", ...) takes it.
        const bool wayland = platform.startsWith("wayland");
        QCOMPARE(applyActivationToken(xdg, window), wayland);
        QCOMPARE(qgetenv("XDG_ACTIVATION_TOKEN"), wayland ? QByteArray("a1b2c3") : QByteArray());
        qputenv("XDG_ACTIVATION_TOKEN", oldXdg);
        world.tearDown();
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
        // On the platform this test runs on; in a Wayland-only session the executable is given
        // none and must find Wayland by itself.
        const QString platform = QGuiApplication::platformName();
        if (platform == "wayland") environment.remove("QT_QPA_PLATFORM");
        else environment.insert("QT_QPA_PLATFORM", platform);
        environment.insert("TMPDIR", tmp_.path());
        environment.insert("XDG_CONFIG_HOME", config.path());
        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(LUMETRA_APP_EXECUTABLE, {});
        QVERIFY(first.waitForStarted());
        const QString socket = QDir(tmp_.path()).filePath(SingleInstance::nameForUser());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 20000);

        // A start without a launcher's token says only that the window was asked; one with a
        // token says it was handed over.
        for (const QByteArray& token : {QByteArray(), QByteArray("a1b2c3-from-the-compositor")}) {
            QProcessEnvironment secondEnvironment = environment;
            secondEnvironment.remove("XDG_ACTIVATION_TOKEN");
            secondEnvironment.remove("DESKTOP_STARTUP_ID");
            if (!token.isEmpty()) secondEnvironment.insert("XDG_ACTIVATION_TOKEN", QString::fromLatin1(token));
            QProcess second;
            second.setProcessEnvironment(secondEnvironment);
            second.start(LUMETRA_APP_EXECUTABLE, {});
            QVERIFY(second.waitForFinished(20000));
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
            const QByteArray said = second.readAllStandardError();
            QVERIFY2(said.contains("already running"), said.constData());
            QVERIFY2(!said.contains("was brought to the front"), said.constData());
            QVERIFY2(said.contains("activation token") && said.contains("asked"), said.constData());
            QCOMPARE(said.contains("with this start's activation token"), !token.isEmpty());
            QCOMPARE(first.state(), QProcess::Running);
        }

        // Its no-camera alert open, a termination signal ends it the orderly way.
        QCOMPARE(::kill(pid_t(first.processId()), SIGTERM), 0);
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
    }
};

int main(int argc, char** argv) { return testsupport::runQtTests<InstanceTest>(argc, argv); }

#include "instance_tests.moc"
