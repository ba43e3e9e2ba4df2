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

// Where the platform cannot tell the work area, windows take at most this many tenths of the
// screen each way.
constexpr int kShareOfUntoldArea = 9;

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

bool isWaylandPlatform(QStringView platformName) {
    return platformName == u"wayland" || platformName.startsWith(u"wayland-");
}

QRect availableArea(const QScreen* screen) {
    if (!screen) return QRect();
    const QRect whole = screen->geometry();
    const QRect available = screen->availableGeometry();
    // Wayland has no way to tell a client the work area: there the available area is the whole
    // output, and a window that large lies partly under the desktop's panels.
    if (!isWaylandPlatform(QGuiApplication::platformName()) || available != whole) return available;
    const QSize size(whole.width() * kShareOfUntoldArea / 10, whole.height() * kShareOfUntoldArea / 10);
    return QRect(whole.topLeft() + QPoint((whole.width() - size.width()) / 2, (whole.height() - size.height()) / 2),
                 size);
}

QMargins frameOf(const QWidget* window) {
    const QWindow* handle = window ? window->windowHandle() : nullptr;
    return handle ? handle->frameMargins() : QMargins();
}

QSize roomFor(const QWidget* window) {
    const QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return QSize();
    const QMargins frame = frameOf(window);
    const QRect area = availableArea(screen);
    return QSize(std::max(0, area.width() - frame.left() - frame.right()),
                 std::max(0, area.height() - frame.top() - frame.bottom()));
}

void keepWithinScreen(QWidget* window) {
    if (!window || window->property("lumetraKeptWithinScreen").toBool()) return;
    window->setProperty("lumetraKeptWithinScreen", true);
    new ScreenFit(window);
}

void makeScrollable(QDialog* panel, QLayout* buttonRow) {
    if (!panel || !panel->layout() || panel->findChild<QScrollArea*>("panelScrollArea")) return;
    QLayout* layout = panel->layout();
    const QMargins margins = layout->contentsMargins();
    // The button row leaves the panel's layout before that moves into the scroll area.
    QWidget* buttons = nullptr;
    if (buttonRow && layout->indexOf(buttonRow) >= 0) {
        layout->removeItem(buttonRow);
        buttonRow->setParent(nullptr);
        buttons = new QWidget;
        buttons->setObjectName("panelButtons");
        buttons->setLayout(buttonRow);
        buttonRow->setContentsMargins(margins.left(), 0, margins.right(), margins.bottom());
    }
    auto* scroll = new QScrollArea;
    scroll->setObjectName("panelScrollArea");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setObjectName("panelContent");
    // The panel's layout moves to the content with its widgets and margins.
    content->setLayout(layout);
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(scroll, 1);
    if (buttons) outer->addWidget(buttons, 0);
    keepWithinScreen(panel);
}

namespace {

// The panel's content and the button row below it, each measured by the given measure, after
// their layouts have taken in what changed; an invalid size when the panel is not made
// scrollable.
QSize contentAndButtons(QDialog* panel, QScrollArea** scrollArea, QSize (*measure)(const QWidget*)) {
    auto* scroll = panel ? panel->findChild<QScrollArea*>("panelScrollArea") : nullptr;
    if (scrollArea) *scrollArea = scroll;
    if (!scroll || !scroll->widget()) return QSize();
    QWidget* content = scroll->widget();
    if (content->layout()) content->layout()->activate();
    QSize size = measure(content);
    if (const QWidget* buttons = panel->findChild<QWidget*>("panelButtons", Qt::FindDirectChildrenOnly)) {
        if (buttons->layout()) buttons->layout()->activate();
        const QSize row = measure(buttons);
        size = QSize(std::max(size.width(), row.width()), size.height() + row.height());
    }
    return size;
}

int scrollBarExtent(const QScrollArea* scroll) {
    return scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
}

}  // namespace

void fitPanel(QDialog* panel) {
    QScrollArea* scroll = nullptr;
    // What the texts in force ask for: the content whole, the button row below it.
    const QSize wanted = contentAndButtons(panel, &scroll, [](const QWidget* widget) {
        return widget->sizeHint().expandedTo(widget->minimumSizeHint());
    });
    if (!wanted.isValid()) return;
    // Opened again or relabelled, a panel that is larger keeps its size (an unfolded part stays
    // unfolded); the first time it takes the size asked for.
    const bool first = !panel->property("lumetraFitted").toBool();
    panel->setProperty("lumetraFitted", true);
    const QSize size = first ? wanted : wanted.expandedTo(panel->size());
    const QSize room = roomFor(panel);
    if (room.isEmpty()) {
        panel->resize(size);
        return;
    }
    QSize fitted = size;
    const int bar = scrollBarExtent(scroll);
    // A scroll bar needed one way takes room the other way.
    if (wanted.height() > room.height()) fitted.rwidth() = std::max(fitted.width(), wanted.width() + bar);
    if (wanted.width() > room.width()) fitted.rheight() = std::max(fitted.height(), wanted.height() + bar);
    fitted = fitted.boundedTo(room);
    if (fitted != panel->size()) panel->resize(fitted);
}

QSize withRoomForScrollBars(QDialog* panel, const QSize& size) {
    QScrollArea* scroll = nullptr;
    // The scroll area shows a bar where the content is larger than its least size allows.
    const QSize least = contentAndButtons(panel, &scroll, [](const QWidget* widget) {
        return widget->minimumSizeHint().expandedTo(widget->minimumSize());
    });
    if (!least.isValid()) return size;
    QSize fitted = size;
    const int bar = scrollBarExtent(scroll);
    if (least.height() > size.height()) fitted.rwidth() = std::max(fitted.width(), least.width() + bar);
    if (least.width() > size.width()) fitted.rheight() = std::max(fitted.height(), least.height() + bar);
    const QSize room = roomFor(panel);
    return room.isEmpty() ? fitted : fitted.boundedTo(room);
}

}  // namespace windowfit
