// The preview view's full screen: it leaves on Esc or a double click, and after the way back
// the picture in the main window is live and the view has no window of its own. Runs on the
// offscreen platform and, under Xvfb, on the X platform.
#include "AppTestWorld.h"
#include "tests/support/QtTestMain.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWindow>

using namespace apptest;

class FullScreenTest : public QObject {
    Q_OBJECT

private:
    World world_;
    std::unique_ptr<AppController>& app_ = world_.app;

    // The picture as the screen shows it where the view lies (on X, what the server holds; on
    // the offscreen platform, what the view paints).
    QImage shownPicture() {
        CaptureLayer* layer = app_->captureLayer;
        if (QGuiApplication::platformName() == "xcb") {
            const QPoint origin = layer->mapToGlobal(QPoint(0, 0));
            return layer->screen()->grabWindow(0, origin.x(), origin.y(), layer->width(), layer->height()).toImage();
        }
        return layer->grab().toImage();
    }

    // Whether the shown picture changes while new frames are painted.
    bool pictureIsLive() {
        const QImage before = shownPicture();
        const std::uint64_t painted = app_->captureLayer->framesPainted();
        if (!QTest::qWaitFor([&] { return app_->captureLayer->framesPainted() > painted + 3; }, 5000)) return false;
        return QTest::qWaitFor([&] { return shownPicture() != before; }, 5000);
    }

    void leave(const QString& way) {
        if (way == "escape")
            QTest::keyClick(app_->captureLayer, Qt::Key_Escape);
        else
            QTest::mouseDClick(app_->captureLayer, Qt::LeftButton);
    }

private slots:
    void cleanup() { world_.tearDown(); }

    void leavesOnEscOrDoubleClickOnly() {
        QVERIFY(world_.setUp());
        world_.launch();
        for (const QString way : {"escape", "double click"}) {
            app_->startFullScreen(nullptr);
            QVERIFY(app_->isPreviewFullScreen());
            QWidget* full = app_->captureLayer->window();
            QVERIFY(full != app_->mMainWindow);
            QVERIFY(full->isFullScreen());
            // A single click and another key keep it full screen.
            QTest::mouseClick(app_->captureLayer, Qt::LeftButton);
            QTest::keyClick(app_->captureLayer, Qt::Key_A);
            QVERIFY(app_->isPreviewFullScreen());
            leave(way);
            QVERIFY(!app_->isPreviewFullScreen());
            QCOMPARE(app_->captureLayer->parentWidget(), app_->captureView);
        }
        // Outside full screen Esc changes nothing.
        QTest::keyClick(app_->captureLayer, Qt::Key_Escape);
        QVERIFY(!app_->isPreviewFullScreen());
        QCOMPARE(app_->captureLayer->window(), app_->mMainWindow);
    }

    void roundTripKeepsThePictureLive_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("escape") << "escape";
        QTest::newRow("double click") << "double click";
    }

    void roundTripKeepsThePictureLive() {
        QFETCH(QString, way);
        QVERIFY(world_.setUp());
        world_.kernel->addCamera(cameraSpec("1-2", 0x046d));
        world_.kernel->addCamera(cameraSpec("1-3", 0x046d));
        world_.launch(900, 600);
        QVERIFY(QTest::qWaitForWindowExposed(app_->mMainWindow));
        QVERIFY(world_.waitForPicture() >= 0);

        for (int trip = 0; trip < 2; ++trip) {
            app_->startFullScreen(nullptr);
            QPointer<QWidget> full = app_->captureLayer->window();
            QVERIFY(full && full != app_->mMainWindow);
            QVERIFY(QTest::qWaitForWindowExposed(full));
            // It covers the screen, the picture filling it at its aspect.
            QTRY_COMPARE(full->frameGeometry(), full->screen()->geometry());
            QTRY_COMPARE(app_->captureLayer->rect(), full->rect());
            QVERIFY(pictureIsLive());
            leave(way);
            QVERIFY(!app_->isPreviewFullScreen());
            // The window it was full screen in is gone; the view is a plain child again.
            QTRY_VERIFY(full.isNull());
            QCOMPARE(app_->captureLayer->window(), app_->mMainWindow);
            QVERIFY(!app_->captureLayer->isWindow());
            QVERIFY(!app_->captureLayer->windowHandle());
            QVERIFY(!app_->captureLayer->testAttribute(Qt::WA_NativeWindow));
            QVERIFY(!(app_->captureLayer->windowState() & Qt::WindowFullScreen));
            QTRY_COMPARE(app_->captureLayer->geometry(), app_->captureView->rect());
            QVERIFY(pictureIsLive());
        }

        // It stays live through a resize and a change of camera.
        app_->mMainWindow->resize(700, 500);
        QTRY_COMPARE(app_->captureLayer->geometry(), app_->captureView->rect());
        QVERIFY(pictureIsLive());
        app_->deviceComboBox->setCurrentIndex(1);
        app_->comboBoxSelectionDidChange(app_->deviceComboBox);
        QCOMPARE(app_->mCurrentPreviewDeviceIndex, 1);
        QVERIFY(pictureIsLive());
        // The picture fills the view it is fitted to.
        const QRectF picture = app_->captureLayer->lastPictureRect();
        const QRect view = app_->captureLayer->rect();
        QVERIFY2(std::abs(picture.width() - view.width()) <= 1 && std::abs(picture.height() - view.height()) <= 1,
                 qPrintable(QString("picture %1x%2 in a view of %3x%4")
                                .arg(picture.width()).arg(picture.height()).arg(view.width()).arg(view.height())));
    }
};

int main(int argc, char** argv) { return testsupport::runQtTests<FullScreenTest>(argc, argv); }

#include "fullscreen_tests.moc"
