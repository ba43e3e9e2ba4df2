#include "app/WindowFit.h"

#include <QDialog>

#include <algorithm>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace windowfit {

namespace {

// Follows one window: when it is shown and when its frame becomes known or changes (X11: the
// window manager's first placement; Wayland: the first exposure) it shrinks the window where
// window and frame are larger than the available area.
class ScreenFit : public QObject {
public:
    explicit ScreenFit(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched == window_ && type == QEvent::Show) {
            // The platform window's exposures too: with the desktop's frame drawn by Qt
            // (Wayland) the frame comes with the first one, and no move or resize follows.
            if (QWindow* handle = window_->windowHandle(); handle && handle != handle_) {
                handle_ = handle;
                handle->installEventFilter(this);
            }
            lastFrame_ = frameOf(window_);
            fit();
        } else if ((watched == window_ && (type == QEvent::Move || type == QEvent::Resize)) ||
                   (watched == handle_ && type == QEvent::Expose)) {
            const QMargins frame = frameOf(window_);
            if (frame != lastFrame_) {
                lastFrame_ = frame;
                fit();
            }
        }
        return false;
    }

private:
    void fit() {
        const QSize room = roomFor(window_);
        if (room.isEmpty()) return;
        const QSize size = window_->size();
        const QSize fitted = size.boundedTo(room);
        if (fitted != size) window_->resize(fitted);
    }

    QWidget* window_;
    QWindow* handle_ = nullptr;
    QMargins lastFrame_;
};

}  // namespace

QMargins frameOf(const QWidget* window) {
    const QWindow* handle = window ? window->windowHandle() : nullptr;
    return handle ? handle->frameMargins() : QMargins();
}

QSize roomFor(const QWidget* window) {
    const QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return QSize();
    const QMargins frame = frameOf(window);
    const QRect area = screen->availableGeometry();
    return QSize(std::max(0, area.width() - frame.left() - frame.right()),
                 std::max(0, area.height() - frame.top() - frame.bottom()));
}

void keepWithinScreen(QWidget* window) {
    if (!window || window->property("lumetraKeptWithinScreen").toBool()) return;
    window->setProperty("lumetraKeptWithinScreen", true);
    new ScreenFit(window);
}

void makeScrollable(QDialog* panel) {
    if (!panel || !panel->layout() || panel->findChild<QScrollArea*>("panelScrollArea")) return;
    auto* scroll = new QScrollArea;
    scroll->setObjectName("panelScrollArea");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setObjectName("panelContent");
    // The panel's layout moves to the content with its widgets and margins.
    content->setLayout(panel->layout());
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(scroll);
    keepWithinScreen(panel);
}

void fitPanel(QDialog* panel) {
    auto* scroll = panel ? panel->findChild<QScrollArea*>("panelScrollArea") : nullptr;
    if (!scroll || !scroll->widget()) return;
    // Opened again, a panel keeps the size it had (an unfolded part stays unfolded) as far as
    // the screen has room for it.
    if (panel->property("lumetraFitted").toBool()) {
        const QSize room = roomFor(panel);
        if (!room.isEmpty() && !panel->size().boundedTo(room).isEmpty()) panel->resize(panel->size().boundedTo(room));
        return;
    }
    panel->setProperty("lumetraFitted", true);
    QWidget* content = scroll->widget();
    if (content->layout()) content->layout()->activate();
    QSize wanted = content->sizeHint().expandedTo(content->minimumSizeHint());
    const QSize room = roomFor(panel);
    if (room.isEmpty()) {
        panel->resize(wanted);
        return;
    }
    const int bar = panel->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    // A scroll bar needed one way takes room the other way.
    if (wanted.height() > room.height()) wanted.rwidth() += bar;
    if (wanted.width() > room.width()) wanted.rheight() += bar;
    panel->resize(wanted.boundedTo(room));
}

}  // namespace windowfit
