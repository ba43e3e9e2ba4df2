// The preview view: its size within the split view's right pane, the split view itself (the
// left pane folds and unfolds), full screen in a window of its own, and rotation.
#include "app/AppController.h"

#include "app/CaptureLayer.h"
#include "app/MainViewer.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>

// --- Preview view, split view, full screen, rotation ------------------------------------------

void AppController::setPreviewViewSize() {
    if (!mVSplitView || mVSplitView->count() < 2 || !captureView) return;
    const QSize pane = mVSplitView->widget(1)->size();
    // A pane with no room gets no picture; the fit is not asked for a zero size.
    if (pane.width() <= 0 || pane.height() <= 0) {
        captureView->setGeometry(0, 0, 0, 0);
        return;
    }
    CaptureResolution current;
    copyResolutionOfStreaming(current);
    const DrawRect fit = SettingParams::getDrawingRect(
        DrawSize{double(current.nResolutionWidth()), double(current.nResolutionHeight())},
        DrawSize{double(pane.width()), double(pane.height())});
    const QRect frame(static_cast<int>(std::lround(fit.x)), static_cast<int>(std::lround(fit.y)),
                      static_cast<int>(std::lround(fit.width)), static_cast<int>(std::lround(fit.height)));
    captureView->resize(frame.size());
    captureView->move(frame.topLeft());
}

void AppController::splitViewDidResizeSubviews(QSplitter* splitView) {
    if (splitView && splitView == mVSplitView) setPreviewViewSize();
}

bool AppController::splitViewCanCollapseSubview(QSplitter*, QWidget* subview) {
    return mVSplitView && mVSplitView->count() > 0 && subview == mVSplitView->widget(0);
}

bool AppController::splitViewShouldCollapseSubview(QSplitter* splitView, QWidget* subview, int) {
    if (!splitView || splitView != mVSplitView) return false;
    if (mVSplitView->count() < 2 || subview != mVSplitView->widget(0)) return false;
    const QList<int> sizes = mVSplitView->sizes();
    const int leftWidth = sizes.value(0);
    if (leftWidth == 0) {
        const int total = sizes.value(0) + sizes.value(1);
        const int left = static_cast<int>(std::lround(_lastSplitViewSubViewLeftWidth));
        mVSplitView->setSizes({left, total - left});
        splitViewDidResizeSubviews(mVSplitView);
        return false;
    }
    _lastSplitViewSubViewLeftWidth = leftWidth;
    return true;
}

void AppController::startFullScreen(QObject*) {
    if (!captureLayer || mPreviewFullScreen) return;
    // The view goes full screen inside a window of its own, made for this and thrown away on
    // the way back, so that the view itself never becomes a native window: one that it kept
    // after the return would cover or freeze the picture in the main window.
    mFullScreenWindow = std::make_unique<QWidget>();
    mFullScreenWindow->setWindowTitle(mMainWindow ? mMainWindow->windowTitle() : QString());
    mFullScreenWindow->setStyleSheet("background: black");
    auto* layout = new QVBoxLayout(mFullScreenWindow.get());
    layout->setContentsMargins(0, 0, 0, 0);
    if (captureView && captureView->layout()) captureView->layout()->removeWidget(captureLayer);
    layout->addWidget(captureLayer);
    captureLayer->show();
    // A close of that window (by the desktop) brings the picture back instead of taking it away.
    mFullScreenWindow->installEventFilter(this);
    // On the main window's screen, and covering it also where no window manager carries out
    // the full-screen request.
    if (QScreen* screen = mMainWindow ? mMainWindow->screen() : QGuiApplication::primaryScreen()) {
        mFullScreenWindow->setScreen(screen);
        mFullScreenWindow->setGeometry(screen->geometry());
    }
    mFullScreenWindow->showFullScreen();
    mFullScreenWindow->activateWindow();
    captureLayer->setFocus(Qt::OtherFocusReason);
    mPreviewFullScreen = true;
}

void AppController::stopFullScreen() {
    if (!captureLayer || !mPreviewFullScreen) return;
    returnPreviewFromFullScreen();
}

void AppController::returnPreviewFromFullScreen() {
    mPreviewFullScreen = false;
    if (captureView && captureView->layout())
        captureView->layout()->addWidget(captureLayer);
    else
        captureLayer->setParent(captureView);
    captureLayer->show();
    if (mFullScreenWindow) {
        mFullScreenWindow->removeEventFilter(this);
        mFullScreenWindow->hide();
        // Not deleted at once: the key or click that asked for the return is still being
        // delivered to it.
        mFullScreenWindow.release()->deleteLater();
    }
    if (mMainWindow) mMainWindow->activateWindow();
    setPreviewViewSize();
}

void AppController::rotate(int code) {
    PreviewLayer* layer = captureLayer ? captureLayer->previewLayer() : nullptr;
    if (!layer) return;
    double sa = 1, sb = 0, sc = 0, sd = 1;  // the step, composed before the current transform
    switch (code) {
        case 1: sa = std::cos(3 * M_PI / 2); sb = std::sin(3 * M_PI / 2); sc = -sb; sd = sa; break;
        case 2: sa = std::cos(M_PI / 2); sb = std::sin(M_PI / 2); sc = -sb; sd = sa; break;
        case 3: sa = std::cos(M_PI); sb = std::sin(M_PI); sc = -sb; sd = sa; break;
        case 4: sd = -1; break;
        case 5: sa = -1; break;
        default: return;
    }
    const PreviewLayer m = *layer;
    layer->a = sa * m.a + sb * m.c;
    layer->b = sa * m.b + sb * m.d;
    layer->c = sc * m.a + sd * m.c;
    layer->d = sc * m.b + sd * m.d;
    captureLayer->previewLayerChanged();
}

void AppController::unturnPreview() {
    PreviewLayer* layer = captureLayer ? captureLayer->previewLayer() : nullptr;
    if (!layer) return;
    *layer = PreviewLayer{};
    captureLayer->previewLayerChanged();
}
