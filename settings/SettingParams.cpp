/*
 * Holds the user's settings record, plus the timed-shot totals, language lookups and folder paths
 * derived from it. Optional texts, item pointers and the language list are read and written under
 * one mutex, while numbers and flags are atomics, so each getter returns its own copy or shared
 * pointer and callers work outside the lock. The two time-type fields pick which of the six
 * timed-shot items is in force (0 minute, 1 hour, 2 day), and the totals come from that item's
 * current value. Paths join the saving location, a fixed product folder and a fixed subfolder with
 * "/".
 */
#include "settings/SettingParams.h"

#include "platform/foundation/System.h"

#include <cmath>
#include <limits>

namespace {

constexpr const char* kProductFolderName = "Norvique Lumetra";
constexpr const char* kSingleShotsFolderName = "Single Shots";
constexpr const char* kTimedShotsFolderName = "Timed Shots";
constexpr const char* kMoviesFolderName = "Movies";

// A product of two 32-bit values, held at the 32-bit bounds instead of wrapping.
std::int32_t saturatingProduct(std::int32_t value, std::int32_t factor) {
    // Both factors are widened to 64 bits before multiplying, so the product itself cannot
    // overflow; for example 2,000,000 × 1440 = 2,880,000,000 exceeds INT32_MAX and is clamped to
    // it.
    const std::int64_t wide = static_cast<std::int64_t>(value) * factor;
    if (wide > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (wide < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(wide);
}

// A single-precision value cut toward zero to a whole number, held inside the int range.
int truncateToInt(float value) {
    // Written as a negated comparison so that NaN fails it and returns INT_MAX. The float form of
    // INT_MAX rounds up to 2^31, so every value at or above it is clamped before the cast, which
    // could not represent it.
    if (!(value < static_cast<float>(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
    // Same pattern at the lower bound; anything at or below the float form of INT_MIN is clamped.
    if (!(value > static_cast<float>(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Used to reject zero, negative, infinite and NaN sizes before any division.
bool isPositiveFinite(double v) { return std::isfinite(v) && v > 0; }

// Turns a null item into a default-constructed one; a non-null item is passed through unchanged.
std::shared_ptr<ItemTimedShotSetting> orNewItem(std::shared_ptr<ItemTimedShotSetting> item) {
    return item ? std::move(item) : std::make_shared<ItemTimedShotSetting>();
}

}  // namespace

// Every item and the language list start non-null. Code that dereferences them without a check
// depends on this, such as shotsOfTakingPerDay and searchUsableLanguageIndexByDefaultLanguage.
SettingParams::SettingParams()
    : mObjShotsTakingPreMinute_(std::make_shared<ItemTimedShotSetting>()),
      mObjShotsTakingPreHour_(std::make_shared<ItemTimedShotSetting>()),
      mObjShotsTakingPreDay_(std::make_shared<ItemTimedShotSetting>()),
      mObjTimesTakingOfMinute_(std::make_shared<ItemTimedShotSetting>()),
      mObjTimesTakingOfHour_(std::make_shared<ItemTimedShotSetting>()),
      mObjTimesTakingOfDay_(std::make_shared<ItemTimedShotSetting>()),
      langArray_(std::make_shared<const LanguageArray>()) {}

// --- Object-valued fields: each read and write under the record's mutex ---------------------

std::optional<std::string> SettingParams::resourcesSavingLocation() const {
    std::lock_guard lock(mutex_);
    return resourcesSavingLocation_;
}

void SettingParams::setResourcesSavingLocation(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    resourcesSavingLocation_ = std::move(value);
}

std::optional<std::string> SettingParams::wifiDeviceName() const {
    std::lock_guard lock(mutex_);
    return wifiDeviceName_;
}

void SettingParams::setWifiDeviceName(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    wifiDeviceName_ = std::move(value);
}

std::optional<std::string> SettingParams::wifiDeviceIp() const {
    std::lock_guard lock(mutex_);
    return wifiDeviceIp_;
}

void SettingParams::setWifiDeviceIp(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    wifiDeviceIp_ = std::move(value);
}

#define LUMETRA_ITEM_ACCESSORS(Name)                                                   \
    std::shared_ptr<ItemTimedShotSetting> SettingParams::Name() const {                \
        std::lock_guard lock(mutex_);                                                  \
        return Name##_;                                                                \
    }

// Each generated getter returns the shared pointer itself, so writes through it change the
// record's own item; copySetting depends on this.
LUMETRA_ITEM_ACCESSORS(mObjShotsTakingPreMinute)
LUMETRA_ITEM_ACCESSORS(mObjShotsTakingPreHour)
LUMETRA_ITEM_ACCESSORS(mObjShotsTakingPreDay)
LUMETRA_ITEM_ACCESSORS(mObjTimesTakingOfMinute)
LUMETRA_ITEM_ACCESSORS(mObjTimesTakingOfHour)
LUMETRA_ITEM_ACCESSORS(mObjTimesTakingOfDay)
#undef LUMETRA_ITEM_ACCESSORS

// A null item is replaced by a fresh one, so that every item getter gives an object.
void SettingParams::setMObjShotsTakingPreMinute(std::shared_ptr<ItemTimedShotSetting> item) {
    // The fresh item is made before the lock is taken, so allocation happens outside the critical
    // section.
    item = orNewItem(std::move(item));
    std::lock_guard lock(mutex_);
    mObjShotsTakingPreMinute_ = std::move(item);
}

void SettingParams::setMObjShotsTakingPreHour(std::shared_ptr<ItemTimedShotSetting> item) {
    item = orNewItem(std::move(item));
    std::lock_guard lock(mutex_);
    mObjShotsTakingPreHour_ = std::move(item);
}

void SettingParams::setMObjShotsTakingPreDay(std::shared_ptr<ItemTimedShotSetting> item) {
    item = orNewItem(std::move(item));
    std::lock_guard lock(mutex_);
    mObjShotsTakingPreDay_ = std::move(item);
}

void SettingParams::setMObjTimesTakingOfMinute(std::shared_ptr<ItemTimedShotSetting> item) {
    item = orNewItem(std::move(item));
    std::lock_guard lock(mutex_);
    mObjTimesTakingOfMinute_ = std::move(item);
}

void SettingParams::setMObjTimesTakingOfHour(std::shared_ptr<ItemTimedShotSetting> item) {
    item = orNewItem(std::move(item));
    std::lock_guard lock(mutex_);
    mObjTimesTakingOfHour_ = std::move(item);
}

void SettingParams::setMObjTimesTakingOfDay(std::shared_ptr<ItemTimedShotSetting> item) {
    item = orNewItem(std::move(item));
    std::lock_guard lock(mutex_);
    mObjTimesTakingOfDay_ = std::move(item);
}

SharedLanguageArray SettingParams::langArray() const {
    std::lock_guard lock(mutex_);
    return langArray_;
}

void SettingParams::setLangArray(SharedLanguageArray list) {
    // A null list becomes an empty list, which keeps langArray() non-null for its callers.
    if (!list) list = std::make_shared<const LanguageArray>();
    std::lock_guard lock(mutex_);
    langArray_ = std::move(list);
}

// --- Timed shots --------------------------------------------------------------------------

std::shared_ptr<ItemTimedShotSetting> SettingParams::shotsItemTimedShotSetting(std::int32_t unit) const {
    // Only 1 and 2 are matched; a negative or larger unit falls back to the per-minute item.
    switch (unit) {
        case 1: return mObjShotsTakingPreHour();
        case 2: return mObjShotsTakingPreDay();
        default: return mObjShotsTakingPreMinute();
    }
}

std::shared_ptr<ItemTimedShotSetting> SettingParams::timesItemTimedShotSetting(std::int32_t unit) const {
    switch (unit) {
        case 1: return mObjTimesTakingOfHour();
        case 2: return mObjTimesTakingOfDay();
        default: return mObjTimesTakingOfMinute();
    }
}

std::shared_ptr<ItemTimedShotSetting> SettingParams::currentShotsTimedShotSetting() const {
    return shotsItemTimedShotSetting(mTimeTypeOfShotsForTimedShot());
}

std::shared_ptr<ItemTimedShotSetting> SettingParams::currentTimesTimedShotSetting() const {
    return timesItemTimedShotSetting(mTimeTypeOfTimesForTimedShot());
}

std::int32_t SettingParams::shotsOfTakingPerDay() const {
    // Scales the chosen value to shots per day. Per hour with 5 gives 5 × 24 = 120; per minute
    // with 2 gives 2 × 1440 = 2880; per day returns the value itself.
    const std::int32_t v = currentShotsTimedShotSetting()->nCurrentValueForTimedShot();
    if (v == 0) return 1;
    switch (mTimeTypeOfShotsForTimedShot()) {
        case 0: return saturatingProduct(v, 1440);
        case 1: return saturatingProduct(v, 24);
        default: return v;
    }
}

std::int32_t SettingParams::minutesOfTaking() const {
    // Scales the chosen duration to minutes. Hours with 3 gives 180; days with 3 gives 3 × 1440 =
    // 4320; minutes returns the value itself.
    const std::int32_t v = currentTimesTimedShotSetting()->nCurrentValueForTimedShot();
    if (v == 0) return 1;
    switch (mTimeTypeOfTimesForTimedShot()) {
        case 1: return saturatingProduct(v, 60);
        case 2: return saturatingProduct(v, 1440);
        default: return v;
    }
}

// --- Language -----------------------------------------------------------------------------

std::int32_t SettingParams::lanuageSelector() const {
    // A stored -1 is resolved on each call, so the result follows the system's current preferred
    // language rather than a value fixed when the setting was stored.
    const std::int32_t stored = languageSelector_.load(std::memory_order_relaxed);
    return stored == -1 ? searchUsableLanguageIndexByDefaultLanguage() : stored;
}

std::int32_t SettingParams::searchUsableLanguageIndexByDefaultLanguage() const {
    // Only the first preferred language is tried, with exact string equality; "en-US" does not
    // match an entry whose id is "en".
    const std::vector<std::string> preferred = platform::preferredLanguages();
    if (preferred.empty()) return 0;
    const SharedLanguageArray list = langArray();
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto id = (*list)[i]->langId();
        if (id && *id == preferred.front()) return static_cast<std::int32_t>(i);
    }
    return 0;
}

std::optional<std::string> SettingParams::getLocalizedFolder(std::int32_t index) const {
    const SharedLanguageArray list = langArray();
    // Guards both ends before the unsigned cast, so a negative index cannot wrap to a huge size_t.
    if (index < 0 || static_cast<std::size_t>(index) >= list->size()) return std::nullopt;
    const auto name = (*list)[static_cast<std::size_t>(index)]->langName();
    if (!name) return std::nullopt;
    // A langName of "zh-Hans" gives "zh-Hans.lproj".
    return *name + ".lproj";
}

// --- Copy ---------------------------------------------------------------------------------

void SettingParams::copySetting(const SettingParams& other) {
    // Copying a record onto itself returns at once.
    if (&other == this) return;
    setResourcesSavingLocation(other.resourcesSavingLocation());
    setIsAutoCreatingResourcesFolder(other.isAutoCreatingResourcesFolder());
    setMovieSizeEnum(other.movieSizeEnum());
    setMovieSavingSizeLimit(other.movieSavingSizeLimit());
    setMovieTypeEnum(other.movieTypeEnum());
    // The getter resolves -1, so this record stores a concrete index rather than following the
    // system language.
    setLanuageSelector(other.lanuageSelector());
    setMTimeTypeOfShotsForTimedShot(other.mTimeTypeOfShotsForTimedShot());
    setMTimeTypeOfTimesForTimedShot(other.mTimeTypeOfTimesForTimedShot());
    // Values are copied into this record's existing items rather than replacing the pointers, so
    // item pointers already handed out see the new values.
    mObjShotsTakingPreMinute()->copy(*other.mObjShotsTakingPreMinute());
    mObjShotsTakingPreHour()->copy(*other.mObjShotsTakingPreHour());
    mObjShotsTakingPreDay()->copy(*other.mObjShotsTakingPreDay());
    mObjTimesTakingOfMinute()->copy(*other.mObjTimesTakingOfMinute());
    mObjTimesTakingOfHour()->copy(*other.mObjTimesTakingOfHour());
    mObjTimesTakingOfDay()->copy(*other.mObjTimesTakingOfDay());
    // The list is shared by pointer; it is held as const, so neither record can change it under
    // the other.
    setLangArray(other.langArray());
    setWetherToHaveWifi(other.wetherToHaveWifi());
    setWifiDeviceName(other.wifiDeviceName());
    setWifiDeviceIp(other.wifiDeviceIp());
    setWifiDevicePort(other.wifiDevicePort());
}

// --- Paths --------------------------------------------------------------------------------

std::string SettingParams::getResourcesLocationWithLumetra() const {
    // An absent location becomes "", giving a path that starts with "/" and the product folder.
    return componetPathByTwoString(resourcesSavingLocation().value_or(""), kProductFolderName);
}

// Every subfolder path is built on the product-folder path, so changing the saving location moves
// all three.
std::string SettingParams::getResourcesLocationOfTakingAShot() const {
    return componetPathByTwoString(getResourcesLocationWithLumetra(), kSingleShotsFolderName);
}

std::string SettingParams::getResourcesLocationOfTakingTimedShot() const {
    return componetPathByTwoString(getResourcesLocationWithLumetra(), kTimedShotsFolderName);
}

std::string SettingParams::getResourcesLocationOfRecordingMovie() const {
    return componetPathByTwoString(getResourcesLocationWithLumetra(), kMoviesFolderName);
}

// --- Operations of the class --------------------------------------------------------------

DrawRect SettingParams::getDrawingRect(DrawSize picture, DrawSize szClient) {
    // Starts as the whole client, which is also what any rejected input returns.
    DrawRect rect{0, 0, szClient.width, szClient.height};
    if (!isPositiveFinite(picture.width) || !isPositiveFinite(picture.height) ||
        !isPositiveFinite(szClient.width) || !isPositiveFinite(szClient.height))
        return rect;

    // The ratios are kept in single precision and compared at hundredths, so a client within
    // about one per cent of the picture's shape is filled by height.
    const float rA = static_cast<float>(picture.height / picture.width);
    const float rC = static_cast<float>(szClient.height / szClient.width);
    // Guards against the ratio overflowing to infinity in float, or becoming zero, when the sizes
    // are extreme.
    if (!(rA > 0.0f) || !std::isfinite(rA)) return rect;
    // Picture 400×300 gives rA 0.75 and iA 75. A client of 800×800 gives iC 100 > 75, so the
    // height becomes 600 and y becomes 100. A client of 1000×500 gives iC 50, so the width becomes
    // about 666.67 and x about 166.67.
    const int iA = truncateToInt(100.0f * rA);
    const int iC = truncateToInt(100.0f * rC);
    // The ratio is widened from the float rA, not recomputed in double, so the rectangle carries
    // float rounding.
    const double ratio = static_cast<double>(rA);
    if (iC > iA) {
        rect.height = szClient.width * ratio;
        rect.y = (szClient.height - rect.height) / 2;
    } else {
        rect.width = szClient.height / ratio;
        rect.x = (szClient.width - rect.width) / 2;
    }
    return rect;
}

std::string SettingParams::getBundleResourcesPath() {
    // Appends the resources subpath to the platform's bundle path; settingParamFromPlist looks for
    // config.plist there.
    return platform::bundlePath() + "/Contents/Resources";
}

std::string SettingParams::componetPathByTwoString(const std::string& front, const std::string& laterPath) {
    // No separators are trimmed: "a/" joined with "b" gives "a//b", and an empty front gives a
    // leading "/".
    return front + "/" + laterPath;
}
