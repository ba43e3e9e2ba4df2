/*
 * Tests how the saving-location manager makes a product folder with three kind folders below a
 * chosen location. It also tests how the manager names the next single shot, timed-shot photo and
 * movie, either in numbered folders with four-digit names or as dated names of a letter, the day
 * and a number. A fixture works in a temporary folder with the clock pinned, so each expected path
 * is exact. The helpers write a file as soon as its path is given, so the next call sees that name
 * as taken. Further tests cover the name helpers, failing folder creation, the whole-JPEG check
 * and the rescue of files a killed run left.
 */
#include "settings/SavingLocationManage.h"

#include "TestSupport.h"

#include "platform/foundation/Files.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

using namespace settings_test;

namespace {

// A saving location in a temporary folder, its product folder and kind folders made, with
// "now" pinned to 15 March 2024 at noon.
class SavingLocations : public ::testing::Test {
protected:
    // The folder tree is made below root_ before any test asks for a path; tests that need another
    // layout or root call createLocationsOfAllResources again.
    SavingLocations() : clock_(localMillis(2024, 3, 15)) {
        setting_.setResourcesSavingLocation(root_.str());
        manage_.createLocationsOfAllResources(setting_);
    }

    // The settings flag chooses the layout: true gives numbered folders, false gives dated names.
    void numbered() { setting_.setIsAutoCreatingResourcesFolder(true); }
    void dated() { setting_.setIsAutoCreatingResourcesFolder(false); }
    // Entries go below the named kind folder inside the product folder; a trailing "/" makes a
    // folder, anything else an empty file.
    void lay(const std::string& kind, const std::vector<std::string>& entries) const {
        root_.lay("Norvique Lumetra/" + kind, entries);
    }
    // The path below the product folder, or "(absent)".
    std::string relative(const std::optional<std::string>& path) const {
        // An absent path reads as "(absent)", and one outside the product folder keeps its full
        // text behind a marker, so a wrong root shows in the failure message instead of being cut
        // short.
        if (!path) return "(absent)";
        const std::string prefix = root_.str() + "/Norvique Lumetra/";
        if (path->compare(0, prefix.size(), prefix) != 0) return "(elsewhere) " + *path;
        return path->substr(prefix.size());
    }
    // Names the next single shot and writes it, as the photo road does.
    std::string takeSingleShot() {
        // Writing the file at once marks the name as taken for the next call; with no path nothing
        // is written.
        const auto path = manage_.getSavingPhotoPath(setting_);
        if (path) std::ofstream(*path) << "jpeg";
        return relative(path);
    }
    // The same for a photo of the current timed run, which createNextSavingPhotosPath must have
    // started.
    std::string takeTimedPhoto() {
        const auto path = manage_.getSavingPhotosPath(setting_);
        if (path) std::ofstream(*path) << "jpeg";
        return relative(path);
    }
    static bool isFolder(const fs::path& p) { return fs::is_directory(p); }

    TempDir root_;
    PinnedClock clock_;
    SettingParams setting_;
    // One manager lives through each test, so state such as the current run number carries from
    // call to call.
    SavingLocationManage manage_;
};

// One row of the layout tables that both single-shot suites share.
struct LayoutCase {
    const char* what;
    std::vector<std::string> singleShots;  // entries laid in the kind folder of single shots
    const char* expected;                  // the next single shot, below the product folder
};

// gtest shows the row by its description in test names and failure messages.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.what; }

class NumberedSingleShots : public SavingLocations, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(NumberedSingleShots, NextPathFollowsWhatIsOnDisk) {
    numbered();
    lay("Single Shots", GetParam().singleShots);
    EXPECT_EQ(relative(manage_.getSavingPhotoPath(setting_)), GetParam().expected);
}

// Trace of the second row: the greatest folder is 001, and the greatest number in it is 3, so the
// next name is 0004 in that folder. The numbering runs on across folders rather than starting
// again. 7.txt counts as folder 7 because only the text before the extension is read. Eleven nines
// go past the 32-bit range and read as 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberedSingleShots,
    ::testing::Values(
        LayoutCase{"nothing yet", {}, "Single Shots/000/SingleShot0000.jpg"},
        LayoutCase{"continues the greatest folder",
                   {"000/SingleShot0000.jpg", "001/SingleShot0003.jpg", "001/SingleShot0001.jpg"},
                   "Single Shots/001/SingleShot0004.jpg"},
        LayoutCase{"empty greatest folder", {"003/", "005/"}, "Single Shots/005/SingleShot0000.jpg"},
        LayoutCase{"a file named 7.txt counts as folder 7", {"000/", "001/", "002/", "7.txt"},
                   "Single Shots/007/SingleShot0000.jpg"},
        LayoutCase{"a name without extension is skipped", {"000/SingleShot0003.jpg", "000/SingleShot0042"},
                   "Single Shots/000/SingleShot0004.jpg"},
        LayoutCase{"hidden entries read as 0", {".localized", "000/SingleShot0001.jpg"},
                   "Single Shots/000/SingleShot0002.jpg"},
        LayoutCase{"dated names read as 0", {"S20240315_004.jpg", "000/SingleShot0001.jpg"},
                   "Single Shots/000/SingleShot0002.jpg"},
        LayoutCase{"the Finder's file is ignored", {"000/.DS_Store", "000/SingleShot0001.jpg"},
                   "Single Shots/000/SingleShot0002.jpg"},
        LayoutCase{"a folder number past 32 bits saturates", {"99999999999/"},
                   "Single Shots/2147483647/SingleShot0000.jpg"},
        LayoutCase{"a file number past 32 bits saturates", {"000/SingleShot99999999999.jpg"},
                   "Single Shots/000/SingleShot2147483647.jpg"}));

// Files 0000 to 0998 leave room for one more in folder 000, and 0999 is its thousandth. Number
// 1000 then opens folder 001 with a name that keeps counting past 999. getfileNameByNo returns a
// path that starts with "./", which substr(2) drops.
TEST_F(SavingLocations, NumberedFolderRollsOverAtAThousand) {
    numbered();
    std::vector<std::string> files;
    for (int i = 0; i <= 998; ++i) files.push_back("000/" + SavingLocationManage::getfileNameByNo(i, ".", "SingleShot", "jpg").substr(2));
    lay("Single Shots", files);
    EXPECT_EQ(takeSingleShot(), "Single Shots/000/SingleShot0999.jpg");
    EXPECT_EQ(takeSingleShot(), "Single Shots/001/SingleShot1000.jpg");
    EXPECT_EQ(takeSingleShot(), "Single Shots/001/SingleShot1001.jpg");
}

// A name already at 2147483647 leaves no greater number. Each case writes every path it gets and
// checks first that the name was free. In the last folder the free lower numbers 0000 and then
// 0002 are used, because 0001 is already taken.
TEST_F(SavingLocations, ANameAtTheTopOfTheNumberRangeBlocksNoShot) {
    const struct {
        const char* what;
        bool numbered;
        std::vector<std::string> laid;
        std::vector<std::string> next;  // the shots named one after another
    } cases[] = {
        {"numbered: the next folder takes over",
         true,
         {"000/SingleShot0000.jpg", "000/SingleShot2147483647.jpg"},
         {"Single Shots/001/SingleShot0000.jpg", "Single Shots/001/SingleShot0001.jpg"}},
        {"numbered: a number past 32 bits is taken first",
         true,
         {"000/SingleShot99999999999.jpg"},
         {"Single Shots/000/SingleShot2147483647.jpg", "Single Shots/001/SingleShot0000.jpg"}},
        {"numbered: no folder after the last one",
         true,
         {"2147483647/SingleShot0001.jpg", "2147483647/SingleShot2147483647.jpg"},
         {"Single Shots/2147483647/SingleShot0000.jpg", "Single Shots/2147483647/SingleShot0002.jpg"}},
        {"dated: a free lower number of the day",
         false,
         {"S20240315_001.jpg", "S20240315_2147483647.jpg"},
         {"Single Shots/S20240315_002.jpg", "Single Shots/S20240315_003.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh root, so files from earlier cases do not count.
        TempDir root;
        setting_.setResourcesSavingLocation(root.str());
        setting_.setIsAutoCreatingResourcesFolder(c.numbered);
        manage_.createLocationsOfAllResources(setting_);
        root.lay("Norvique Lumetra/Single Shots", c.laid);
        for (const std::string& expected : c.next) {
            const auto path = manage_.getSavingPhotoPath(setting_);
            ASSERT_TRUE(path);
            // sizeof "/Norvique Lumetra" is 18: its 17 characters plus the closing NUL. The cut
            // therefore also drops the slash after the product folder.
            EXPECT_EQ(path->substr(root.str().size() + sizeof "/Norvique Lumetra"), expected);
            // The name must be free before the file is written, so no shot lands on an existing
            // file.
            EXPECT_FALSE(fs::exists(*path));
            std::ofstream(*path) << "jpeg";
        }
    }
}

// Movies follow the same rule. A top name in folder 000 moves on to folder 001, and in the dated
// layout a top name of the day leaves 001 as the first free number.
TEST_F(SavingLocations, MoviesGetPastANameAtTheTopOfTheNumberRange) {
    setting_.setMovieTypeEnum(1);
    numbered();
    lay("Movies", {"000/Movie2147483647.mp4"});
    EXPECT_EQ(relative(manage_.getSavingMoviePath(setting_)), "Movies/001/Movie0000.mp4");
    dated();
    lay("Movies", {"M20240315_2147483647.mp4"});
    EXPECT_EQ(relative(manage_.getSavingMoviePath(setting_)), "Movies/M20240315_001.mp4");
}

// Movie type 1 gives .mp4 and type 0 gives .mov; 7 gives .mov here as well. The number goes on
// past the .mov file laid in folder 000.
TEST_F(SavingLocations, NumberedMovies) {
    numbered();
    setting_.setMovieTypeEnum(1);
    EXPECT_EQ(relative(manage_.getSavingMoviePath(setting_)), "Movies/000/Movie0000.mp4");
    setting_.setMovieTypeEnum(0);
    EXPECT_EQ(relative(manage_.getSavingMoviePath(setting_)), "Movies/000/Movie0000.mov");
    lay("Movies", {"000/Movie0000.mov"});
    setting_.setMovieTypeEnum(7);
    EXPECT_EQ(relative(manage_.getSavingMoviePath(setting_)), "Movies/000/Movie0001.mov");
}

// Each createNextSavingPhotosPath starts a run with a folder of its own, first 000 and then 001.
// The run number also appears in each file name, and photos count from 0000 within the run.
TEST_F(SavingLocations, NumberedTimedShotRuns) {
    numbered();
    ASSERT_TRUE(manage_.createNextSavingPhotosPath(setting_));
    EXPECT_TRUE(isFolder(root_.path() / "Norvique Lumetra/Timed Shots/000"));
    EXPECT_EQ(takeTimedPhoto(), "Timed Shots/000/TimeShot000-0000.jpg");
    EXPECT_EQ(takeTimedPhoto(), "Timed Shots/000/TimeShot000-0001.jpg");
    ASSERT_TRUE(manage_.createNextSavingPhotosPath(setting_));
    EXPECT_EQ(manage_.mPhotosFolderNo(), 1);
    EXPECT_EQ(takeTimedPhoto(), "Timed Shots/001/TimeShot001-0000.jpg");
    // A photo of the run that lies there already is stepped over, never replaced.
    lay("Timed Shots", {"001/TimeShot001-0001.jpg"});
    EXPECT_EQ(takeTimedPhoto(), "Timed Shots/001/TimeShot001-0002.jpg");
}

class DatedSingleShots : public SavingLocations, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(DatedSingleShots, NextNameFollowsTheGreatestName) {
    dated();
    lay("Single Shots", GetParam().singleShots);
    EXPECT_EQ(relative(manage_.getSavingPhotoPath(setting_)), GetParam().expected);
}

// Only the greatest name decides. Its date gives the next number when it is today or later, so
// 20991231 is continued rather than reset; an older date starts today at 001. The other rows pin
// how hidden and foreign names sort.
INSTANTIATE_TEST_SUITE_P(
    Table, DatedSingleShots,
    ::testing::Values(
        LayoutCase{"nothing yet", {}, "Single Shots/S20240315_001.jpg"},
        LayoutCase{"continues today", {"S20240315_001.jpg", "S20240315_002.jpg"}, "Single Shots/S20240315_003.jpg"},
        LayoutCase{"yesterday starts a new day", {"S20240314_007.jpg"}, "Single Shots/S20240315_001.jpg"},
        LayoutCase{"a later date is continued", {"S20991231_004.jpg"}, "Single Shots/S20991231_005.jpg"},
        LayoutCase{"a hidden name only", {".localized"}, "Single Shots/S20240315_001.jpg"},
        LayoutCase{"a hidden name sorts below", {".hidden.jpg", "S20240315_002.jpg"}, "Single Shots/S20240315_003.jpg"},
        LayoutCase{"numbered folders take no part", {"000/", "001/SingleShot0001.jpg", "S20240315_004.jpg"},
                   "Single Shots/S20240315_005.jpg"},
        // The rules give S20240315_001.jpg, which exists: step on to the first free number.
        LayoutCase{"a foreign name sorts above", {"S20240315_001.jpg", "S20240315_002.jpg", "Zoo.jpg"},
                   "Single Shots/S20240315_003.jpg"},
        LayoutCase{"a foreign name above a free first number", {"S20240315_002.jpg", "Zoo.jpg"},
                   "Single Shots/S20240315_001.jpg"},
        // By text, _999 is above _1000: the rules give 1000 again.
        LayoutCase{"past the thousandth of a day", {"S20240315_999.jpg", "S20240315_1000.jpg", "S20240315_1001.jpg"},
                   "Single Shots/S20240315_1002.jpg"},
        LayoutCase{"a number past 32 bits", {"S20240315_99999999999.jpg"},
                   "Single Shots/S20240315_2147483647.jpg"}));

// Moving the clock past midnight starts the new day at 001.
TEST_F(SavingLocations, DatedShotsTakeOneNameAfterAnother) {
    dated();
    EXPECT_EQ(takeSingleShot(), "Single Shots/S20240315_001.jpg");
    EXPECT_EQ(takeSingleShot(), "Single Shots/S20240315_002.jpg");
    clock_.set(localMillis(2024, 3, 16, 0, 1));
    EXPECT_EQ(takeSingleShot(), "Single Shots/S20240316_001.jpg");
}

// The day's count goes past the .mp4 already laid, so the .mov gets 002 even though the type
// differs.
TEST_F(SavingLocations, DatedMovies) {
    dated();
    setting_.setMovieTypeEnum(1);
    EXPECT_EQ(relative(manage_.getSavingMoviePath(setting_)), "Movies/M20240315_001.mp4");
    lay("Movies", {"M20240315_001.mp4"});
    setting_.setMovieTypeEnum(0);
    EXPECT_EQ(relative(manage_.getSavingMoviePath(setting_)), "Movies/M20240315_002.mov");
}

// A run keeps the date it began with, so photos taken after midnight still carry 20240315 and
// mCurrentDateString stays that day until the next run.
TEST_F(SavingLocations, DatedTimedShotRunsKeepTheirDatePastMidnight) {
    dated();
    clock_.set(localMillis(2024, 3, 15, 23, 59));
    ASSERT_TRUE(manage_.createNextSavingPhotosPath(setting_));
    EXPECT_EQ(takeTimedPhoto(), "Timed Shots/T20240315_001_0001.jpg");
    clock_.set(localMillis(2024, 3, 16, 0, 1));
    EXPECT_EQ(takeTimedPhoto(), "Timed Shots/T20240315_001_0002.jpg");
    EXPECT_EQ(manage_.mCurrentDateString(), "20240315");

    // The next run on the same day is 002; on the next day with nothing of that day, 001.
    clock_.set(localMillis(2024, 3, 15, 23, 59) + 30000);
    // 23:59 plus 30 seconds is still the 15th, so the second run of that day gets 002.
    ASSERT_TRUE(manage_.createNextSavingPhotosPath(setting_));
    EXPECT_EQ(takeTimedPhoto(), "Timed Shots/T20240315_002_0001.jpg");
    clock_.set(localMillis(2024, 3, 16, 9, 0));
    ASSERT_TRUE(manage_.createNextSavingPhotosPath(setting_));
    EXPECT_EQ(takeTimedPhoto(), "Timed Shots/T20240316_001_0001.jpg");
}

TEST_F(SavingLocations, DatedTimedShotRunsAfterForeignNames) {
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        const char* firstPhoto;
    };
    const Case cases[] = {
        {"only .localized", {".localized"}, "Timed Shots/T20240315_001_0001.jpg"},
        {"a foreign name above an unused day", {"Zoo.jpg"}, "Timed Shots/T20240315_001_0001.jpg"},
        // The rules give run 1, whose photos lie there: the run steps on to 2.
        {"a foreign name above run 1", {"Zoo.jpg", "T20240315_001_0001.jpg"}, "Timed Shots/T20240315_002_0001.jpg"},
        {"a foreign name above runs 1 and 2", {"Zoo.jpg", "T20240315_001_0003.jpg", "T20240315_002_0001.jpg"},
         "Timed Shots/T20240315_003_0001.jpg"},
        // A photo name of the run that exists already is stepped over.
        {"a stray photo of the new run", {"T20240315_001_0004.jpg", "T20240315_002_0001.txt"},
         "Timed Shots/T20240315_003_0001.jpg"},
    };
    for (const auto& c : cases) {
        // The timed kind folder is emptied and made again before each case, so only that case's
        // entries count.
        fs::remove_all(root_.path() / "Norvique Lumetra/Timed Shots");
        fs::create_directories(root_.path() / "Norvique Lumetra/Timed Shots");
        dated();
        lay("Timed Shots", c.entries);
        ASSERT_TRUE(manage_.createNextSavingPhotosPath(setting_)) << c.what;
        EXPECT_EQ(takeTimedPhoto(), c.firstPhoto) << c.what;
    }
}

// A photo name of the run that already lies on disk is passed over for the next number in the same
// run.
TEST_F(SavingLocations, DatedTimedPhotoStepsOverAnExistingName) {
    dated();
    ASSERT_TRUE(manage_.createNextSavingPhotosPath(setting_));
    EXPECT_EQ(takeTimedPhoto(), "Timed Shots/T20240315_001_0001.jpg");
    lay("Timed Shots", {"T20240315_001_0002.jpg"});
    EXPECT_EQ(takeTimedPhoto(), "Timed Shots/T20240315_001_0003.jpg");
}

// Each layout keeps its own count on disk. The numbered shot 0001 follows 0000 even with a dated
// shot between them, and the dated 002 follows 001 the same way.
TEST_F(SavingLocations, SwitchingLayoutsKeepsBothNumberings) {
    numbered();
    EXPECT_EQ(takeSingleShot(), "Single Shots/000/SingleShot0000.jpg");
    dated();
    EXPECT_EQ(takeSingleShot(), "Single Shots/S20240315_001.jpg");
    numbered();
    EXPECT_EQ(takeSingleShot(), "Single Shots/000/SingleShot0001.jpg");
    dated();
    EXPECT_EQ(takeSingleShot(), "Single Shots/S20240315_002.jpg");
}

// With a missing location each folder creation fails and logs one line: the product folder first
// and Movies fourth. Nothing is made on disk.
TEST_F(SavingLocations, MissingSavingLocation) {
    setting_.setResourcesSavingLocation(root_.str() + "/gone/away");
    LogCapture log;
    manage_.createLocationsOfAllResources(setting_);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "create " + root_.str() + "/gone/away/Norvique Lumetra folder is error");
    EXPECT_EQ(lines[3], "create " + root_.str() + "/gone/away/Norvique Lumetra/Movies folder is error");
    EXPECT_FALSE(fs::exists(root_.path() / "gone"));

    numbered();
    // In the numbered layout no path comes back, and the failed run leaves the run number as it
    // was.
    EXPECT_EQ(manage_.getSavingPhotoPath(setting_), std::nullopt);
    EXPECT_EQ(manage_.getSavingMoviePath(setting_), std::nullopt);
    const auto runBefore = manage_.mPhotosFolderNo();
    EXPECT_FALSE(manage_.createNextSavingPhotosPath(setting_));
    EXPECT_EQ(manage_.mPhotosFolderNo(), runBefore);
    EXPECT_EQ(manage_.getSavingPhotosPath(setting_), std::nullopt);

    // The dated layout makes no folder and names the file all the same.
    dated();
    EXPECT_EQ(manage_.getSavingPhotoPath(setting_),
              root_.str() + "/gone/away/Norvique Lumetra/Single Shots/S20240315_001.jpg");
    EXPECT_TRUE(manage_.createNextSavingPhotosPath(setting_));
    EXPECT_FALSE(fs::exists(root_.path() / "gone"));
}

// The fixture's constructor alone must have made these folders; the empty kind checks the product
// folder itself.
TEST_F(SavingLocations, CreatesTheFolderTree) {
    for (const char* kind : {"", "/Single Shots", "/Timed Shots", "/Movies"})
        EXPECT_TRUE(isFolder(root_.str() + "/Norvique Lumetra" + kind)) << kind;
}

// createFolder makes a single level only. A missing parent fails and logs one line, while an
// existing folder, or even a file at that path, counts as success.
TEST(SavingLocationFolders, CreateFolder) {
    TempDir dir;
    dir.write("file", "x");
    EXPECT_TRUE(SavingLocationManage::createFolder(dir.str() + "/file")) << "a file counts as the folder";
    EXPECT_TRUE(SavingLocationManage::createFolder(dir.str() + "/new"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "new"));
    EXPECT_TRUE(SavingLocationManage::createFolder(dir.str() + "/new"));
    LogCapture log;
    EXPECT_FALSE(SavingLocationManage::createFolder(dir.str() + "/a/b"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"create " + dir.str() + "/a/b folder is error"});
}

// Traces: -1 means no name matched. "SingleShot0003.jpg.part" reads 3 from the text before its
// first dot, and "SingleShot 12x.jpg" reads 12 despite the space and the letter.
// "SingleShot-5.jpg" gives -1, and a prefix right before the dot reads as 0.
TEST(SavingLocationFolders, MaximumNumberWithPrefix) {
    struct Case {
        std::vector<std::string> entries;
        std::int32_t expected;
    };
    const Case cases[] = {
        {{}, -1},
        {{"SingleShot0042.jpg"}, 42},
        {{"SingleShot0042"}, -1},
        {{"x.SingleShot0007.jpg"}, -1},  // the "." lies before the prefix
        {{"abcSingleShot0009.jpg"}, 9},
        {{"SingleShot.jpg"}, 0},
        {{"SingleShot0003.jpg.part", "SingleShot0002.jpg"}, 3},
        {{"SingleShot-5.jpg"}, -1},
        {{"SingleShot 12x.jpg", ".DS_Store"}, 12},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.lay("", c.entries);
        EXPECT_EQ(SavingLocationManage::getMaximumNo(dir.str(), "SingleShot", true), c.expected)
            << (c.entries.empty() ? "(empty)" : c.entries[0]);
    }
    EXPECT_EQ(SavingLocationManage::getMaximumNo("/nonexistent/folder", "", false), -1);
}

// Worked cases: ".localized" gives localized, "Zoo.jpg" gives oo, "x.tar.gz" gives .tar and "S.a"
// gives .a, while "M_" gives two empty pieces. A one-letter name or no name gives no pieces.
TEST(SavingLocationNames, DecodeFileName) {
    using Pieces = std::optional<std::vector<std::string>>;
    const std::pair<std::optional<std::string>, Pieces> cases[] = {
        {std::nullopt, std::nullopt},
        {"S", std::nullopt},
        {"S20240315_001.jpg", Pieces({"20240315", "001"})},
        {"T20240315_001_0002.jpg", Pieces({"20240315", "001", "0002"})},
        {".localized", Pieces({"localized"})},
        {"Zoo.jpg", Pieces({"oo"})},
        {"x.tar.gz", Pieces({".tar"})},
        {"S.a", Pieces({".a"})},
        {"M_", Pieces({"", ""})},
    };
    for (const auto& [name, pieces] : cases)
        EXPECT_EQ(SavingLocationManage::decodeFileName(name), pieces) << name.value_or("(absent)");
}

// A single shot ignores run 9 and gets .jpg even when mp4 is passed. A timed shot adds a
// four-digit photo number, and an unknown kind gives nothing. getNoString pads to the width but
// never shortens, so 1000 keeps four digits.
TEST(SavingLocationNames, EncodeAndNumberTexts) {
    EXPECT_EQ(SavingLocationManage::encodeFileName("Single Shots", "20240315", 9, 1, "mp4"), "S20240315_001.jpg");
    EXPECT_EQ(SavingLocationManage::encodeFileName("Timed Shots", "20240315", 2, 7, ""), "T20240315_002_0007.jpg");
    EXPECT_EQ(SavingLocationManage::encodeFileName("Movies", "20240315", 0, 1000, "mov"), "M20240315_1000.mov");
    EXPECT_EQ(SavingLocationManage::encodeFileName("Pictures", "20240315", 0, 1, "jpg"), std::nullopt);
    EXPECT_EQ(SavingLocationManage::getNoString(7, 3), "007");
    EXPECT_EQ(SavingLocationManage::getNoString(7, 4), "0007");
    EXPECT_EQ(SavingLocationManage::getNoString(1000, 3), "1000");
    EXPECT_EQ(SavingLocationManage::getfileNameByNoAndForderNo(3, "/t", "TimeShot", "jpg", 12), "/t/TimeShot012-0003.jpg");
}

// The day comes from the pinned clock in local time, so 23:59 and the following midnight give
// different days.
TEST(SavingLocationNames, TodayIsLocalTime) {
    PinnedClock clock(localMillis(2024, 3, 15, 23, 59));
    EXPECT_EQ(SavingLocationManage::getTodayString(), "20240315");
    clock.set(localMillis(2024, 3, 16, 0, 0));
    EXPECT_EQ(SavingLocationManage::getTodayString(), "20240316");
    clock.set(localMillis(1999, 12, 31, 0, 30));
    EXPECT_EQ(SavingLocationManage::getTodayString(), "19991231");
}

// --- What a killed run left ------------------------------------------------------------------

// A small picture with detail as a JPEG: baseline (one scan) or progressive (many scans).
std::string jpegPicture(bool progressive) {
    // The bytes vary from one pixel to the next so that the encoder has detail to store; if
    // compression fails the result is empty, which the size check in the test catches.
    constexpr int width = 48, height = 32;
    std::vector<unsigned char> rgb(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 37 % 253);
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // 4:2:0 sampling at quality 90; the progressive flag spreads the picture over several scans.
    const int rc = tjCompress2(handle, rgb.data(), width, width * 3, height, TJPF_RGB, &out, &size, TJSAMP_420, 90,
                               progressive ? TJFLAG_PROGRESSIVE : 0);
    std::string jpeg = rc == 0 ? std::string(reinterpret_cast<const char*>(out), size) : std::string();
    // The output buffer and handle are released whether or not compression succeeded.
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

// A file whose content the test sets, to ask whether it holds a whole JPEG.
class PictureFile {
public:
    // The file sits in the object's own temporary folder and is opened once; every check reuses
    // this descriptor.
    PictureFile() : fd_(::open((dir_.str() + "/picture").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    bool isWholeJpeg(const std::string& bytes) {
        // Emptying the file first removes any tail left by longer earlier content; a short write
        // counts as not whole.
        const bool written = ::ftruncate(fd_.get(), 0) == 0 &&
                             ::pwrite(fd_.get(), bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
        return written && SavingLocationManage::isWholeJpeg(fd_.get());
    }
    // The content cut to its first bytes.
    bool isWholeJpegCutTo(std::size_t bytes) {
        // This shortens whatever was written last, so a test writes the whole picture before
        // cutting.
        return ::ftruncate(fd_.get(), off_t(bytes)) == 0 && SavingLocationManage::isWholeJpeg(fd_.get());
    }

private:
    TempDir dir_;
    platform::UniqueFd fd_;
};

// Only a whole picture counts as a photo: a write cut off at any byte never does, with one
// scan or with many, and bytes after the end of the picture do not matter.
TEST(LeftoverPhotos, OnlyAWholePictureIsAPhoto) {
    PictureFile file;
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const std::string jpeg = jpegPicture(progressive);
        // More than 200 bytes leaves many cut points to try, including inside the frame header and
        // the scan data.
        ASSERT_GT(jpeg.size(), 200u);
        EXPECT_TRUE(file.isWholeJpeg(jpeg + "trailing bytes"));
        ASSERT_TRUE(file.isWholeJpeg(jpeg));
        // Its tables and frame header, then the end of the picture: no picture data at all.
        const std::size_t firstScan = jpeg.find("\xff\xda");
        ASSERT_NE(firstScan, std::string::npos);
        EXPECT_FALSE(file.isWholeJpeg(jpeg.substr(0, firstScan) + "\xff\xd9"));
        // Cuts go from one byte short down to zero, each shortening the previous one; no length
        // may count as whole.
        for (std::size_t cut = jpeg.size(); cut-- > 0;)
            ASSERT_FALSE(file.isWholeJpegCutTo(cut)) << "cut at " << cut << " of " << jpeg.size();
    }
    EXPECT_FALSE(file.isWholeJpeg("\xff\xd8\xff\xd9"));  // no picture in it
    // A movie's bytes and plain text are not JPEGs at all.
    EXPECT_FALSE(file.isWholeJpeg(std::string("\0\0\0\x18" "ftypmp42", 12) + std::string(100, 'm')));
    EXPECT_FALSE(file.isWholeJpeg("text"));
}

// At start, the files a killed run left unfinished (an hour old) in the kind folders and their
// numbered folders: a whole photo gets the next free name of its kind (timed shots: a run of
// their own), in either layout; anything else goes.
TEST_F(SavingLocations, LeftoverPhotosGetTheNextNameOfTheirKind) {
    const std::string photo = jpegPicture(false);
    // Dropping the last 10 bytes removes the end of the picture, so this file must be thrown away.
    const std::string cut = photo.substr(0, photo.size() - 10);
    const std::string movie = std::string("\0\0\0\x18" "ftypmp42", 12) + std::string(100, 'm');
    struct Case {
        const char* what;
        bool numbered;
        std::vector<std::pair<std::string, std::string>> planted;  // below the product folder: path, bytes
        std::vector<std::string> expected;                          // the kind folders' files afterwards
    };
    // Numbered: the whole single shot follows SingleShot0000 as 0001. The two whole timed photos,
    // one under an older hidden name, become run 005 after the greatest run 004. The cut file and
    // the movie go, leaving Movies/000 empty. Dated: the single shot becomes _002, and the two
    // timed photos become run 002 of the day.
    const Case cases[] = {
        {"numbered",
         true,
         {{"Single Shots/000/SingleShot0000.jpg", "taken"},
          {"Single Shots/000/.NorviqueLumetra-saving-Whole00001", photo},
          {"Single Shots/000/.NorviqueLumetra-saving-Cut0000001", cut},
          {"Timed Shots/004/TimeShot004-0000.jpg", "taken"},
          {"Timed Shots/004/.NorviqueLumetra-saving-Whole00002", photo},
          {"Timed Shots/004/.saving-Earlier001", photo},  // the name an earlier version gave
          {"Movies/000/.NorviqueLumetra-saving-Copy000001", movie}},
         {"Movies/000/", "Single Shots/000/SingleShot0000.jpg", "Single Shots/000/SingleShot0001.jpg",
          "Timed Shots/004/TimeShot004-0000.jpg", "Timed Shots/005/TimeShot005-0000.jpg",
          "Timed Shots/005/TimeShot005-0001.jpg"}},
        {"dated",
         false,
         {{"Single Shots/S20240315_001.jpg", "taken"},
          {"Single Shots/.NorviqueLumetra-saving-Whole00001", photo},
          {"Single Shots/.NorviqueLumetra-saving-Cut0000001", cut},
          {"Timed Shots/T20240315_001_0001.jpg", "taken"},
          {"Timed Shots/.NorviqueLumetra-saving-Whole00002", photo},
          {"Timed Shots/.NorviqueLumetra-saving-Whole00003", photo},
          {"Movies/.NorviqueLumetra-saving-Copy000001", movie}},
         {"Movies/", "Single Shots/S20240315_001.jpg", "Single Shots/S20240315_002.jpg",
          "Timed Shots/T20240315_001_0001.jpg",
          "Timed Shots/T20240315_002_0001.jpg", "Timed Shots/T20240315_002_0002.jpg"}},
    };
    const std::string product = root_.str() + "/Norvique Lumetra";
    // Planted files are set an hour old so that recovery treats them as left by a killed run.
    const std::time_t anHourAgo = std::time(nullptr) - 3600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a product folder, and createLocationsOfAllResources rebuilds an
        // empty tree.
        fs::remove_all(product);
        setting_.setIsAutoCreatingResourcesFolder(c.numbered);
        manage_.createLocationsOfAllResources(setting_);
        for (const auto& [path, bytes] : c.planted) {
            root_.write("Norvique Lumetra/" + path, bytes);
            ASSERT_TRUE(testsupport::setModificationTime(product + "/" + path, anHourAgo));
        }

        const std::vector<std::string> rescued = manage_.recoverLeftoverPhotos(setting_);

        std::vector<std::string> files;
        // Regular files and empty folders are listed relative to the product folder, and an empty
        // folder gets a trailing slash. Every file not marked "taken" must hold the whole photo
        // unchanged, read up to 1 MiB.
        for (const auto& entry : fs::recursive_directory_iterator(product)) {
            const std::string path = entry.path().string().substr(product.size() + 1);
            if (entry.is_regular_file() || (entry.is_directory() && fs::is_empty(entry.path()))) {
                files.push_back(path + (entry.is_directory() ? "/" : ""));
                const auto bytes = platform::readWholeFile(entry.path(), 1 << 20);
                if (entry.is_regular_file() && bytes != "taken") {
                    EXPECT_EQ(bytes, photo) << path;
                }
            }
        }
        // Directory order is not fixed, so the list is sorted before comparing.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.expected);
        // Three rescued per case: one single shot and two timed photos.
        EXPECT_EQ(rescued.size(), 3u);
    }
}

}  // namespace
