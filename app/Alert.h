// The one way the application puts a modal question or warning in front of the user.
#pragma once

#include <functional>
#include <string>
#include <vector>

// One modal alert: its message and its buttons in the order they are added. The first button
// is the default one (Return chooses it). Escape chooses the cancel button; an alert without
// one is left with Escape only when it has a single button, which Escape then chooses.
struct AlertRequest {
    std::string message;
    std::vector<std::string> buttons;
    int cancelButton = -1;  // index of the button that cancels, -1 for none
};

// Answers an alert with the index of the chosen button. Tests install one in place of the
// real dialog; the real dialog runs when none is installed.
using AlertHook = std::function<int(const AlertRequest&)>;

// Installs the hook (an empty one brings back the real dialog); returns the hook it replaces.
AlertHook setAlertHook(AlertHook hook);

class QWidget;

// The window an alert that comes now belongs to: the modal panel or alert in front, else the
// application's active window (an open panel the user works in), else its main window.
QWidget* alertOwner();

// Shows the alert modally on the main thread and returns the index of the chosen button
// (0 when the dialog was closed without a choice).
int runModalAlert(const AlertRequest& request);
