// Moving a settings record to and from config.plist and the user defaults.
#include "settings/SettingParams.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserDefaults.h"

#include <cctype>

namespace {

// Keys shared by config.plist and the user defaults.
constexpr const char* kResourcesPath = "resourcespath";
constexpr const char* kAutoCreatingFolder = "autocreatingfolder";
constexpr const char* kMovieResolution = "movieresolution";
constexpr const char* kMovieSizeMax = "moviesizemax";
constexpr const char* kLanguage = "language";
constexpr const char* kShotsTimeType = "timetype_takingshots_pretime";
constexpr const char* kTimesTimeType = "timetype_times_taking";
constexpr const char* kWifiIp = "wifidevice_ip";
constexpr const char* kWifiPort = "wifidevice_port";
// config.plist only.
constexpr const char* kLanguageCount = "language_count";
constexpr const char* kHaveWifi = "wethertohavewifi";
constexpr const char* kWifiName = "wifidevice_name";
constexpr const char* kVendorIdList = "venderidlist";
// User defaults only.
constexpr const char* kShotsValue = "shots_taking_pretime";
constexpr const char* kTimesValue = "times_fortaking";
constexpr const char* kMovieType = "moviestype";

// config.plist keys of one timed-shot item: minimum, maximum, current value.
struct ItemKeys {
    const char* minimum;
    const char* maximum;
    const char* current;
};

class ConfigReader {
public:
    explicit ConfigReader(const platform::PlistDictionary& dict) : dict_(dict) {}

    // A missing key reads as 0, a clear flag or an absent text.
    std::int32_t integer(const std::string& key) const {
        const auto* v = find(key);
        return v ? v->intValue() : 0;
    }
    bool flag(const std::string& key) const {
        const auto* v = find(key);
        return v ? v->boolValue() : false;
    }
    std::optional<std::string> text(const std::string& key) const {
        const auto* v = find(key);
        return v ? v->string() : std::nullopt;
    }
    void item(ItemTimedShotSetting& item, const ItemKeys& keys) const {
        item.setNMinValueForTimedShot(integer(keys.minimum));
        item.setNMaxValueForTimedShot(integer(keys.maximum));
        item.setNCurrentValueForTimedShot(integer(keys.current));
    }

private:
    const platform::PlistValue* find(const std::string& key) const {
        auto it = dict_.find(key);
        return it == dict_.end() ? nullptr : &it->second;
    }
    const platform::PlistDictionary& dict_;
};

// A missing key reads as 0; values past the 32-bit bounds saturate.
std::int32_t storedInteger(const platform::UserDefaults& defaults, const char* key) {
    const auto v = defaults.objectForKey(key);
    return v ? v->intValue() : 0;
}

// The settings panel's bounds of the movie size limit and the Wi-Fi port.
constexpr std::int32_t kMinMovieSizeLimit = 16;
constexpr std::int32_t kMaxMovieSizeLimit = 4096;
constexpr std::int32_t kMinWifiPort = 1;
constexpr std::int32_t kMaxWifiPort = 65535;

// A stored integer within the bounds the settings panel accepts for it, or the value in force
// (the default) otherwise; a stored value that is refused is logged. A missing key keeps the
// value in force without a line.
std::int32_t storedIntegerWithin(const platform::UserDefaults& defaults, const char* key, std::int32_t minimum,
                                 std::int32_t maximum, std::int32_t inForce) {
    const auto v = defaults.objectForKey(key);
    if (!v) return inForce;
    const std::int32_t value = v->intValue();
    if (value >= minimum && value <= maximum) return value;
    platform::systemWarning("user defaults: %s %d lies outside %d to %d; keeping %d", key, value, minimum, maximum,
                            inForce);
    return inForce;
}

// The language list of the bundle's own text tables, for a start without config.plist.
SharedLanguageArray builtInLanguages() {
    return std::make_shared<const LanguageArray>(LanguageArray{
        std::make_shared<Language>("en", "en", "English"),
        std::make_shared<Language>("zh-Hans-CN", "zh-Hans", "简体中文"),
    });
}

void storeText(platform::UserDefaults& defaults, const char* key, const std::optional<std::string>& text) {
    if (text) {
        defaults.setString(key, *text);
    } else {
        defaults.removeObject(key);
    }
}

std::vector<std::string> splitVendorIds(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(';', start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

}  // namespace

std::optional<std::vector<std::string>> SettingParams::settingParamFromPlist() {
    const std::string path = getBundleResourcesPath() + "/config.plist";
    const auto dict = platform::readPlistDictionary(path);
    if (!dict) {
        // The built-in settings stand, made usable the way the shipped configuration is: the
        // saving location "default" is the home folder, and the texts follow the system's
        // language.
        const auto location = resourcesSavingLocation();
        if (!location || *location == "default") setResourcesSavingLocation(platform::currentUserHomeFolder());
        if (langArray()->empty()) setLangArray(builtInLanguages());
        setLanuageSelector(-1);
        platform::systemWarning(
            "config.plist at %s cannot be read as a dictionary; using the built-in settings, saving under %s",
            path.c_str(), resourcesSavingLocation().value_or("").c_str());
        return std::nullopt;
    }
    platform::systemLog("come on here");
    const ConfigReader config(*dict);

    setResourcesSavingLocation(config.text(kResourcesPath));
    setIsAutoCreatingResourcesFolder(config.flag(kAutoCreatingFolder));
    setMovieSizeEnum(config.integer(kMovieResolution));
    setMovieSavingSizeLimit(config.integer(kMovieSizeMax));
    setLanuageSelector(config.integer(kLanguage));
    setMTimeTypeOfShotsForTimedShot(config.integer(kShotsTimeType));
    config.item(*mObjShotsTakingPreMinute(),
                {"minshots_perminute_taking", "maxshots_perminute_taking", "defaultshots_perminute_taking"});
    config.item(*mObjShotsTakingPreHour(),
                {"minshots_perhour_taking", "maxshots_perhour_taking", "defaultshots_perhour_taking"});
    config.item(*mObjShotsTakingPreDay(),
                {"minshots_perday_taking", "maxshots_perday_taking", "defaultshots_perday_taking"});
    setMTimeTypeOfTimesForTimedShot(config.integer(kTimesTimeType));
    config.item(*mObjTimesTakingOfMinute(),
                {"mintimes_minute_taking", "maxtimes_minute_taking", "defaulttimes_minute_taking"});
    config.item(*mObjTimesTakingOfHour(),
                {"mintimes_hour_taking", "maxtimes_hour_taking", "defaulttimes_hour_taking"});
    platform::systemLog("value = %d", mObjTimesTakingOfHour()->nCurrentValueForTimedShot());
    config.item(*mObjTimesTakingOfDay(),
                {"mintimes_day_taking", "maxtimes_day_taking", "defaulttimes_day_taking"});

    // The shipped configuration names no folder: photos go under the user's home folder.
    const auto location = resourcesSavingLocation();
    if (!location || *location == "default") setResourcesSavingLocation(platform::currentUserHomeFolder());

    std::int32_t count = config.integer(kLanguageCount);
    if (count > kMaxLanguageCount) {
        platform::systemWarning("config.plist declares %d languages; reading the first %d", count, kMaxLanguageCount);
        count = kMaxLanguageCount;
    }
    if (count > 0) {
        auto list = std::make_shared<LanguageArray>(*langArray());
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string prefix = "lang_" + std::to_string(i) + "_";
            list->push_back(std::make_shared<Language>(config.text(prefix + "langid"), config.text(prefix + "langname"),
                                                       config.text(prefix + "langshow")));
        }
        setLangArray(std::move(list));
    }

    setWetherToHaveWifi(config.flag(kHaveWifi));
    setWifiDeviceName(config.text(kWifiName));
    setWifiDeviceIp(config.text(kWifiIp));
    setWifiDevicePort(config.integer(kWifiPort));

    const auto vendors = config.text(kVendorIdList);
    if (!vendors) return std::nullopt;
    return splitVendorIds(*vendors);
}

bool SettingParams::settingParamFromUserConfig() {
    platform::UserDefaults& defaults = platform::standardUserDefaults();
    const auto location = defaults.stringForKey(kResourcesPath);
    if (!location) return false;
    platform::systemLog("here %s", location->c_str());

    // Values the settings panel would refuse keep the ones in force (those of config.plist), so
    // that a damaged or hand-edited file cannot disable a feature in silence.
    const auto withinItem = [&](const char* key, const std::shared_ptr<ItemTimedShotSetting>& item) {
        const std::int32_t value =
            storedIntegerWithin(defaults, key, item->nMinValueForTimedShot(), item->nMaxValueForTimedShot(),
                                item->nCurrentValueForTimedShot());
        item->setNCurrentValueForTimedShot(value);
        return value;
    };
    setMTimeTypeOfShotsForTimedShot(storedInteger(defaults, kShotsTimeType));
    withinItem(kShotsValue, currentShotsTimedShotSetting());
    setMTimeTypeOfTimesForTimedShot(storedInteger(defaults, kTimesTimeType));
    const std::int32_t times = withinItem(kTimesValue, currentTimesTimedShotSetting());
    platform::systemLog("value wo = %d", times);

    setResourcesSavingLocation(*location);
    setIsAutoCreatingResourcesFolder(defaults.boolForKey(kAutoCreatingFolder));
    setMovieSizeEnum(storedInteger(defaults, kMovieResolution));
    setMovieSavingSizeLimit(
        storedIntegerWithin(defaults, kMovieSizeMax, kMinMovieSizeLimit, kMaxMovieSizeLimit, movieSavingSizeLimit()));
    setMovieTypeEnum(storedInteger(defaults, kMovieType));
    setLanuageSelector(storedInteger(defaults, kLanguage));

    if (auto ip = defaults.stringForKey(kWifiIp)) setWifiDeviceIp(std::move(*ip));
    // A port of 0 stands for none stored.
    if (storedInteger(defaults, kWifiPort) != 0)
        setWifiDevicePort(storedIntegerWithin(defaults, kWifiPort, kMinWifiPort, kMaxWifiPort, wifiDevicePort()));
    return true;
}

bool SettingParams::setSettingParamToUserConfig() const {
    platform::UserDefaults& defaults = platform::standardUserDefaults();
    defaults.setInteger(kShotsTimeType, mTimeTypeOfShotsForTimedShot());
    defaults.setInteger(kShotsValue, currentShotsTimedShotSetting()->nCurrentValueForTimedShot());
    defaults.setInteger(kTimesTimeType, mTimeTypeOfTimesForTimedShot());
    defaults.setInteger(kTimesValue, currentTimesTimedShotSetting()->nCurrentValueForTimedShot());
    storeText(defaults, kResourcesPath, resourcesSavingLocation());
    defaults.setBool(kAutoCreatingFolder, isAutoCreatingResourcesFolder());
    defaults.setInteger(kMovieResolution, movieSizeEnum());
    defaults.setInteger(kMovieSizeMax, movieSavingSizeLimit());
    defaults.setInteger(kMovieType, movieTypeEnum());
    defaults.setInteger(kLanguage, lanuageSelector());
    storeText(defaults, kWifiIp, wifiDeviceIp());
    defaults.setInteger(kWifiPort, wifiDevicePort());
    if (defaults.synchronize()) return true;
    platform::systemWarning("the settings could not be written to the user defaults");
    return false;
}
