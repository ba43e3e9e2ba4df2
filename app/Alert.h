// The one way the application puts a modal question or warning in front of the user.
#pragma once

#include <functional>
#include <string>
#include <vector>

// One modal alert: its message and its buttons in the order they are added. The first button
// is the default one (Return chooses it).
struct AlertRequest {
    std::string message;
    std::vector<std::string> buttons;
};

// Answers an alert with the index of the chosen button. Tests install one in place of the
// real dialog; the real dialog runs when none is installed.
using AlertHook = std::function<int(const AlertRequest&)>;

// Installs the hook (an empty one brings back the real dialog); returns the hook it replaces.
AlertHook setAlertHook(AlertHook hook);

// Shows the alert modally on the main thread and returns the index of the chosen button
// (0 when the dialog was closed without a choice).
int runModalAlert(const AlertRequest& request);
