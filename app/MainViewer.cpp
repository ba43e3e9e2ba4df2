#include "app/MainViewer.h"

#include "app/AppController.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QTimer>

MainViewer::MainViewer(QWidget* parent) : QMainWindow(parent) {}

void MainViewer::awakeFromNib() {
    if (!mTimer) {
        mTimer = new QTimer(this);
        mTimer->setInterval(1000);
        connect(mTimer, &QTimer::timeout, this, [this] { handleTimer(mTimer); });
        mTimer->start();
    }
    // Pointer moves reach the widget under the pointer; every widget of the window reports
    // them here.
    setMouseTracking(true);
    const auto widgets = findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }
}

void MainViewer::handleTimer(QTimer*) {
    if (!delegate) return;
    if (mIsDoingMouseMoved) {
        // The button under the pointer may have changed its job (a series started, a recording
        // ended) or the resolution its text names: its hover text is made anew.
        mIsDoingMouseMoved = delegate->doMouseMovedByMainViewer(mLastPointer.x(), mLastPointer.y());
        if (mIsDoingMouseMoved) return;
    }
    delegate->doTimerByMainViewer();
}

void MainViewer::mouseMoved(QPointF point) {
    mLastPointer = point;
    if (delegate) mIsDoingMouseMoved = delegate->doMouseMovedByMainViewer(point.x(), point.y());
}

void MainViewer::mouseExited() { mIsDoingMouseMoved = false; }

bool MainViewer::event(QEvent* event) {
    // The window hears of the pointer leaving it whichever of its widgets the pointer was on.
    if (event->type() == QEvent::Leave) mouseExited();
    return QMainWindow::event(event);
}

bool MainViewer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        auto* move = static_cast<QMouseEvent*>(event);
        QWidget* content = centralWidget() ? centralWidget() : this;
        mouseMoved(content->mapFromGlobal(move->globalPosition()));
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainViewer::closeEvent(QCloseEvent* event) {
    if (!delegate || delegate->windowShouldClose(this))
        event->accept();
    else
        event->ignore();
}
