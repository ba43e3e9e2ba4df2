/*
 * Swaps the standard settings store for an in-memory one and makes the given folder the saving
 * location.
 */
#include "tools/DemoSettings.h"

#include "app/AppController.h"
#include "platform/foundation/UserDefaults.h"
#include "settings/SettingParams.h"

#include <memory>

void useDemoSettings(const std::string& savingFolder) {
    // Done before anything is read or written, so setSettingParamToUserConfig below writes into
    // the memory store.
    platform::setStandardUserDefaults(std::make_unique<platform::MemoryUserDefaults>());
    SettingParams demoSettings;
    demoSettings.settingParamFromPlist();
    demoSettings.setResourcesSavingLocation(savingFolder);
    demoSettings.setSettingParamToUserConfig();
}

void keepDemoDefaultsIn(AppController& controller, const std::string& savingFolder) {
    controller.defaultSettingParam->setResourcesSavingLocation(savingFolder);
}
