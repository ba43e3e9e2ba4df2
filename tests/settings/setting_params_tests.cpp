/*
 * Checks the settings record through its public accessors: the defaults of a new record, how a
 * time unit picks one of six timed-shot items, the clamped arithmetic of shots per day and minutes
 * of taking, fitting a picture into a client area, resolving the stored language index, copying
 * between records and joining paths. Each test builds its own SettingParams. The language index is
 * read against the preferred languages at call time, so tests that depend on it pin those
 * languages first with PinnedLanguages or the platform test hook. Table cases run as gtest
 * value-parameterised suites, and PrintTo gives each case a readable name.
 */
#include "settings/SettingParams.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace settings_test;

namespace {

// Gives all three Language constructor arguments the same id, so a test can name languages by id
// alone. An empty list of ids still returns a non-null, empty array.
SharedLanguageArray languages(std::initializer_list<const char*> ids) {
    auto list = std::make_shared<LanguageArray>();
    for (const char* id : ids) list->push_back(std::make_shared<Language>(id, id, id));
    return list;
}

}  // namespace

TEST(SettingParams, NewRecordHoldsTheBuiltInDefaults) {
    // Pinning "en" makes the default index and the search below give 0 on any machine.
    PinnedLanguages langs({"en"});
    SettingParams s;
    EXPECT_EQ(s.resourcesSavingLocation(), "default");
    EXPECT_FALSE(s.isAutoCreatingResourcesFolder());
    EXPECT_EQ(s.movieSizeEnum(), 1);
    EXPECT_EQ(s.movieSavingSizeLimit(), 16);
    EXPECT_EQ(s.movieTypeEnum(), 0);
    EXPECT_EQ(s.lanuageSelector(), 0);
    EXPECT_EQ(s.mTimeTypeOfShotsForTimedShot(), 0);
    EXPECT_EQ(s.mTimeTypeOfTimesForTimedShot(), 0);
    // Units 0 to 2 cover minute, hour and day, so this loop reaches all six items and checks that
    // each starts at zero.
    for (int unit = 0; unit < 3; ++unit) {
        for (const auto& item : {s.shotsItemTimedShotSetting(unit), s.timesItemTimedShotSetting(unit)}) {
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->nCurrentValueForTimedShot(), 0);
            EXPECT_EQ(item->nMinValueForTimedShot(), 0);
            EXPECT_EQ(item->nMaxValueForTimedShot(), 0);
        }
    }
    // Six distinct items.
    EXPECT_NE(s.mObjShotsTakingPreMinute(), s.mObjTimesTakingOfMinute());
    ASSERT_NE(s.langArray(), nullptr);
    EXPECT_TRUE(s.langArray()->empty());
    EXPECT_TRUE(s.wetherToHaveWifi());
    EXPECT_EQ(s.wifiDeviceName(), "Kestrune");
    // Only the presence of an address is checked, not its text.
    EXPECT_TRUE(s.wifiDeviceIp().has_value());
    EXPECT_EQ(s.wifiDevicePort(), 5580);
    // Index 0 into the empty default list gives nullopt instead of reading past the end.
    EXPECT_EQ(s.getLocalizedFolder(0), std::nullopt);
    EXPECT_EQ(s.searchUsableLanguageIndexByDefaultLanguage(), 0);
}

// Only units 1 and 2 pick the hour and day items; any other value, negative or too large, falls
// back to the minute item.
TEST(SettingParams, UnitsChooseTheirItems) {
    SettingParams s;
    EXPECT_EQ(s.shotsItemTimedShotSetting(1), s.mObjShotsTakingPreHour());
    EXPECT_EQ(s.shotsItemTimedShotSetting(2), s.mObjShotsTakingPreDay());
    EXPECT_EQ(s.shotsItemTimedShotSetting(0), s.mObjShotsTakingPreMinute());
    EXPECT_EQ(s.shotsItemTimedShotSetting(-4), s.mObjShotsTakingPreMinute());
    EXPECT_EQ(s.timesItemTimedShotSetting(1), s.mObjTimesTakingOfHour());
    EXPECT_EQ(s.timesItemTimedShotSetting(2), s.mObjTimesTakingOfDay());
    EXPECT_EQ(s.timesItemTimedShotSetting(9), s.mObjTimesTakingOfMinute());
    s.setMTimeTypeOfShotsForTimedShot(2);
    s.setMTimeTypeOfTimesForTimedShot(1);
    EXPECT_EQ(s.currentShotsTimedShotSetting(), s.mObjShotsTakingPreDay());
    EXPECT_EQ(s.currentTimesTimedShotSetting(), s.mObjTimesTakingOfHour());
    // A null item is never kept: the getters always give an object to read.
    s.setMObjShotsTakingPreDay(nullptr);
    ASSERT_NE(s.mObjShotsTakingPreDay(), nullptr);
    // The unit is still 2 and the replacement item holds 0, so the count comes out as the floor of
    // 1 that a zero value gets in the table below.
    EXPECT_EQ(s.shotsOfTakingPerDay(), 1);
}

// unit picks the item, value is written into that item's current value, and expected is the result
// of the computation under test.
struct ArithmeticCase {
    std::int32_t unit;
    std::int32_t value;
    std::int32_t expected;
};

// Leaves expected out, so a failing case is named only by its inputs.
void PrintTo(const ArithmeticCase& c, std::ostream* os) { *os << "unit " << c.unit << ", value " << c.value; }

class ShotsPerDay : public ::testing::TestWithParam<ArithmeticCase> {};

TEST_P(ShotsPerDay, FollowsTheUnitAndNeverWraps) {
    const auto& c = GetParam();
    SettingParams s;
    s.setMTimeTypeOfShotsForTimedShot(c.unit);
    // Writing through the current item puts the value into whichever item the unit chose.
    s.currentShotsTimedShotSetting()->setNCurrentValueForTimedShot(c.value);
    EXPECT_EQ(s.shotsOfTakingPerDay(), c.expected);
}

// Per day multiplies by 1440 for minutes, by 24 for hours and by 1 for days. For example, 1 per
// minute gives 1440 and 2 per hour gives 48. A zero value gives 1. Products beyond the int range
// clamp: 134217728 × 1440 becomes INT_MAX, and -2000000 × 1440 becomes INT_MIN.
INSTANTIATE_TEST_SUITE_P(Table, ShotsPerDay,
                         ::testing::Values(ArithmeticCase{0, 0, 1}, ArithmeticCase{1, 0, 1}, ArithmeticCase{2, 0, 1},
                                           ArithmeticCase{0, 1, 1440}, ArithmeticCase{1, 2, 48},
                                           ArithmeticCase{2, 5, 5},
                                           // An unknown unit reads the per-minute item but counts per day.
                                           ArithmeticCase{7, 3, 3},
                                           // 2^27 x 1440 is 0 modulo 2^32: it must not wrap to 0.
                                           ArithmeticCase{0, 134217728, INT_MAX},
                                           ArithmeticCase{1, INT_MAX, INT_MAX},
                                           ArithmeticCase{0, -2000000, INT_MIN}));

class MinutesOfTaking : public ::testing::TestWithParam<ArithmeticCase> {};

TEST_P(MinutesOfTaking, FollowsTheUnitAndNeverWraps) {
    const auto& c = GetParam();
    SettingParams s;
    s.setMTimeTypeOfTimesForTimedShot(c.unit);
    s.currentTimesTimedShotSetting()->setNCurrentValueForTimedShot(c.value);
    EXPECT_EQ(s.minutesOfTaking(), c.expected);
}

// Minutes multiply by 1 for minutes, 60 for hours and 1440 for days. For example, 5 hours gives
// 300 and 3 days gives 4320. Unit 9 reads the minute item unchanged, zero gives 1, and 2000000
// days clamps to INT_MAX.
INSTANTIATE_TEST_SUITE_P(Table, MinutesOfTaking,
                         ::testing::Values(ArithmeticCase{0, 0, 1}, ArithmeticCase{1, 0, 1}, ArithmeticCase{2, 0, 1},
                                           ArithmeticCase{0, 45, 45}, ArithmeticCase{1, 5, 300},
                                           ArithmeticCase{2, 3, 4320}, ArithmeticCase{9, 7, 7},
                                           ArithmeticCase{2, 2000000, INT_MAX},
                                           ArithmeticCase{1, INT_MIN, INT_MIN}));

// The picture and client are sizes; expected is the rectangle in client coordinates, centred on
// the axis with room to spare.
struct FitCase {
    DrawSize picture;
    DrawSize client;
    DrawRect expected;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.picture.width << "x" << c.picture.height << " into " << c.client.width << "x" << c.client.height;
}

class AspectFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(AspectFit, FitsThePictureInsideTheClient) {
    const auto& c = GetParam();
    // getDrawingRect is static, so no record or platform state takes part.
    const DrawRect r = SettingParams::getDrawingRect(c.picture, c.client);
    EXPECT_DOUBLE_EQ(r.x, c.expected.x);
    EXPECT_DOUBLE_EQ(r.y, c.expected.y);
    EXPECT_DOUBLE_EQ(r.width, c.expected.width);
    EXPECT_DOUBLE_EQ(r.height, c.expected.height);
}

// 4/3 rounded to single precision, as the fit computes it.
const double kFourThirdsF = static_cast<double>(static_cast<float>(640.0 / 480.0));

// The smaller of the two scale factors wins. For 640x480 into 800x610, the width gives 1.25 and
// the height about 1.27, so the width wins: the height is 600 and y is (610 - 600) / 2 = 5. For
// 1280x720 into 400x400, the scale is 0.3125, so the height is 225 and y is 87.5. A zero or NaN
// picture dimension returns the whole client, and a zero client dimension returns the client as it
// stands.
INSTANTIATE_TEST_SUITE_P(
    Table, AspectFit,
    ::testing::Values(
        FitCase{{640, 480}, {800, 600}, {0, 0, 800, 600}},
        // Both ratios are 75 at hundredths: the height wins and the width overshoots.
        FitCase{{640, 480}, {800, 606}, {-4, 0, 808, 606}},
        FitCase{{640, 480}, {800, 610}, {0, 5, 800, 600}},
        FitCase{{1280, 720}, {400, 400}, {0, 87.5, 400, 225}},
        // The single-precision ratio shows: 74.99999776..., not 75.
        FitCase{{480, 640}, {100, 100}, {(100 - 100 / kFourThirdsF) / 2, 0, 100 / kFourThirdsF, 100}},
        // Sizes without area give the whole client instead of dividing by zero.
        FitCase{{0, 480}, {800, 600}, {0, 0, 800, 600}}, FitCase{{640, 0}, {800, 600}, {0, 0, 800, 600}},
        FitCase{{640, 480}, {0, 600}, {0, 0, 0, 600}}, FitCase{{640, 480}, {800, 0}, {0, 0, 800, 0}},
        FitCase{{NAN, 480}, {800, 600}, {0, 0, 800, 600}}));

// 100 divided by the single-precision 4/3 falls just short of 75, and x = (100 - width) / 2 lands
// within 1e-5 of 12.5.
TEST(AspectFit, SinglePrecisionRatioIsVisibleInTheWidth) {
    const DrawRect r = SettingParams::getDrawingRect({480, 640}, {100, 100});
    EXPECT_NEAR(r.width, 74.99999776482582, 1e-12);
    EXPECT_LT(r.width, 75.0);
    EXPECT_NEAR(r.x, 12.5, 1e-5);
}

// A stored -1 is resolved by matching the first preferred language against the list ids as whole
// text, with 0 when nothing matches. Any other stored value is returned unchanged, even when it is
// out of range.
TEST(SettingParams, LanguageInForce) {
    struct Case {
        std::vector<std::string> preferred;
        std::int32_t stored;
        std::int32_t expected;
    };
    const Case cases[] = {
        {{"en-US"}, -1, 0},   // no whole-text match for en-US among en and fr
        {{"fr", "en"}, -1, 1},  // only the first preferred language counts
        {{"de", "fr"}, -1, 0},
        {{}, -1, 0},
        {{"fr"}, 0, 0},
        {{"fr"}, 5, 5},  // stored values other than -1 are given as stored
        {{"fr"}, -2, -2},
    };
    // Each case pins its own preferred languages and uses a fresh record, so no case sees
    // another's state.
    for (const auto& c : cases) {
        PinnedLanguages langs(c.preferred);
        SettingParams s;
        s.setLangArray(languages({"en", "fr"}));
        s.setLanuageSelector(c.stored);
        EXPECT_EQ(s.lanuageSelector(), c.expected) << "stored " << c.stored;
    }
}

// The folder is the entry's second constructor argument followed by ".lproj". A negative index, an
// index past the end or an entry without that argument gives nullopt.
TEST(SettingParams, LocalizedFolderOfAnIndex) {
    SettingParams s;
    auto list = std::make_shared<LanguageArray>();
    list->push_back(std::make_shared<Language>("en", "en", "English"));
    list->push_back(std::make_shared<Language>("fr", "fr", "Français"));
    list->push_back(std::make_shared<Language>("xx", std::nullopt, "No folder"));
    s.setLangArray(list);
    EXPECT_EQ(s.getLocalizedFolder(-1), std::nullopt);
    EXPECT_EQ(s.getLocalizedFolder(0), "en.lproj");
    EXPECT_EQ(s.getLocalizedFolder(1), "fr.lproj");
    EXPECT_EQ(s.getLocalizedFolder(2), std::nullopt);
    EXPECT_EQ(s.getLocalizedFolder(3), std::nullopt);
}

TEST(SettingParams, CopyTakesValuesSharesLanguagesAndResolvesTheIndex) {
    PinnedLanguages langs({"fr"});
    SettingParams from;
    from.setResourcesSavingLocation("/srv/photos");
    from.setIsAutoCreatingResourcesFolder(true);
    from.setMovieSizeEnum(3);
    from.setMovieSavingSizeLimit(700);
    from.setMovieTypeEnum(1);
    // With "fr" pinned, this -1 resolves to index 1 in the list set below.
    from.setLanuageSelector(-1);
    from.setMTimeTypeOfShotsForTimedShot(1);
    from.setMTimeTypeOfTimesForTimedShot(2);
    from.mObjShotsTakingPreHour()->setNCurrentValueForTimedShot(12);
    from.mObjShotsTakingPreHour()->setNMinValueForTimedShot(1);
    from.mObjShotsTakingPreHour()->setNMaxValueForTimedShot(3600);
    from.mObjTimesTakingOfDay()->setNCurrentValueForTimedShot(4);
    from.setLangArray(languages({"en", "fr"}));
    from.setWetherToHaveWifi(false);
    from.setWifiDeviceName(std::nullopt);
    from.setWifiDeviceIp("10.0.0.7");
    from.setWifiDevicePort(8080);

    SettingParams to;
    // The destination's hour item is kept before the copy, to show that copySetting fills the
    // existing object instead of replacing it.
    const auto toHourItem = to.mObjShotsTakingPreHour();
    to.copySetting(from);

    EXPECT_EQ(to.resourcesSavingLocation(), "/srv/photos");
    EXPECT_TRUE(to.isAutoCreatingResourcesFolder());
    EXPECT_EQ(to.movieSizeEnum(), 3);
    EXPECT_EQ(to.movieSavingSizeLimit(), 700);
    EXPECT_EQ(to.movieTypeEnum(), 1);
    EXPECT_EQ(to.mTimeTypeOfShotsForTimedShot(), 1);
    EXPECT_EQ(to.mTimeTypeOfTimesForTimedShot(), 2);
    EXPECT_FALSE(to.wetherToHaveWifi());
    EXPECT_EQ(to.wifiDeviceName(), std::nullopt);
    EXPECT_EQ(to.wifiDeviceIp(), "10.0.0.7");
    EXPECT_EQ(to.wifiDevicePort(), 8080);

    // Items are copied into the record's own objects, which stay separate.
    EXPECT_EQ(to.mObjShotsTakingPreHour(), toHourItem);
    EXPECT_NE(to.mObjShotsTakingPreHour(), from.mObjShotsTakingPreHour());
    EXPECT_EQ(toHourItem->nCurrentValueForTimedShot(), 12);
    EXPECT_EQ(toHourItem->nMinValueForTimedShot(), 1);
    EXPECT_EQ(toHourItem->nMaxValueForTimedShot(), 3600);
    EXPECT_EQ(to.mObjTimesTakingOfDay()->nCurrentValueForTimedShot(), 4);
    // The source item is changed after the copy; the destination must keep 12.
    from.mObjShotsTakingPreHour()->setNCurrentValueForTimedShot(99);
    EXPECT_EQ(toHourItem->nCurrentValueForTimedShot(), 12);

    // The language list is shared, and the -1 arrives as the index it resolved to.
    EXPECT_EQ(to.langArray(), from.langArray());
    EXPECT_EQ(to.lanuageSelector(), 1);
    // After the preferred languages switch to "en", the copy still reads 1, while the source,
    // still holding -1, now resolves to 0.
    platform::setPreferredLanguagesForTesting({"en"});
    EXPECT_EQ(to.lanuageSelector(), 1) << "the copy stored 1, not -1";
    EXPECT_EQ(from.lanuageSelector(), 0);

    // The shared list outlives the record that read it.
    std::weak_ptr<const LanguageArray> weak = from.langArray();
    from.setLangArray(languages({}));
    EXPECT_FALSE(weak.expired());
}

// The join puts one slash between the two strings as given, so a trailing slash yields "//" and
// "a/" plus "/b" yields "a///b".
TEST(SettingParams, PathsJoinWithoutTidying) {
    SettingParams s;
    s.setResourcesSavingLocation("/home/anna");
    EXPECT_EQ(s.getResourcesLocationWithLumetra(), "/home/anna/Norvique Lumetra");
    EXPECT_EQ(s.getResourcesLocationOfTakingAShot(), "/home/anna/Norvique Lumetra/Single Shots");
    EXPECT_EQ(s.getResourcesLocationOfTakingTimedShot(), "/home/anna/Norvique Lumetra/Timed Shots");
    EXPECT_EQ(s.getResourcesLocationOfRecordingMovie(), "/home/anna/Norvique Lumetra/Movies");
    s.setResourcesSavingLocation("/home/anna/");
    EXPECT_EQ(s.getResourcesLocationWithLumetra(), "/home/anna//Norvique Lumetra");
    EXPECT_EQ(SettingParams::componetPathByTwoString("a/", "/b"), "a///b");
}

TEST(SettingParams, BundleResourcesPathFollowsTheBundle) {
    // Resetting the bundle path to empty afterwards keeps later tests from seeing this one.
    platform::setBundlePath("/opt/Lumetra.app");
    EXPECT_EQ(SettingParams::getBundleResourcesPath(), "/opt/Lumetra.app/Contents/Resources");
    platform::setBundlePath("");
}
