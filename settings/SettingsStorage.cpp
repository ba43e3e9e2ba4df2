// Moving a settings record to and from config.plist and the user defaults.
//
// Every stored value is checked on its own. A value of the wrong kind (a text where a number
// belongs, data, a list), or one that the settings panel cannot show or would refuse (a unit
// other than minute, hour or day, a language past the list, a movie size limit outside 16 to
// 4096), leaves the value in force and gives one line; the values beside it are still read. For
// config.plist the value in force is that of the built-in configuration, which is the shipped
// one; for the user defaults it is the one config.plist gave.
#include "settings/SettingParams.h"
#include "settings/SavingLocationManage.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <functional>

namespace {

using platform::PlistDictionary;
using platform::PlistValue;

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

// The saving location that stands for the user's home folder.
constexpr const char* kDefaultLocation = "default";

// config.plist keys of one timed-shot item: minimum, maximum, current value.
struct ItemKeys {
    const char* minimum;
    const char* maximum;
    const char* current;
};
constexpr ItemKeys kShotsPerMinuteKeys{"minshots_perminute_taking", "maxshots_perminute_taking",
                                       "defaultshots_perminute_taking"};
constexpr ItemKeys kShotsPerHourKeys{"minshots_perhour_taking", "maxshots_perhour_taking",
                                     "defaultshots_perhour_taking"};
constexpr ItemKeys kShotsPerDayKeys{"minshots_perday_taking", "maxshots_perday_taking", "defaultshots_perday_taking"};
constexpr ItemKeys kMinutesKeys{"mintimes_minute_taking", "maxtimes_minute_taking", "defaulttimes_minute_taking"};
constexpr ItemKeys kHoursKeys{"mintimes_hour_taking", "maxtimes_hour_taking", "defaulttimes_hour_taking"};
constexpr ItemKeys kDaysKeys{"mintimes_day_taking", "maxtimes_day_taking", "defaulttimes_day_taking"};

// What the settings panel shows and accepts.
struct Range {
    std::int32_t minimum;
    std::int32_t maximum;
    bool holds(std::int32_t v) const { return v >= minimum && v <= maximum; }
};
constexpr Range kAnyInteger{INT32_MIN, INT32_MAX};
constexpr Range kUnits{0, 2};             // minute, hour, day
constexpr Range kMovieTypes{0, 1};        // the type box's two items: mov, mp4
constexpr Range kMovieSizeLimits{16, 4096};
constexpr Range kWifiPorts{1, 65535};

// The configuration the program falls back on, key by key: the shipped config.plist's, without
// its list of preferred vendors (no camera is preferred).
const PlistDictionary& builtInConfiguration() {
    static const PlistDictionary config = {
        {kResourcesPath, kDefaultLocation},
        {kAutoCreatingFolder, false},
        {kMovieResolution, 1},
        {kMovieSizeMax, 500},
        {kLanguage, -1},
        {kShotsTimeType, 0},
        {kShotsPerMinuteKeys.minimum, 1},
        {kShotsPerMinuteKeys.maximum, 60},
        {kShotsPerMinuteKeys.current, 1},
        {kShotsPerHourKeys.minimum, 1},
        {kShotsPerHourKeys.maximum, 3600},
        {kShotsPerHourKeys.current, 60},
        {kShotsPerDayKeys.minimum, 1},
        {kShotsPerDayKeys.maximum, 86400},
        {kShotsPerDayKeys.current, 24},
        {kTimesTimeType, 0},
        {kMinutesKeys.minimum, 1},
        {kMinutesKeys.maximum, 1440},
        {kMinutesKeys.current, 10},
        {kHoursKeys.minimum, 1},
        {kHoursKeys.maximum, 720},
        {kHoursKeys.current, 1},
        {kDaysKeys.minimum, 1},
        {kDaysKeys.maximum, 30},
        {kDaysKeys.current, 1},
        {kLanguageCount, 2},
        {"lang_0_langid", "en"},
        {"lang_0_langname", "en"},
        {"lang_0_langshow", "English"},
        {"lang_1_langid", "zh-Hans-CN"},
        {"lang_1_langname", "zh-Hans"},
        {"lang_1_langshow", "简体中文"},
        {kHaveWifi, false},
        {kWifiName, "Kestrune"},
        {kWifiIp, "192.168.1.1"},
        {kWifiPort, 5580},
    };
    return config;
}

std::int32_t builtInInteger(const std::string& key) { return builtInConfiguration().at(key).intValue(); }
bool builtInFlag(const std::string& key) { return builtInConfiguration().at(key).boolValue(); }
std::optional<std::string> builtInText(const std::string& key) {
    const auto it = builtInConfiguration().find(key);
    return it == builtInConfiguration().end() ? std::nullopt : it->second.string();
}

bool beginsWithDecimalNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
}

// A number, or a text that begins with a decimal number.
bool isInteger(const PlistValue& v) {
    return v.isInteger() || (v.isReal() && std::isfinite(v.doubleValue())) ||
           (v.isString() && beginsWithDecimalNumber(*v.string()));
}

// Anything that reads as yes or no: a boolean, a number or a text.
bool isYesOrNo(const PlistValue& v) { return v.isBool() || v.isInteger() || v.isReal() || v.isString(); }

// A stored value as a line shows it.
std::string shown(const PlistValue& v) {
    if (const auto text = v.string()) return platform::quotedForLog(*text);
    if (v.isBool()) return v.boolValue() ? "true" : "false";
    if (v.isInteger()) return std::to_string(v.longValue());
    if (v.isReal()) return std::to_string(v.doubleValue());
    if (v.isArray()) return "(a list)";
    if (v.isDictionary()) return "(a dictionary)";
    if (v.isData()) return "(data)";
    return "(nothing)";
}

std::string shown(const std::optional<std::string>& text) {
    return text ? platform::quotedForLog(*text) : std::string("no text");
}

// The values of one settings file, each read and checked on its own.
class StoredValues {
public:
    using Find = std::function<std::optional<PlistValue>(const std::string& key)>;

    // source names the file in the lines. With missingReadsAsZero (config.plist) a missing key
    // reads as 0, a clear flag or no text, and that is checked like a stored value; without it
    // (the user defaults, which Apply writes whole) a missing key keeps the value in force,
    // without a line.
    StoredValues(const char* source, Find find, bool missingReadsAsZero)
        : source_(source), find_(std::move(find)), missingReadsAsZero_(missingReadsAsZero) {}

    std::int32_t integer(const std::string& key, std::int32_t inForce, Range range = kAnyInteger) const {
        const std::optional<PlistValue> v = find_(key);
        if (!v) {
            if (!missingReadsAsZero_) return inForce;
            if (range.holds(0)) return 0;
            platform::systemWarning("%s: %s is missing; keeping %d", source_, key.c_str(), inForce);
            return inForce;
        }
        if (!isInteger(*v)) {
            platform::systemWarning("%s: %s %s is not a number; keeping %d", source_, key.c_str(), shown(*v).c_str(),
                                    inForce);
            return inForce;
        }
        const std::int32_t value = v->intValue();
        if (range.holds(value)) return value;
        // The number as stored, not cut to 32 bits.
        platform::systemWarning("%s: %s %lld lies outside %d to %d; keeping %d", source_, key.c_str(),
                                static_cast<long long>(v->longValue()), range.minimum, range.maximum, inForce);
        return inForce;
    }

    bool flag(const std::string& key, bool inForce) const {
        const std::optional<PlistValue> v = find_(key);
        if (!v) return missingReadsAsZero_ ? false : inForce;
        if (isYesOrNo(*v)) return v->boolValue();
        platform::systemWarning("%s: %s %s is not a yes or no; keeping %s", source_, key.c_str(), shown(*v).c_str(),
                                inForce ? "yes" : "no");
        return inForce;
    }

    std::optional<std::string> text(const std::string& key, const std::optional<std::string>& inForce) const {
        const std::optional<PlistValue> v = find_(key);
        if (!v) return missingReadsAsZero_ ? std::nullopt : inForce;
        if (auto text = v->string()) return text;
        platform::systemWarning("%s: %s %s is not a text; keeping %s", source_, key.c_str(), shown(*v).c_str(),
                                shown(inForce).c_str());
        return inForce;
    }

    // A saving location: a text that names a folder by an absolute path. In config.plist the
    // text "default", like no location at all, stands for the home folder.
    std::string location(const std::string& key, const std::string& inForce) const {
        const std::optional<PlistValue> v = find_(key);
        if (!v) return missingReadsAsZero_ ? home() : inForce;
        const std::optional<std::string> text = v->string();
        if (missingReadsAsZero_ && text == std::optional<std::string>(kDefaultLocation)) return home();
        const std::optional<std::string> problem =
            text ? SavingLocationManage::locationTextProblem(*text) : std::string("is not a text");
        if (!problem) return *text;
        platform::systemWarning("%s: %s %s %s; saving under %s", source_, key.c_str(), shown(*v).c_str(),
                                problem->c_str(), platform::quotedForLog(inForce).c_str());
        return inForce;
    }

    // The stored value itself, unchecked.
    std::optional<PlistValue> value(const std::string& key) const { return find_(key); }

    static std::string home() { return platform::currentUserHomeFolder(); }

    const char* source() const { return source_; }

private:
    const char* source_;
    Find find_;
    bool missingReadsAsZero_;
};

StoredValues valuesOf(const PlistDictionary& dict, const char* source) {
    return StoredValues(
        source,
        [&dict](const std::string& key) -> std::optional<PlistValue> {
            const auto it = dict.find(key);
            if (it == dict.end()) return std::nullopt;
            return it->second;
        },
        true);
}

// The three values of a timed-shot item. Unless 0 <= minimum <= value <= maximum (the panel would
// refuse its own default, or accept no value at all) the built-in item stands, with one line.
void readItem(const StoredValues& config, ItemTimedShotSetting& item, const ItemKeys& keys) {
    const std::int32_t minimum = config.integer(keys.minimum, builtInInteger(keys.minimum));
    const std::int32_t maximum = config.integer(keys.maximum, builtInInteger(keys.maximum));
    const std::int32_t current = config.integer(keys.current, builtInInteger(keys.current));
    if (minimum >= 0 && minimum <= current && current <= maximum) {
        item.setNMinValueForTimedShot(minimum);
        item.setNMaxValueForTimedShot(maximum);
        item.setNCurrentValueForTimedShot(current);
        return;
    }
    const std::int32_t builtInMinimum = builtInInteger(keys.minimum);
    const std::int32_t builtInMaximum = builtInInteger(keys.maximum);
    const std::int32_t builtInCurrent = builtInInteger(keys.current);
    platform::systemWarning("%s: %s %d, %s %d and %s %d do not hold the value between the bounds; keeping %d, %d "
                            "and %d",
                            config.source(), keys.minimum, minimum, keys.maximum, maximum, keys.current, current,
                            builtInMinimum, builtInMaximum, builtInCurrent);
    item.setNMinValueForTimedShot(builtInMinimum);
    item.setNMaxValueForTimedShot(builtInMaximum);
    item.setNCurrentValueForTimedShot(builtInCurrent);
}

// The language entries 0 to count - 1 of a configuration.
LanguageArray languagesOf(const StoredValues& config, std::int32_t count) {
    LanguageArray list;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string prefix = "lang_" + std::to_string(i) + "_";
        list.push_back(std::make_shared<Language>(config.text(prefix + "langid", std::nullopt),
                                                  config.text(prefix + "langname", std::nullopt),
                                                  config.text(prefix + "langshow", std::nullopt)));
    }
    return list;
}

// The language list of a configuration: language_count entries (none for 0 or less, at most
// kMaxLanguageCount); the built-in list when the count is no number.
LanguageArray readLanguages(const StoredValues& config) {
    const std::optional<PlistValue> stored = config.value(kLanguageCount);
    if (stored && !isInteger(*stored)) {
        platform::systemWarning("%s: %s %s is not a number; keeping the built-in languages", config.source(),
                                kLanguageCount, shown(*stored).c_str());
        return languagesOf(valuesOf(builtInConfiguration(), "built-in configuration"), builtInInteger(kLanguageCount));
    }
    std::int32_t count = config.integer(kLanguageCount, 0);
    if (count > SettingParams::kMaxLanguageCount) {
        platform::systemWarning("%s declares %d languages; reading the first %d", config.source(), count,
                                SettingParams::kMaxLanguageCount);
        count = SettingParams::kMaxLanguageCount;
    }
    return languagesOf(config, count);
}

// The language indexes the language box can show: one of the list, or -1 (the system's
// language). With no list, 0 too, which every lookup answers with the default texts.
Range languageIndexes(std::size_t languages) {
    return {-1, languages == 0 ? 0 : static_cast<std::int32_t>(std::min<std::size_t>(languages, INT32_MAX) - 1)};
}

// Fills a record from a configuration, key by key (config.plist, or the built-in one).
void readConfiguration(SettingParams& record, const StoredValues& config) {
    record.setResourcesSavingLocation(config.location(kResourcesPath, StoredValues::home()));
    record.setIsAutoCreatingResourcesFolder(config.flag(kAutoCreatingFolder, builtInFlag(kAutoCreatingFolder)));
    record.setMovieSizeEnum(config.integer(kMovieResolution, builtInInteger(kMovieResolution)));
    record.setMovieSavingSizeLimit(config.integer(kMovieSizeMax, builtInInteger(kMovieSizeMax), kMovieSizeLimits));
    record.setMTimeTypeOfShotsForTimedShot(config.integer(kShotsTimeType, builtInInteger(kShotsTimeType), kUnits));
    readItem(config, *record.mObjShotsTakingPreMinute(), kShotsPerMinuteKeys);
    readItem(config, *record.mObjShotsTakingPreHour(), kShotsPerHourKeys);
    readItem(config, *record.mObjShotsTakingPreDay(), kShotsPerDayKeys);
    record.setMTimeTypeOfTimesForTimedShot(config.integer(kTimesTimeType, builtInInteger(kTimesTimeType), kUnits));
    readItem(config, *record.mObjTimesTakingOfMinute(), kMinutesKeys);
    readItem(config, *record.mObjTimesTakingOfHour(), kHoursKeys);
    platform::systemLog("value = %d", record.mObjTimesTakingOfHour()->nCurrentValueForTimedShot());
    readItem(config, *record.mObjTimesTakingOfDay(), kDaysKeys);

    // Appended: the list keeps the entries it had (a fresh record has none).
    LanguageArray languages = *record.langArray();
    for (auto& entry : readLanguages(config)) languages.push_back(std::move(entry));
    const Range indexes = languageIndexes(languages.size());
    record.setLangArray(std::make_shared<const LanguageArray>(std::move(languages)));
    record.setLanuageSelector(config.integer(kLanguage, builtInInteger(kLanguage), indexes));

    record.setWetherToHaveWifi(config.flag(kHaveWifi, builtInFlag(kHaveWifi)));
    record.setWifiDeviceName(config.text(kWifiName, builtInText(kWifiName)));
    record.setWifiDeviceIp(config.text(kWifiIp, builtInText(kWifiIp)));
    record.setWifiDevicePort(config.integer(kWifiPort, builtInInteger(kWifiPort), kWifiPorts));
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
        // The built-in configuration stands: saving under the home folder, the texts in the
        // system's language, and no camera preferred. A location already set is kept.
        const std::optional<std::string> before = resourcesSavingLocation();
        readConfiguration(*this, valuesOf(builtInConfiguration(), "built-in configuration"));
        if (before && *before != kDefaultLocation) setResourcesSavingLocation(before);
        platform::systemWarning(
            "config.plist at %s cannot be read as a dictionary; using the built-in settings, saving under %s",
            path.c_str(), resourcesSavingLocation().value_or("").c_str());
        return std::nullopt;
    }
    platform::systemLog("come on here");
    const StoredValues config = valuesOf(*dict, "config.plist");
    readConfiguration(*this, config);
    const auto vendors = config.text(kVendorIdList, std::nullopt);
    if (!vendors) return std::nullopt;
    return splitVendorIds(*vendors);
}

bool SettingParams::settingParamFromUserConfig() {
    platform::UserDefaults& defaults = platform::standardUserDefaults();
    // A stored location, of whatever kind, marks a stored configuration.
    const std::optional<PlistValue> marker = defaults.objectForKey(kResourcesPath);
    if (!marker) return false;
    const std::optional<std::string> markerText = marker->string();
    platform::systemLog("here %s", markerText && markerText->size() <= platform::kMaxQuotedBytes
                                       ? markerText->c_str()
                                       : shown(*marker).c_str());

    const StoredValues stored(
        "user defaults", [&defaults](const std::string& key) { return defaults.objectForKey(key); }, false);
    // The value of a unit must lie within that unit's bounds, which config.plist gave.
    const auto withinItem = [&](const char* key, const std::shared_ptr<ItemTimedShotSetting>& item) {
        const std::int32_t value = stored.integer(key, item->nCurrentValueForTimedShot(),
                                                  {item->nMinValueForTimedShot(), item->nMaxValueForTimedShot()});
        item->setNCurrentValueForTimedShot(value);
        return value;
    };
    setMTimeTypeOfShotsForTimedShot(stored.integer(kShotsTimeType, mTimeTypeOfShotsForTimedShot(), kUnits));
    withinItem(kShotsValue, currentShotsTimedShotSetting());
    setMTimeTypeOfTimesForTimedShot(stored.integer(kTimesTimeType, mTimeTypeOfTimesForTimedShot(), kUnits));
    const std::int32_t times = withinItem(kTimesValue, currentTimesTimedShotSetting());
    platform::systemLog("value wo = %d", times);

    setResourcesSavingLocation(
        stored.location(kResourcesPath, resourcesSavingLocation().value_or(StoredValues::home())));
    setIsAutoCreatingResourcesFolder(stored.flag(kAutoCreatingFolder, isAutoCreatingResourcesFolder()));
    setMovieSizeEnum(stored.integer(kMovieResolution, movieSizeEnum()));
    setMovieSavingSizeLimit(stored.integer(kMovieSizeMax, movieSavingSizeLimit(), kMovieSizeLimits));
    setMovieTypeEnum(stored.integer(kMovieType, movieTypeEnum(), kMovieTypes));
    setLanuageSelector(stored.integer(kLanguage, languageSelector_.load(std::memory_order_relaxed),
                                      languageIndexes(langArray()->size())));

    setWifiDeviceIp(stored.text(kWifiIp, wifiDeviceIp()));
    // A port of 0 stands for none stored.
    const std::optional<PlistValue> port = defaults.objectForKey(kWifiPort);
    if (!(port && isInteger(*port) && port->intValue() == 0))
        setWifiDevicePort(stored.integer(kWifiPort, wifiDevicePort(), kWifiPorts));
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
