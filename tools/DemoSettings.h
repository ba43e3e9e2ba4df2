// The demo's settings: kept in memory for one run, with the demo's own folder as the saving
// location wherever the application may take one from, so that nothing the user does in the
// demo writes into the real home folder.
#pragma once

#include <string>

class AppController;

// Before the controller is made: an in-memory settings store holding the bundle's defaults,
// applied once with the folder as the saving location.
void useDemoSettings(const std::string& savingFolder);

// Once the controller is made: the defaults that the settings panel's Default brings back (and
// that Apply puts in a field naming no folder) save into the folder too.
void keepDemoDefaultsIn(AppController& controller, const std::string& savingFolder);
