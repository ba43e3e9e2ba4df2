// Hands the desktop the permission to raise a window that a later start brought along, just
// before the window asks to be activated.
#pragma once

#include "app/SingleInstance.h"

class QWidget;

// On Wayland the xdg-activation token is put into $XDG_ACTIVATION_TOKEN, where Qt's xdg-shell
// integration (Debian's 6.4 too) reads it at the window's next activation request and clears
// it; it is used only where the compositor offers xdg-activation (GNOME does, weston 10 does
// not), and elsewhere stays where it is. So it is to be handed over right before the one
// activation request of the window that is to take the focus. On X11 the time of the user's
// action that the startup id carries ("..._TIME<n>") becomes the time of the activation request,
// which is what window managers weigh against focus stealing.
// Returns whether the token was handed over in a form the platform uses.
bool applyActivationToken(const ActivationToken& token, QWidget* window);
