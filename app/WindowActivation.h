// Hands the desktop the permission to raise a window that a later start brought along, just
// before the window asks to be activated.
#pragma once

#include "app/SingleInstance.h"

class QWidget;

// On Wayland the xdg-activation token is put where the platform plugin takes it from at the
// next activation ($XDG_ACTIVATION_TOKEN, read and cleared by Qt's xdg-shell from 6.5 on). On
// X11 the time of the user's action that the startup id carries ("..._TIME<n>") becomes the
// time of the activation request, which is what window managers weigh against focus stealing.
// Returns whether the token was handed over in a form the platform uses.
bool applyActivationToken(const ActivationToken& token, QWidget* window);
