// Top-level windows that fit the screen's available area by their size alone: a compositor may
// place a window where it likes (Wayland ignores positions asked for), so no window counts on
// being moved into view.
#pragma once

#include <QMargins>
#include <QSize>

class QDialog;
class QWidget;

namespace windowfit {

// The frame the desktop puts around the window, as far as it is known (on X11 nothing before
// the window manager has framed it; Qt's own decorations on Wayland at once).
QMargins frameOf(const QWidget* window);

// The largest size the window may take: its screen's available area less its frame.
QSize roomFor(const QWidget* window);

// Keeps the window no larger than roomFor whenever it is shown and whenever its frame becomes
// known or changes (a window manager frames a window only after it is mapped). It is only ever
// made smaller, never moved.
void keepWithinScreen(QWidget* window);

// Puts the panel's content into a scroll area that fills the panel, its layout and places
// unchanged, so that the panel can be smaller than its content and scroll instead.
void makeScrollable(QDialog* panel);

// Gives a panel made scrollable the size its content asks for, within roomFor (with room for
// the scroll bars where they are needed); opened again, it keeps its size within roomFor.
void fitPanel(QDialog* panel);

}  // namespace windowfit
