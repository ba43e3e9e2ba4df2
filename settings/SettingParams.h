// The settings record: every setting the user can change, the Wi-Fi camera entry, the
// timed-shot arithmetic, the interface language in force and the paths of the product folder.
#pragma once

#include "settings/ItemTimedShotSetting.h"
#include "settings/Language.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A width and a height, as the drawing code of every view uses them.
struct DrawSize {
    double width = 0;
    double height = 0;
};

// A rectangle in a client's coordinates.
struct DrawRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

class SettingParams {
public:
    // A record holding the built-in defaults.
    SettingParams();
    SettingParams(const SettingParams&) = delete;
    SettingParams& operator=(const SettingParams&) = delete;

    // --- Fields ---------------------------------------------------------------------------

    // Folder under which the product folder lies.
    std::optional<std::string> resourcesSavingLocation() const;
    void setResourcesSavingLocation(std::optional<std::string> value);
    // Set: numbered layout of saved files; clear: dated layout.
    bool isAutoCreatingResourcesFolder() const { return isAutoCreatingResourcesFolder_.load(std::memory_order_relaxed); }
    void setIsAutoCreatingResourcesFolder(bool v) { isAutoCreatingResourcesFolder_.store(v, std::memory_order_relaxed); }
    std::int32_t movieSizeEnum() const { return movieSizeEnum_.load(std::memory_order_relaxed); }
    void setMovieSizeEnum(std::int32_t v) { movieSizeEnum_.store(v, std::memory_order_relaxed); }
    // Megabytes of 1,048,576 bytes.
    std::int32_t movieSavingSizeLimit() const { return movieSavingSizeLimit_.load(std::memory_order_relaxed); }
    void setMovieSavingSizeLimit(std::int32_t v) { movieSavingSizeLimit_.store(v, std::memory_order_relaxed); }
    // 1 = "mp4", anything else = "mov".
    std::int32_t movieTypeEnum() const { return movieTypeEnum_.load(std::memory_order_relaxed); }
    void setMovieTypeEnum(std::int32_t v) { movieTypeEnum_.store(v, std::memory_order_relaxed); }
    // The language index in force: a stored -1 follows the system's preferred language.
    std::int32_t lanuageSelector() const;
    // Stores the value unchanged (-1 included).
    void setLanuageSelector(std::int32_t v) { languageSelector_.store(v, std::memory_order_relaxed); }
    // 0 shots per minute, 1 per hour, 2 per day.
    std::int32_t mTimeTypeOfShotsForTimedShot() const { return mTimeTypeOfShotsForTimedShot_.load(std::memory_order_relaxed); }
    void setMTimeTypeOfShotsForTimedShot(std::int32_t v) { mTimeTypeOfShotsForTimedShot_.store(v, std::memory_order_relaxed); }
    // 0 minutes, 1 hours, 2 days.
    std::int32_t mTimeTypeOfTimesForTimedShot() const { return mTimeTypeOfTimesForTimedShot_.load(std::memory_order_relaxed); }
    void setMTimeTypeOfTimesForTimedShot(std::int32_t v) { mTimeTypeOfTimesForTimedShot_.store(v, std::memory_order_relaxed); }

    std::shared_ptr<ItemTimedShotSetting> mObjShotsTakingPreMinute() const;
    void setMObjShotsTakingPreMinute(std::shared_ptr<ItemTimedShotSetting> item);
    std::shared_ptr<ItemTimedShotSetting> mObjShotsTakingPreHour() const;
    void setMObjShotsTakingPreHour(std::shared_ptr<ItemTimedShotSetting> item);
    std::shared_ptr<ItemTimedShotSetting> mObjShotsTakingPreDay() const;
    void setMObjShotsTakingPreDay(std::shared_ptr<ItemTimedShotSetting> item);
    std::shared_ptr<ItemTimedShotSetting> mObjTimesTakingOfMinute() const;
    void setMObjTimesTakingOfMinute(std::shared_ptr<ItemTimedShotSetting> item);
    std::shared_ptr<ItemTimedShotSetting> mObjTimesTakingOfHour() const;
    void setMObjTimesTakingOfHour(std::shared_ptr<ItemTimedShotSetting> item);
    std::shared_ptr<ItemTimedShotSetting> mObjTimesTakingOfDay() const;
    void setMObjTimesTakingOfDay(std::shared_ptr<ItemTimedShotSetting> item);

    // The language list, in the order config.plist gives it; never null.
    SharedLanguageArray langArray() const;
    void setLangArray(SharedLanguageArray list);

    bool wetherToHaveWifi() const { return wetherToHaveWifi_.load(std::memory_order_relaxed); }
    void setWetherToHaveWifi(bool v) { wetherToHaveWifi_.store(v, std::memory_order_relaxed); }
    std::optional<std::string> wifiDeviceName() const;
    void setWifiDeviceName(std::optional<std::string> value);
    std::optional<std::string> wifiDeviceIp() const;
    void setWifiDeviceIp(std::optional<std::string> value);
    std::int32_t wifiDevicePort() const { return wifiDevicePort_.load(std::memory_order_relaxed); }
    void setWifiDevicePort(std::int32_t v) { wifiDevicePort_.store(v, std::memory_order_relaxed); }

    // --- Timed shots ----------------------------------------------------------------------

    // The shots item of a unit: 1 per hour, 2 per day, anything else per minute.
    std::shared_ptr<ItemTimedShotSetting> shotsItemTimedShotSetting(std::int32_t unit) const;
    // The duration item of a unit: 1 hours, 2 days, anything else minutes.
    std::shared_ptr<ItemTimedShotSetting> timesItemTimedShotSetting(std::int32_t unit) const;
    std::shared_ptr<ItemTimedShotSetting> currentShotsTimedShotSetting() const;
    std::shared_ptr<ItemTimedShotSetting> currentTimesTimedShotSetting() const;
    // Shots a day at the chosen frequency; 1 when the chosen value is 0. Saturates at the
    // 32-bit bounds instead of wrapping.
    std::int32_t shotsOfTakingPerDay() const;
    // Minutes a series runs; 1 when the chosen value is 0. Saturates like shotsOfTakingPerDay.
    std::int32_t minutesOfTaking() const;

    // --- Language -------------------------------------------------------------------------

    // Index of the first language whose langId equals the system's first preferred language;
    // 0 when none does or the system names none.
    std::int32_t searchUsableLanguageIndexByDefaultLanguage() const;
    // "<langName>.lproj" of an entry; absent for an index outside the list or an entry
    // without a folder name.
    std::optional<std::string> getLocalizedFolder(std::int32_t index) const;

    // --- Copy -----------------------------------------------------------------------------

    // Makes this record equal to the other: values by value, items into this record's own
    // items, the language list by reference; a language index of -1 arrives resolved.
    void copySetting(const SettingParams& other);

    // --- Paths ----------------------------------------------------------------------------

    std::string getResourcesLocationWithLumetra() const;
    std::string getResourcesLocationOfTakingAShot() const;
    std::string getResourcesLocationOfTakingTimedShot() const;
    std::string getResourcesLocationOfRecordingMovie() const;

    // --- Storage --------------------------------------------------------------------------

    // Fills the record from the bundle's config.plist. Gives the preferred USB vendor IDs,
    // lower case, split at ";" (empty pieces kept); absent, with the record unchanged, when
    // the file cannot be read, and absent when it has no vendor list.
    std::optional<std::vector<std::string>> settingParamFromPlist();
    // Overrides the record from the user defaults when they hold a stored configuration:
    // true then, false with the record unchanged otherwise.
    bool settingParamFromUserConfig();
    // Stores the record in the user defaults and writes them to disk; false (and a line in the
    // system log) when they could not be written, the values then held for this run only.
    bool setSettingParamToUserConfig() const;

    // --- Operations of the class ----------------------------------------------------------

    // The aspect-fit rectangle of a picture inside a client. A picture or client without a
    // positive, finite width and height gives the whole client.
    static DrawRect getDrawingRect(DrawSize picture, DrawSize szClient);
    // "<bundle>/Contents/Resources".
    static std::string getBundleResourcesPath();
    // "front/later": a plain join, without tidying separators.
    static std::string componetPathByTwoString(const std::string& front, const std::string& laterPath);

    // The largest language list config.plist may declare; entries past it are dropped.
    static constexpr std::int32_t kMaxLanguageCount = 256;

private:
    mutable std::mutex mutex_;  // guards the object-valued fields
    std::optional<std::string> resourcesSavingLocation_{"default"};
    std::atomic<bool> isAutoCreatingResourcesFolder_{false};
    std::atomic<std::int32_t> movieSizeEnum_{1};
    std::atomic<std::int32_t> movieSavingSizeLimit_{16};
    std::atomic<std::int32_t> movieTypeEnum_{0};
    std::atomic<std::int32_t> languageSelector_{0};
    std::atomic<std::int32_t> mTimeTypeOfShotsForTimedShot_{0};
    std::atomic<std::int32_t> mTimeTypeOfTimesForTimedShot_{0};
    std::shared_ptr<ItemTimedShotSetting> mObjShotsTakingPreMinute_;
    std::shared_ptr<ItemTimedShotSetting> mObjShotsTakingPreHour_;
    std::shared_ptr<ItemTimedShotSetting> mObjShotsTakingPreDay_;
    std::shared_ptr<ItemTimedShotSetting> mObjTimesTakingOfMinute_;
    std::shared_ptr<ItemTimedShotSetting> mObjTimesTakingOfHour_;
    std::shared_ptr<ItemTimedShotSetting> mObjTimesTakingOfDay_;
    SharedLanguageArray langArray_;
    std::atomic<bool> wetherToHaveWifi_{true};
    std::optional<std::string> wifiDeviceName_{"Kestrune"};
    std::optional<std::string> wifiDeviceIp_{"192.168.1.1"};
    std::atomic<std::int32_t> wifiDevicePort_{5580};
};
