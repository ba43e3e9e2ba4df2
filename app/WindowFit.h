// Top-level windows that fit the screen's available area by their size alone: a compositor may
// place a window where it likes (Wayland ignores positions asked for), so no window counts on
// being moved into view.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QStringView>

class QDialog;
class QLayout;
class QScreen;
class QWidget;

namespace windowfit {

// Whether a platform name (QGuiApplication::platformName) is one of Qt's Wayland clients:
// "wayland" itself or a plugin of it for a buffer kind ("wayland-egl", "wayland-brcm",
// "wayland-xcomposite-egl", ...).
bool isWaylandPlatform(QStringView platformName);

// The part of the screen that windows may take. Where the platform tells the area the desktop's
// panels leave free, that area; where it cannot (Wayland, which gives the whole output), the
// middle nine tenths of the screen each way, which leaves room for a panel or dock on any side.
QRect availableArea(const QScreen* screen);

// The frame the desktop puts around the window, as far as it is known (on X11 nothing before
// the window manager has framed it; Qt's own decorations on Wayland at once).
QMargins frameOf(const QWidget* window);

// The largest size the window may take: its screen's available area less its frame.
QSize roomFor(const QWidget* window);

// Keeps the window no larger than roomFor whenever it is shown and whenever its frame becomes
// known or changes (a window manager frames a window only after it is mapped). It is only ever
// made smaller, never moved.
void keepWithinScreen(QWidget* window);

// Puts the panel's content into a scroll area, its layout and places unchanged, so that the
// panel can be smaller than its content and scroll instead. The button row (a layout of the
// panel's layout, if given) stays below the scroll area, outside the scrolled part, so that the
// buttons are always in view.
void makeScrollable(QDialog* panel, QLayout* buttonRow);

// Gives a panel made scrollable at least the size its content and button row ask for now
// (after a change of its texts too), within roomFor, with room for a scroll bar only where the
// screen is too small for the content. A panel already larger than that keeps its size (an
// unfolded part stays unfolded), within roomFor.
void fitPanel(QDialog* panel);

// The size a panel made scrollable takes in place of the given one: where its content and
// button row, at their least, are taller than that, the vertical scroll bar that then shows gets
// its width beside the content, not from it (and a horizontal one its height), within roomFor.
QSize withRoomForScrollBars(QDialog* panel, const QSize& size);

}  // namespace windowfit
