/*
 * Exercises how SettingParams reads the bundled config.plist, writes the user defaults and reads
 * them back, and how SavingLocationManage settles on a saving location, judging each result by the
 * getters and by captured log lines. TempBundle points the platform's bundle path at a temporary
 * folder so each test chooses its own config.plist, InstalledDefaults installs in-memory or
 * file-backed user defaults, and PinnedLanguages fixes the system languages that a language of -1
 * resolves against. Most tests follow the order a start uses, shown in startWith:
 * settingParamFromPlist into a defaults record, copySetting into a working record, then
 * settingParamFromUserConfig over that copy. Refused, wrong-kind or overflowing values are
 * expected to keep the value in force and to log one line naming their key.
 */
#include "settings/SettingParams.h"
#include "settings/SavingLocationManage.h"

#include "TestSupport.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <sstream>

using namespace settings_test;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// A bundle in a temporary folder whose config.plist the test chooses.
class TempBundle {
public:
    // Redirects the bundle lookup to the temporary folder for this object's lifetime, so whichever
    // config.plist a test writes is the one SettingParams reads.
    TempBundle() { platform::setBundlePath(dir_.str()); }
    // Clears the bundle path so a later test never finds this folder, which TempDir removes.
    ~TempBundle() { platform::setBundlePath(""); }
    std::string configPath() const { return dir_.str() + "/Contents/Resources/config.plist"; }
    // Writes the dictionary as a real plist file, creating Contents/Resources first, since the
    // writer is not shown to create missing folders.
    void config(const PlistDictionary& dict) const {
        platform::makeFolders(platform::folderOf(configPath()));
        // ASSERT_TRUE ends only this helper on failure, which is why it returns void.
        ASSERT_TRUE(platform::writePlistDictionaryAtomically(configPath(), dict));
    }
    // Writes raw bytes, so tests can hand the reader files that are not valid plists.
    void configBytes(const std::string& bytes) const { dir_.write("Contents/Resources/config.plist", bytes); }
    void shippedConfig() const {
        // Reads at most 1 << 20 bytes (1 MiB) of the config.plist from the resources folder that
        // is built in; an empty optional fails the assertion below.
        const auto bytes = platform::readWholeFile(LUMETRA_RESOURCES_DIR "/config.plist", 1 << 20);
        ASSERT_TRUE(bytes);
        configBytes(*bytes);
    }

private:
    TempDir dir_;
};

// Values a freshly constructed SettingParams holds before any reading, used to show that a read
// changed nothing.
void expectBuiltInDefaults(const SettingParams& s) {
    EXPECT_EQ(s.resourcesSavingLocation(), "default");
    EXPECT_EQ(s.movieSavingSizeLimit(), 16);
    EXPECT_EQ(s.movieSizeEnum(), 1);
    EXPECT_TRUE(s.wetherToHaveWifi());
    EXPECT_EQ(s.wifiDevicePort(), 5580);
    EXPECT_TRUE(s.langArray()->empty());
    EXPECT_EQ(s.mObjShotsTakingPreHour()->nMaxValueForTimedShot(), 0);
}

}  // namespace

TEST(SettingsFromConfig, ReadsTheShippedConfiguration) {
    TempBundle bundle;
    bundle.shippedConfig();
    LogCapture log;
    SettingParams s;
    // The return value is the vendor list, empty when the key is absent, so the remaining settings
    // are checked through the getters.
    const auto vendors = s.settingParamFromPlist();

    ASSERT_TRUE(vendors);
    EXPECT_EQ(*vendors, (std::vector<std::string>{"1b3f", "05a3"}));
    // "default" names the user's home folder.
    EXPECT_EQ(s.resourcesSavingLocation(), platform::currentUserHomeFolder());
    // The shipped file clears automatic folder creation.
    EXPECT_FALSE(s.isAutoCreatingResourcesFolder());
    EXPECT_EQ(s.movieSizeEnum(), 1);
    EXPECT_EQ(s.movieSavingSizeLimit(), 500);
    EXPECT_EQ(s.movieTypeEnum(), 0) << "config.plist has no key for it";
    // Each timed-shot object carries its own minimum, maximum and current value, all taken from
    // config.plist.
    EXPECT_EQ(s.mObjShotsTakingPreHour()->nMinValueForTimedShot(), 1);
    EXPECT_EQ(s.mObjShotsTakingPreHour()->nMaxValueForTimedShot(), 3600);
    EXPECT_EQ(s.mObjShotsTakingPreHour()->nCurrentValueForTimedShot(), 60);
    EXPECT_EQ(s.mObjShotsTakingPreDay()->nMaxValueForTimedShot(), 86400);
    EXPECT_EQ(s.mObjTimesTakingOfMinute()->nCurrentValueForTimedShot(), 10);
    EXPECT_EQ(s.mObjTimesTakingOfDay()->nMaxValueForTimedShot(), 30);
    ASSERT_EQ(s.langArray()->size(), 2u);
    // Entry 1 is the Chinese one, which is why the zh_CN locale below selects index 1.
    EXPECT_EQ((*s.langArray())[1]->langId(), "zh-Hans-CN");
    EXPECT_EQ((*s.langArray())[1]->langName(), "zh-Hans");
    EXPECT_EQ((*s.langArray())[0]->langShow(), "English");
    EXPECT_FALSE(s.wetherToHaveWifi());
    EXPECT_EQ(s.wifiDeviceName(), "Kestrune");
    EXPECT_EQ(s.wifiDeviceIp(), "192.168.1.1");
    EXPECT_EQ(s.wifiDevicePort(), 5580);
    {
        // A system set up for mainland Simplified Chinese (LANG=zh_CN.UTF-8) starts in Chinese.
        PinnedLanguages langs({platform::languageTagFromLocaleName("zh_CN.UTF-8")});
        // Language selection resolves against the pinned system languages at the time of the call,
        // not when the file was read.
        EXPECT_EQ(s.lanuageSelector(), 1);
    }

    const auto lines = log.lines();
    // Only the first two lines are fixed; later lines may vary.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "come on here");
    EXPECT_EQ(lines[1], "value = 1");
}

TEST(SettingsFromConfig, MissingKeysReplaceTheDefaults) {
    TempBundle bundle;
    // The dictionary holds no vendor list, no location and no Wi-Fi keys, and lang_1 has no
    // langshow, so each of those paths is taken.
    bundle.config({{"moviesizemax", 80}, {"language_count", 2}, {"lang_0_langid", "en"}, {"lang_0_langname", "en"},
                   {"lang_0_langshow", "English"}, {"lang_1_langid", "fr"}, {"lang_1_langname", "fr"}});
    SettingParams s;
    EXPECT_EQ(s.settingParamFromPlist(), std::nullopt) << "no venderidlist";
    EXPECT_EQ(s.movieSavingSizeLimit(), 80);
    EXPECT_EQ(s.resourcesSavingLocation(), platform::currentUserHomeFolder());
    // A missing movieresolution reads as 0 rather than keeping the built-in 1.
    EXPECT_EQ(s.movieSizeEnum(), 0);
    EXPECT_FALSE(s.wetherToHaveWifi()) << "a missing flag is clear, though the built-in default is set";
    EXPECT_EQ(s.wifiDeviceName(), std::nullopt);
    EXPECT_EQ(s.wifiDevicePort(), 5580) << "a missing port reads as 0, which the settings panel refuses";
    ASSERT_EQ(s.langArray()->size(), 2u);
    EXPECT_EQ((*s.langArray())[1]->langName(), "fr");
    // A missing entry field becomes an empty optional rather than failing the whole language.
    EXPECT_EQ((*s.langArray())[1]->langShow(), std::nullopt);
}

TEST(SettingsFromConfig, ValuesAreReadWithoutOverflow) {
    struct Case {
        const char* what;
        PlistDictionary config;
        std::size_t languages;
        // Texts and numbers beyond 32 bits alike are reduced to the int32 range.
        std::int32_t movieSize;  // any number is taken for it
    };
    const Case cases[] = {
        {"count missing", {}, 0, 0},
        {"count zero", {{"language_count", 0}}, 0, 0},
        {"count negative", {{"language_count", -3}}, 0, 0},
        {"two billion", {{"language_count", 2000000000}, {"movieresolution", std::int64_t{1} << 40}}, 256, INT_MAX},
        {"text past 64 bits", {{"language_count", "99999999999999999999999"}, {"movieresolution", "-99999999999"}},
         256, INT_MIN},
        {"leading number of a text", {{"language_count", " 3 languages"}, {"movieresolution", "12MB"}}, 3, 12},
    };
    for (const auto& c : cases) {
        // A fresh bundle each pass, so no case sees the previous case's file.
        TempBundle bundle;
        bundle.config(c.config);
        SettingParams s;
        s.settingParamFromPlist();
        // Entries are made for the count even when no lang_ keys exist.
        EXPECT_EQ(s.langArray()->size(), c.languages) << c.what;
        EXPECT_EQ(s.movieSizeEnum(), c.movieSize) << c.what;
    }
}

TEST(SettingsFromConfig, VendorListIsLowerCaseAndKeepsEmptyPieces) {
    TempBundle bundle;
    // Splitting on ';' keeps the empty piece after the trailing separator, and each piece is
    // lower-cased.
    bundle.config({{"venderidlist", "05A3;1B3F;"}});
    SettingParams s;
    EXPECT_EQ(s.settingParamFromPlist(), (std::vector<std::string>{"05a3", "1b3f", ""}));
}

TEST(SettingsFromConfig, AnExplicitLocationIsKept) {
    TempBundle bundle;
    bundle.config({{"resourcespath", "/media/photos"}});
    SettingParams s;
    s.settingParamFromPlist();
    // An absolute path given in the file is taken as it is, unlike "default".
    EXPECT_EQ(s.resourcesSavingLocation(), "/media/photos");
}

TEST(SettingsFromConfig, UnreadableConfigurationKeepsTheBuiltInSettingsUsable) {
    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    std::string deep;
    // 300 nested arrays, deep enough for the nesting limit the reader enforces.
    for (int i = 0; i < 300; ++i) deep += "<array>";
    // Each pair is a case name and the bytes of config.plist; the case with empty bytes writes no
    // file at all.
    const std::pair<const char*, std::string> cases[] = {
        {"missing", ""},
        {"garbage", "this is not a property list \x01\x02"},
        {"truncated", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>moviesizemax</key><integer>8"},
        {"array at the top", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>"},
        {"a NUL in a text", head + "<dict><key>resourcespath</key><string>/srv" + std::string(1, '\0') +
                                "</string></dict></plist>"},
        {"nesting past the limit", head + "<dict><key>a</key>" + deep + "</dict></plist>"},
    };
    for (const auto& [what, bytes] : cases) {
        TempBundle bundle;
        // Only the empty text has NUL as its first character, so the "missing" case leaves
        // config.plist absent; the NUL case starts with '<' and is written.
        if (*bytes.c_str()) bundle.configBytes(bytes);
        LogCapture log;
        SettingParams s;
        // Set before the read to show that a value config.plist never names survives even the
        // built-in fallback.
        s.setMovieTypeEnum(1);
        EXPECT_EQ(s.settingParamFromPlist(), std::nullopt) << what;
        // Photos go under the home folder, as with the shipped "default".
        EXPECT_EQ(s.resourcesSavingLocation(), platform::currentUserHomeFolder()) << what;
        // The texts follow the system's language, as with the shipped language -1.
        for (const auto& [system, folder] : {std::pair<const char*, const char*>{"zh-Hans-CN", "zh-Hans.lproj"},
                                             {"en-GB", "en.lproj"}, {"fr-FR", "en.lproj"}}) {
            // Each system language is pinned in turn; French has no entry, so it falls back to
            // en.lproj.
            PinnedLanguages languages({system});
            SettingParams working;
            // A copy takes the resolved settings without reading again, so this pass checks what
            // the fallback record passes on.
            working.copySetting(s);
            // lanuageSelector resolves the built-in -1 against the pinned language before it picks
            // the folder.
            EXPECT_EQ(working.getLocalizedFolder(working.lanuageSelector()), folder) << what << " " << system;
        }
        // Everything else takes the built-in configuration, the shipped one: a panel whose
        // timed shots and movie limit can be used.
        EXPECT_EQ(s.movieSavingSizeLimit(), 500) << what;
        EXPECT_EQ(s.wifiDevicePort(), 5580) << what;
        EXPECT_EQ(s.mObjShotsTakingPreHour()->nMaxValueForTimedShot(), 3600) << what;
        EXPECT_EQ(s.mObjShotsTakingPreHour()->nCurrentValueForTimedShot(), 60) << what;
        EXPECT_EQ(s.movieTypeEnum(), 1) << what << " (config.plist has no key for it)";
        // Exactly one such line per failed read, naming the home folder the fallback chose.
        EXPECT_EQ(log.count("using the built-in settings, saving under " + platform::currentUserHomeFolder()), 1) << what;
    }
    // A location already set is kept.
    TempBundle bundle;
    // This bundle has no config.plist, so the read below takes the fallback path too.
    SettingParams s;
    s.setResourcesSavingLocation("/media/photos");
    s.settingParamFromPlist();
    // The fallback replaces only an unset location.
    EXPECT_EQ(s.resourcesSavingLocation(), "/media/photos");
}

TEST(SettingsUserConfig, RoundTripThroughTheDefaults) {
    InstalledDefaults defaults;
    // With French pinned, the -1 set below resolves to index 1 of the two-entry list.
    PinnedLanguages langs({"fr"});
    SettingParams s;
    s.setLangArray(std::make_shared<LanguageArray>(
        LanguageArray{std::make_shared<Language>("en", "en", "English"), std::make_shared<Language>("fr", "fr", "F")}));
    s.setResourcesSavingLocation("/data/pictures");
    s.setIsAutoCreatingResourcesFolder(true);
    s.setMovieSizeEnum(2);
    s.setMovieSavingSizeLimit(900);
    s.setMovieTypeEnum(1);
    s.setLanuageSelector(-1);
    // Unit 1 selects the per-hour object for shots, so only its current value is written under
    // shots_taking_pretime.
    s.setMTimeTypeOfShotsForTimedShot(1);
    s.mObjShotsTakingPreHour()->setNCurrentValueForTimedShot(30);
    s.mObjShotsTakingPreMinute()->setNCurrentValueForTimedShot(5);  // not the unit in force: not stored
    // Unit 2 selects the per-day object for the duration, stored as times_fortaking.
    s.setMTimeTypeOfTimesForTimedShot(2);
    s.mObjTimesTakingOfDay()->setNCurrentValueForTimedShot(3);
    s.setWifiDeviceIp("10.1.2.3");
    s.setWifiDevicePort(6000);
    s.setSettingParamToUserConfig();

    // The snapshot holds every key written, so the equality below also proves no extra keys are
    // stored.
    const PlistDictionary stored = defaults.store().snapshot();
    const PlistDictionary expected = {
        {"timetype_takingshots_pretime", 1}, {"shots_taking_pretime", 30}, {"timetype_times_taking", 2},
        {"times_fortaking", 3}, {"resourcespath", "/data/pictures"}, {"autocreatingfolder", true},
        {"movieresolution", 2}, {"moviesizemax", 900}, {"moviestype", 1},
        {"language", 1},  // the -1 is stored resolved
        {"wifidevice_ip", "10.1.2.3"}, {"wifidevice_port", 6000}};
    // Keys not shown here, such as the Wi-Fi name and the vendor list, are never written to the
    // user defaults.
    EXPECT_EQ(stored, expected);

    LogCapture log;
    SettingParams back;
    // The stored language is an index, so it needs the same list to mean the same language.
    back.setLangArray(s.langArray());  // the list config.plist gives
    // A value for a unit not in force, which the read must leave alone.
    back.mObjShotsTakingPreMinute()->setNCurrentValueForTimedShot(17);
    // The bounds config.plist gives the units in force.
    back.mObjShotsTakingPreHour()->setNMinValueForTimedShot(1);
    // Without these bounds the stored 30 and 3 would fall outside the unit's range and be refused.
    back.mObjShotsTakingPreHour()->setNMaxValueForTimedShot(3600);
    back.mObjTimesTakingOfDay()->setNMinValueForTimedShot(1);
    back.mObjTimesTakingOfDay()->setNMaxValueForTimedShot(30);
    // The read returns true only because a location is stored.
    ASSERT_TRUE(back.settingParamFromUserConfig());
    EXPECT_EQ(back.resourcesSavingLocation(), "/data/pictures");
    EXPECT_TRUE(back.isAutoCreatingResourcesFolder());
    EXPECT_EQ(back.movieSizeEnum(), 2);
    EXPECT_EQ(back.movieSavingSizeLimit(), 900);
    EXPECT_EQ(back.movieTypeEnum(), 1);
    // The stored 1 is kept, not turned back into -1.
    EXPECT_EQ(back.lanuageSelector(), 1);
    EXPECT_EQ(back.mTimeTypeOfShotsForTimedShot(), 1);
    EXPECT_EQ(back.mObjShotsTakingPreHour()->nCurrentValueForTimedShot(), 30);
    EXPECT_EQ(back.mObjShotsTakingPreMinute()->nCurrentValueForTimedShot(), 17) << "other units keep their values";
    EXPECT_EQ(back.mTimeTypeOfTimesForTimedShot(), 2);
    EXPECT_EQ(back.mObjTimesTakingOfDay()->nCurrentValueForTimedShot(), 3);
    EXPECT_EQ(back.wifiDeviceIp(), "10.1.2.3");
    EXPECT_EQ(back.wifiDevicePort(), 6000);
    // The whole log is fixed for a clean read, so any refusal line would fail here.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"here /data/pictures", "value wo = 3"}));
}

TEST(SettingsUserConfig, WithoutAStoredLocationNothingChanges) {
    // A value is stored but no resourcespath, and the location is what makes the read proceed.
    InstalledDefaults defaults(std::make_unique<platform::MemoryUserDefaults>(PlistDictionary{{"moviesizemax", 64}}));
    SettingParams s;
    // Returning false, the read leaves every field as constructed, including the size limit, which
    // stays 16.
    EXPECT_FALSE(s.settingParamFromUserConfig());
    expectBuiltInDefaults(s);
}

TEST(SettingsUserConfig, PartialAndOutOfRangeValues) {
    struct Case {
        const char* what;
        PlistDictionary stored;
        std::int32_t port;
        // The expected per-day current value, day being the object unit 2 selects.
        std::int32_t dayShots;
        std::int32_t sizeLimit;
    };
    // Each case stores a location, so the read proceeds and only the listed keys differ.
    const Case cases[] = {
        {"port missing", {{"resourcespath", "/p"}}, 5580, 24, 500},
        {"port zero", {{"resourcespath", "/p"}, {"wifidevice_port", 0}}, 5580, 24, 500},
        {"per day 5", {{"resourcespath", "/p"}, {"timetype_takingshots_pretime", 2}, {"shots_taking_pretime", 5}},
         5580, 5, 500},
        {"past 32 bits",
         {{"resourcespath", "/p"}, {"moviesizemax", std::int64_t{5000000000}}, {"wifidevice_port", "-99999999999"}},
         5580, 24, 500},
    };
    for (const auto& c : cases) {
        InstalledDefaults defaults(std::make_unique<platform::MemoryUserDefaults>(c.stored));
        SettingParams s;
        s.mObjShotsTakingPreMinute()->setNCurrentValueForTimedShot(1);
        s.mObjShotsTakingPreHour()->setNCurrentValueForTimedShot(60);
        // Bounds for the day unit so that the stored 5 lies within range.
        s.mObjShotsTakingPreDay()->setNMinValueForTimedShot(1);
        s.mObjShotsTakingPreDay()->setNMaxValueForTimedShot(86400);
        s.mObjShotsTakingPreDay()->setNCurrentValueForTimedShot(24);
        s.setMovieSavingSizeLimit(500);
        s.setWifiDeviceIp("192.168.9.9");
        ASSERT_TRUE(s.settingParamFromUserConfig()) << c.what;
        EXPECT_EQ(s.wifiDevicePort(), c.port) << c.what;
        // An address that is not stored is not cleared.
        EXPECT_EQ(s.wifiDeviceIp(), "192.168.9.9") << c.what;
        EXPECT_EQ(s.mObjShotsTakingPreDay()->nCurrentValueForTimedShot(), c.dayShots) << c.what;
        // The hour object is not the unit in force in any case, so it keeps 60.
        EXPECT_EQ(s.mObjShotsTakingPreHour()->nCurrentValueForTimedShot(), 60) << c.what;
        EXPECT_EQ(s.movieSavingSizeLimit(), c.sizeLimit) << c.what;
    }
}

// Values the settings panel would refuse keep the defaults (here the shipped config.plist's),
// each with one line; the values next to them are still read.
TEST(SettingsUserConfig, StoredValuesOutsideThePanelsRangesKeepTheDefaults) {
    struct Case {
        const char* what;
        PlistDictionary stored;
        std::int32_t sizeLimit;
        std::int32_t minuteShots;
        std::int32_t hourTimes;
        std::int32_t port;
        // Number of log lines that contain "lies outside".
        int lines;  // about refused values
    };
    // Held as a PlistValue so it can be assigned straight into the stored dictionary.
    const PlistValue hourUnit = 1;
    const Case cases[] = {
        {"all within", {{"moviesizemax", 16}, {"shots_taking_pretime", 60}, {"times_fortaking", 720}, {"wifidevice_port", 65535}},
         16, 60, 720, 65535, 0},
        {"upper bounds", {{"moviesizemax", 4096}, {"shots_taking_pretime", 1}, {"times_fortaking", 1}, {"wifidevice_port", 1}},
         4096, 1, 1, 1, 0},
        {"size limit 0", {{"moviesizemax", 0}}, 500, 1, 1, 5580, 1},
        {"size limit negative", {{"moviesizemax", -5}}, 500, 1, 1, 5580, 1},
        {"size limit read as -1 after an overflow", {{"moviesizemax", -1}}, 500, 1, 1, 5580, 1},
        {"size limit past 32 bits", {{"moviesizemax", std::int64_t{5000000000}}}, 500, 1, 1, 5580, 1},
        {"size limit 15", {{"moviesizemax", 15}}, 500, 1, 1, 5580, 1},
        {"size limit 4097", {{"moviesizemax", 4097}}, 500, 1, 1, 5580, 1},
        {"shots above the unit's maximum", {{"shots_taking_pretime", 61}}, 500, 1, 1, 5580, 1},
        {"shots below the unit's minimum", {{"shots_taking_pretime", 0}}, 500, 1, 1, 5580, 1},
        {"duration above the hour unit's maximum", {{"times_fortaking", 721}}, 500, 1, 1, 5580, 1},
        {"duration negative", {{"times_fortaking", -3}}, 500, 1, 1, 5580, 1},
        {"port 65536", {{"wifidevice_port", 65536}}, 500, 1, 1, 5580, 1},
        {"port negative", {{"wifidevice_port", -80}}, 500, 1, 1, 5580, 1},
        {"everything refused", {{"moviesizemax", 0}, {"shots_taking_pretime", 99}, {"times_fortaking", 0}, {"wifidevice_port", 70000}},
         500, 1, 1, 5580, 4},
    };
    TempBundle bundle;
    bundle.shippedConfig();
    // Read once; each case copies it, so the shipped bounds and values are the defaults a refused
    // value keeps.
    SettingParams shipped;
    shipped.settingParamFromPlist();
    for (const auto& c : cases) {
        PlistDictionary stored = c.stored;
        // Every case stores a location, so the read goes on to the other keys.
        stored["resourcespath"] = "/p";
        stored["timetype_takingshots_pretime"] = 0;  // per minute: 1 to 60
        stored["timetype_times_taking"] = hourUnit;  // hours: 1 to 720
        InstalledDefaults defaults(std::make_unique<platform::MemoryUserDefaults>(stored));
        SettingParams s;
        // The copy brings the shipped per-minute bounds 1 to 60 and current value 1, so a refused
        // shot count leaves 1.
        s.copySetting(shipped);
        // The shipped hour value is replaced with 1, the value a refused duration must leave.
        s.mObjTimesTakingOfHour()->setNCurrentValueForTimedShot(1);
        LogCapture log;
        ASSERT_TRUE(s.settingParamFromUserConfig()) << c.what;
        EXPECT_EQ(s.movieSavingSizeLimit(), c.sizeLimit) << c.what;
        EXPECT_EQ(s.mObjShotsTakingPreMinute()->nCurrentValueForTimedShot(), c.minuteShots) << c.what;
        EXPECT_EQ(s.mObjTimesTakingOfHour()->nCurrentValueForTimedShot(), c.hourTimes) << c.what;
        EXPECT_EQ(s.wifiDevicePort(), c.port) << c.what;
        EXPECT_EQ(s.resourcesSavingLocation(), "/p") << c.what;
        // Counts only range refusals, one for each refused key; "everything refused" expects four.
        EXPECT_EQ(log.count("lies outside"), c.lines) << c.what;
    }
}

TEST(SettingsUserConfig, CorruptDefaultsFileStartsEmptyAndIsReplacedOnStore) {
    TempDir dir;
    const std::string path = dir.str() + "/defaults.plist";
    // Cut off inside an element, so the file cannot be parsed.
    dir.write("defaults.plist", "<?xml version=\"1.0\"?><plist><dict><key>resourcespath</key><str");
    LogCapture log;
    {
        // A file that fails to parse is taken as empty defaults and its path is logged.
        InstalledDefaults defaults(std::make_unique<platform::FileUserDefaults>(path));
        SettingParams s;
        // With no readable location the read changes nothing.
        EXPECT_FALSE(s.settingParamFromUserConfig());
        expectBuiltInDefaults(s);
        s.setResourcesSavingLocation("/srv/shots");
        s.setMovieSavingSizeLimit(64);
        // The store rewrites the whole file, replacing the corrupt bytes.
        s.setSettingParamToUserConfig();
    }
    // The parse failure was logged with the file's path.
    EXPECT_TRUE(log.contains(path));
    // A new object reads the file from disk, so the values below prove they were written there.
    InstalledDefaults reopened(std::make_unique<platform::FileUserDefaults>(path));
    SettingParams back;
    ASSERT_TRUE(back.settingParamFromUserConfig());
    EXPECT_EQ(back.resourcesSavingLocation(), "/srv/shots");
    EXPECT_EQ(back.movieSavingSizeLimit(), 64);
}

namespace {

// Points $HOME elsewhere for as long as it lives: the home folder is where a saving location
// falls back to.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& home) {
        // Keeps the previous value so the destructor restores it; an unset HOME stays unset
        // afterwards.
        if (const char* old = std::getenv("HOME")) old_ = old;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome() {
        // Restores the old value, or removes HOME if it was never set.
        if (old_)
            ::setenv("HOME", old_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

private:
    // Empty when HOME was unset at construction.
    std::optional<std::string> old_;
};

// What the settings panel, the texts and the jobs read of the working record after a start.
std::string seen(const SettingParams& s) {
    // One string per record lets one equality compare every field the panel uses, and a failure
    // prints all of them side by side.
    std::ostringstream out;
    // currentShotsTimedShotSetting and currentTimesTimedShotSetting give the objects for the units
    // in force, so the bounds shown are the ones that apply.
    out << "location " << s.resourcesSavingLocation().value_or("(none)") << "; shots unit "
        << s.mTimeTypeOfShotsForTimedShot() << " value " << s.currentShotsTimedShotSetting()->nCurrentValueForTimedShot()
        << " of " << s.currentShotsTimedShotSetting()->nMinValueForTimedShot() << " to "
        << s.currentShotsTimedShotSetting()->nMaxValueForTimedShot() << "; duration unit "
        << s.mTimeTypeOfTimesForTimedShot() << " value " << s.currentTimesTimedShotSetting()->nCurrentValueForTimedShot()
        << " of " << s.currentTimesTimedShotSetting()->nMinValueForTimedShot() << " to "
        << s.currentTimesTimedShotSetting()->nMaxValueForTimedShot() << "; size limit " << s.movieSavingSizeLimit()
        << "; movie type " << s.movieTypeEnum() << "; folders " << s.isAutoCreatingResourcesFolder() << "; language "
        << s.lanuageSelector() << " of " << s.langArray()->size() << "; Wi-Fi " << s.wifiDeviceIp().value_or("(none)")
        << ":" << s.wifiDevicePort();
    return out.str();
}

// The start's reading of the settings: config.plist into the defaults record, the user defaults
// over a copy of it, and a saving location that serves.
void startWith(SettingParams& defaults, SettingParams& working) {
    // Read before anything else so both fallbacks below use the same home folder.
    const std::string home = platform::currentUserHomeFolder();
    defaults.settingParamFromPlist();
    // Settles the config.plist location first, so the working record inherits a usable one.
    SavingLocationManage::keepUsableSavingLocation(defaults, home, "config.plist");
    working.copySetting(defaults);
    // The result is ignored; with no stored location the working record stays a plain copy.
    working.settingParamFromUserConfig();
    SavingLocationManage manage;
    // Candidates in order: config.plist's location, or the home folder if it has none, then the
    // home folder itself.
    manage.createUsableLocationsOfAllResources(working, {defaults.resourcesSavingLocation().value_or(home), home});
}

// The lines about refused values: each names the file (or the settings) that held them.
std::vector<std::string> refusalLines(const LogCapture& log) {
    std::vector<std::string> found;
    for (const std::string& line : log.lines())
        for (const char* source : {"config.plist: ", "user defaults: ", "settings: "})
            if (line.rfind(source, 0) == 0) found.push_back(line);
    return found;
}

}  // namespace

// Each stored value is checked on its own. A value of the wrong kind, or one the settings panel
// cannot show or would refuse, leaves the value in force (the shipped configuration's, for
// config.plist) with one line naming its key, and the values beside it are still read; a saving
// location that is empty, relative, no folder or cannot hold the product folder gives way to the
// home folder (from config.plist) or to config.plist's (from the user defaults).
TEST(StoredValues, EachValueIsCheckedOnItsOwn) {
    TempDir dir;
    const std::string home = dir.str() + "/home";
    const std::string elsewhere = dir.str() + "/elsewhere";
    const std::string blocked = dir.str() + "/blocked";
    // All three folders must exist so that only the cases meant to fail do.
    ASSERT_TRUE(platform::makeFolders(home) && platform::makeFolders(elsewhere) && platform::makeFolders(blocked));
    // A plain file where the product folder belongs, so blocked exists but cannot hold that
    // folder.
    dir.write("blocked/Norvique Lumetra", "a file where the product folder belongs");
    // The home folder becomes a folder the test controls, so fallbacks can be compared with it.
    ScopedHome scopedHome(home);
    // -1 (follow the system) resolves to the second language.
    PinnedLanguages languages({"zh-Hans-CN"});

    // Parsed into a dictionary so cases can replace or remove single keys and write it again.
    const std::optional<PlistDictionary> shipped = platform::readPlistDictionary(LUMETRA_RESOURCES_DIR "/config.plist");
    ASSERT_TRUE(shipped);
    // Every key of the shipped configuration with data in place of its value.
    PlistDictionary allWrong;
    std::vector<std::string> allWrongKeys;
    for (const auto& [key, value] : *shipped) {
        // Two bytes of data, a kind no setting accepts, under every shipped key.
        allWrong[key] = platform::PlistData{0xde, 0xad};
        // With no number of languages the entries are not read.
        if (key.rfind("lang_", 0) != 0) allWrongKeys.push_back(key);
    }

    using Edit = std::function<void(SettingParams&)>;
    struct Case {
        const char* what;
        // Entries applied over the shipped dictionary in the case loop.
        PlistDictionary config;  // replaces keys of the shipped config.plist; a null value removes one
        PlistDictionary stored;  // the user defaults; a location in the home folder is added
        Edit expected;           // what differs from the shipped configuration read alone
        std::vector<std::string> refused;  // what the lines name, one line each
        // Marks the case that writes allWrong alone in binary format instead of the shipped XML.
        bool binary = false;
        // Integers written into the file as these texts: a key of `stored` in the user
        // defaults' file, any other in config.plist.
        std::vector<std::pair<std::string, std::string>> written = {};
    };
    // 5001 characters: a slash and 5000 letters.
    const std::string longLocation = "/" + std::string(5000, 'a');
    // Each case gives the two files' contents, the changes it expects against shippedAlone, and
    // the words its refusal lines must contain.
    const Case cases[] = {
        // config.plist
        {"config: location of the wrong kind", {{"resourcespath", 42}}, {}, {}, {"resourcespath"}},
        {"config: empty location", {{"resourcespath", ""}}, {}, {}, {"resourcespath"}},
        {"config: relative location", {{"resourcespath", "photos"}}, {}, {}, {"resourcespath"}},
        {"config: location that names no folder", {{"resourcespath", dir.str() + "/gone"}}, {}, {},
         {"the saving location"}},
        {"config: location that cannot hold the product folder", {{"resourcespath", blocked}}, {}, {},
         {"cannot hold"}},
        {"config: size limit without a number", {{"moviesizemax", "big"}}, {}, {}, {"moviesizemax"}},
        {"config: size limit 0", {{"moviesizemax", 0}}, {}, {}, {"moviesizemax"}},
        {"config: size limit missing", {{"moviesizemax", PlistValue()}}, {}, {}, {"moviesizemax"}},
        {"config: shots unit 7", {{"timetype_takingshots_pretime", 7}}, {}, {}, {"timetype_takingshots_pretime"}},
        {"config: duration unit -3", {{"timetype_times_taking", -3}}, {}, {}, {"timetype_times_taking"}},
        {"config: language 99", {{"language", 99}}, {}, {}, {"language"}},
        {"config: language -2", {{"language", -2}}, {}, {}, {"language"}},
        {"config: number of languages of the wrong kind", {{"language_count", platform::PlistData{1}}}, {}, {},
         {"language_count"}},
        {"config: a maximum of the wrong kind", {{"maxshots_perminute_taking", platform::PlistData{1}}}, {}, {},
         {"maxshots_perminute_taking"}},
        {"config: a value above its maximum", {{"defaultshots_perminute_taking", 99}}, {}, {},
         {"defaultshots_perminute_taking"}},
        {"config: a minimum above its maximum", {{"minshots_perminute_taking", 61}}, {}, {},
         {"minshots_perminute_taking"}},
        {"config: port of the wrong kind", {{"wifidevice_port", "x"}}, {}, {}, {"wifidevice_port"}},
        {"config: binary, every value of the wrong kind", allWrong, {}, {}, allWrongKeys, true},
        {"config: a minimum below 0", {{"minshots_perminute_taking", -5}}, {}, {}, {"minshots_perminute_taking"}},
        {"config: language past 64 bits", {{"language", 0}}, {}, {}, {"language 9223372036854775807"}, false,
         {{"language", "18446744073709551615"}}},
        {"config: language past 64 bits below 0", {{"language", 0}}, {}, {}, {"language -9223372036854775808"},
         false, {{"language", "-99999999999999999999999"}}},
        // the user defaults
        {"defaults: location of the wrong kind, the other values still read",
         {}, {{"resourcespath", 42}, {"moviesizemax", 64}, {"language", 0}},
         [](SettingParams& s) {
             // The stored size limit and language are still taken although the location beside
             // them is refused.
             s.setMovieSavingSizeLimit(64);
             s.setLanuageSelector(0);
         }, {"resourcespath"}},
        {"defaults: empty location", {}, {{"resourcespath", ""}, {"moviesizemax", 64}},
         [](SettingParams& s) { s.setMovieSavingSizeLimit(64); }, {"resourcespath"}},
        {"defaults: relative location", {}, {{"resourcespath", "photos"}}, {}, {"resourcespath"}},
        {"defaults: a file as the location", {}, {{"resourcespath", "/etc/passwd"}}, {}, {"the saving location"}},
        {"defaults: a location of 5,000 characters", {}, {{"resourcespath", longLocation}}, {},
         {"the saving location"}},
        {"defaults: a location that cannot hold the product folder", {}, {{"resourcespath", blocked}}, {},
         {"cannot hold"}},
        {"defaults: shots unit 7", {}, {{"timetype_takingshots_pretime", 7}, {"shots_taking_pretime", 5}},
         [](SettingParams& s) { s.currentShotsTimedShotSetting()->setNCurrentValueForTimedShot(5); },
         {"timetype_takingshots_pretime"}},
        {"defaults: duration unit -3", {}, {{"timetype_times_taking", -3}}, {}, {"timetype_times_taking"}},
        {"defaults: language 99", {}, {{"language", 99}}, {}, {"language"}},
        {"defaults: movie type 7", {}, {{"moviestype", 7}}, {}, {"moviestype"}},
        {"defaults: folder choice of the wrong kind", {}, {{"autocreatingfolder", platform::PlistArray{true}}}, {},
         {"autocreatingfolder"}},
        {"defaults: address of the wrong kind", {}, {{"wifidevice_ip", 42}}, {}, {"wifidevice_ip"}},
        {"defaults: size limit without a number", {}, {{"moviesizemax", "big"}}, {}, {"moviesizemax"}},
        {"defaults: language past 64 bits", {}, {{"language", 0}}, {}, {"language 9223372036854775807"}, false,
         {{"language", "18446744073709551615"}}},
        {"defaults: size limit past 64 bits", {}, {{"moviesizemax", 0}}, {}, {"moviesizemax 9223372036854775807"},
         false, {{"moviesizemax", "99999999999999999999999"}}},
        {"defaults: every value one the panel shows",
         {},
         {{"resourcespath", elsewhere}, {"timetype_takingshots_pretime", 2}, {"shots_taking_pretime", 100},
          {"timetype_times_taking", 1}, {"times_fortaking", 5}, {"language", 0}, {"moviestype", 1},
          {"moviesizemax", 4096}, {"autocreatingfolder", true}, {"wifidevice_ip", "10.0.0.1"}, {"wifidevice_port", 1}},
         [&](SettingParams& s) {
             // Every stored value lies within the panel's ranges, so each is taken and no line is
             // logged.
             s.setResourcesSavingLocation(elsewhere);
             s.setMTimeTypeOfShotsForTimedShot(2);
             // Shots unit 2 uses the day object, whose shipped bounds admit 100.
             s.currentShotsTimedShotSetting()->setNCurrentValueForTimedShot(100);
             s.setMTimeTypeOfTimesForTimedShot(1);
             s.currentTimesTimedShotSetting()->setNCurrentValueForTimedShot(5);
             s.setLanuageSelector(0);
             s.setMovieTypeEnum(1);
             s.setMovieSavingSizeLimit(4096);
             s.setIsAutoCreatingResourcesFolder(true);
             s.setWifiDeviceIp("10.0.0.1");
             s.setWifiDevicePort(1);
         },
         {}},
    };

    // What the shipped configuration gives, read alone: the home folder, the minute units...
    SettingParams shippedAlone;
    {
        // The bundle is scoped so that the cases below write their own.
        TempBundle bundle;
        bundle.config(*shipped);
        // Empty defaults, so the working record is config.plist's alone.
        InstalledDefaults none;
        SettingParams defaults;
        startWith(defaults, shippedAlone);
        // The baseline every case's expectation starts from; a change to the shipped file shows
        // here first.
        ASSERT_EQ(seen(shippedAlone), "location " + home +
                                          "; shots unit 0 value 1 of 1 to 60; duration unit 0 value 10 of 1 to 1440; "
                                          "size limit 500; movie type 0; folders 0; language 1 of 2; Wi-Fi "
                                          "192.168.1.1:5580");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The binary case starts empty, since allWrong already holds every shipped key.
        PlistDictionary config = c.binary ? PlistDictionary{} : *shipped;
        for (const auto& [key, value] : c.config) {
            // A null value means the key is removed, so a missing key can be tested.
            if (value.isNull())
                config.erase(key);
            else
                config[key] = value;
        }
        // The file's bytes, with the integers of `written` that belong to it as their texts.
        const auto fileOf = [&](const PlistDictionary& dict, bool userDefaults) {
            // Serialized as XML so integers can be replaced by raw texts the dictionary could not
            // hold.
            std::string xml = *platform::serializePropertyList(dict, platform::PlistFormat::Xml);
            for (const auto& [key, text] : c.written) {
                // A key belongs to the user defaults' file when it is a key of stored and to
                // config.plist otherwise, so each file gets only its own replacements.
                if ((c.stored.count(key) != 0) != userDefaults) continue;
                // Finds the first <integer> after the key, the value that belongs to it.
                const std::size_t at = xml.find("<integer>", xml.find("<key>" + key + "</key>"));
                const std::size_t end = xml.find("</integer>", at);
                // Fails the case when the key has no integer value to replace.
                EXPECT_NE(end, std::string::npos) << key;
                // 9 is the length of "<integer>", so only the digits between the tags are
                // replaced: a 0 becomes, say, 18446744073709551615.
                xml.replace(at + 9, end - at - 9, text);
            }
            return xml;
        };
        TempBundle bundle;
        if (c.binary) {
            // Binary files carry no integer texts, so written does not apply to them.
            const auto bytes = platform::serializePropertyList(config, platform::PlistFormat::Binary);
            ASSERT_TRUE(bytes);
            bundle.configBytes(*bytes);
        } else {
            bundle.configBytes(fileOf(config, false));
        }
        PlistDictionary stored = c.stored;
        // Defaults with no location are not read at all, so the home folder is added to let the
        // other keys be checked.
        if (!stored.empty() && !stored.count("resourcespath")) stored["resourcespath"] = home;
        // Removed before each case, so a case without stored values starts with no defaults file.
        const std::string defaultsFile = dir.str() + "/defaults.plist";
        ::unlink(defaultsFile.c_str());
        // An empty stored writes no file, leaving the defaults empty.
        if (!stored.empty()) dir.write("defaults.plist", fileOf(stored, true));
        InstalledDefaults defaults(std::make_unique<platform::FileUserDefaults>(defaultsFile));
        SettingParams expected;
        expected.copySetting(shippedAlone);
        // Cases with no changes expect exactly the baseline.
        if (c.expected) c.expected(expected);

        // Started before the read, so the log holds only this case's lines.
        LogCapture log;
        SettingParams defaultRecord, working;
        // Fresh records each case, so nothing carries over from the previous one.
        startWith(defaultRecord, working);

        EXPECT_EQ(seen(working), seen(expected));
        const std::vector<std::string> lines = refusalLines(log);
        // One refusal line per listed entry, no more.
        EXPECT_EQ(lines.size(), c.refused.size()) << ::testing::PrintToString(lines);
        for (const std::string& key : c.refused) {
            int naming = 0;
            // Counts lines that contain the word; a single line may name a key or phrase.
            for (const std::string& line : lines) naming += line.find(key) != std::string::npos;
            EXPECT_GE(naming, 1) << key;
        }
        // Lines must stay short even when the value they refuse is long, such as the
        // 5,000-character location.
        for (const std::string& line : lines) EXPECT_LT(line.size(), 400u) << line.substr(0, 200);
    }
}
