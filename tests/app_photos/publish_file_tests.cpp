// Publishing a file whole and without replacing anything, and what a publish or a settings
// write killed midway leaves for the next start, on real files in a temporary folder.
#include "platform/foundation/Files.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/imaging/Jpeg.h"
#include "settings/SavingLocationManage.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// A disk and a folder on which something else happens at the worst moment: a step set here runs
// once, right before this program's next flush of a regular file, or right before its next
// rename without replacing, and is then cleared.
namespace {
std::function<void(int fd)> gDuringNextFlush;
std::function<void(const std::string& to)> gBeforeNextRename;
}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat st {};
    if (gDuringNextFlush && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const auto step = std::move(gDuringNextFlush);
        gDuringNextFlush = nullptr;
        step(fd);
    }
    return real(fd);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    static const auto real =
        reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned)>(::dlsym(RTLD_NEXT, "renameat2"));
    if (gBeforeNextRename) {
        const auto step = std::move(gBeforeNextRename);
        gBeforeNextRename = nullptr;
        step(to);
    }
    return real(fromFolder, from, toFolder, to, flags);
}

namespace {

class PublishFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "publish-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        folder_ = tmpl;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string folder_;
};

using testsupport::FileSizeLimit;

TEST_F(PublishFileTest, PublishesTheWholeContentAndLeavesNothingElse) {
    const std::string path = folder_ + "/SingleShot0000.jpg";
    const std::string bytes(200000, 'x');
    const mode_t oldMask = ::umask(022);
    const bool published = platform::publishFileAtomically(path, bytes.data(), bytes.size());
    ::umask(oldMask);
    ASSERT_TRUE(published);
    EXPECT_EQ(platform::readWholeFile(path, 1 << 20), bytes);
    EXPECT_EQ(entries(), std::vector<std::string>{"SingleShot0000.jpg"});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(PublishFileTest, FailuresLeaveThePathAsItWasAndNoTemporaryFile) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> prepare;
        rlim_t sizeLimit;  // 0: none
        int expectedErrno;
        std::vector<std::string> expectedEntries;
    };
    const std::vector<Case> cases = {
        {"existing file", [](const std::string& p) { ASSERT_TRUE(platform::writeFileAtomically(p, "old")); }, 0, EEXIST,
         {"photo.jpg"}},
        {"existing folder", [](const std::string& p) { fs::create_directory(p); }, 0, EEXIST, {"photo.jpg"}},
        {"write cut off", [](const std::string&) {}, 4096, EFBIG, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        fs::create_directory(folder_);
        const std::string path = folder_ + "/photo.jpg";
        c.prepare(path);
        const std::string bytes(100000, 'y');
        bool published = true;
        int err = 0;
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (c.sizeLimit) limit = std::make_unique<FileSizeLimit>(c.sizeLimit);
            published = platform::publishFileAtomically(path, bytes.data(), bytes.size());
            err = errno;
        }
        EXPECT_FALSE(published);
        EXPECT_EQ(err, c.expectedErrno);
        EXPECT_EQ(entries(), c.expectedEntries);
        if (fs::is_regular_file(path)) {
            EXPECT_EQ(platform::readWholeFile(path, 100), "old");
        }
    }
}

// A small real photo, with detail enough that its JPEG is many times larger than a page.
std::string photoBytes() {
    constexpr int width = 320, height = 240;
    std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &bgra[(std::size_t(y) * width + x) * 4];
            p[0] = std::uint8_t(x * 7 ^ y * 13);
            p[1] = std::uint8_t(x * y);
            p[2] = std::uint8_t(x + y * 3);
            p[3] = 255;
        }
    return platform::encodeJpeg(bgra.data(), width, height, width * 4).value_or("");
}

// Runs publish_child (a program of its own, not a fork of this one, which the thread sanitizer
// cannot follow) and answers how it ended, as waitpid tells.
int runPublishChild(const std::vector<std::string>& args) {
    std::vector<std::string> all{LUMETRA_PUBLISH_CHILD};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return status;
}

// A saving location in the test's folder, dated layout, "now" pinned to 15 March 2024.
class LeftoverPhotoTest : public PublishFileTest {
protected:
    void SetUp() override {
        PublishFileTest::SetUp();
        previousClock_ = platform::setWallClock([] { return testsupport::localMillis(2024, 3, 15); });
        setting_.setResourcesSavingLocation(folder_);
        manage_.createLocationsOfAllResources(setting_);
        photo_ = photoBytes();
        ASSERT_GT(photo_.size(), 4 * 4096u);
        source_ = folder_ + "/photo-source";
        ASSERT_TRUE(platform::writeFileAtomically(source_, photo_));
    }
    void TearDown() override {
        platform::setWallClock(previousClock_);
        PublishFileTest::TearDown();
    }
    std::string singleShots() const { return setting_.getResourcesLocationOfTakingAShot(); }
    std::vector<std::string> singleShotNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(singleShots()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool makeOld(const std::string& path) const {
        return testsupport::setModificationTime(path, std::time(nullptr) - platform::kStalePublishingFileSeconds - 60);
    }

    platform::WallClock previousClock_;
    SettingParams setting_;
    SavingLocationManage manage_;
    std::string photo_;
    std::string source_;
};

// A photo cut off while it was written (here by the file-size signal, as a kill would cut it)
// stays private, no later save into its folder touches it, and the next start removes it once it
// is old enough that no live writer can own it.
TEST_F(LeftoverPhotoTest, APhotoCutOffWhileWrittenGoesAtTheNextStart) {
    const std::string target = singleShots() + "/S20240315_001.jpg";
    ASSERT_EQ(manage_.getSavingPhotoPath(setting_), target);
    const int status = runPublishChild({target, source_});
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    const std::vector<std::string> left = singleShotNames();
    ASSERT_EQ(left.size(), 1u);
    const std::string leftover = singleShots() + "/" + left[0];
    EXPECT_TRUE(platform::isPublishingFileName(left[0])) << left[0];
    struct stat st {};
    ASSERT_EQ(::stat(leftover.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(platform::readWholeFile(leftover, 1 << 20), photo_.substr(0, 4096)) << "the start of the photo";

    ASSERT_TRUE(makeOld(leftover));
    ASSERT_TRUE(platform::publishFileAtomically(singleShots() + "/S20240315_002.jpg", "b", 1));
    EXPECT_TRUE(fs::exists(leftover)) << "a save never removes what it finds";

    EXPECT_TRUE(manage_.recoverLeftoverPhotos(setting_).empty());
    EXPECT_EQ(singleShotNames(), std::vector<std::string>{"S20240315_002.jpg"});
}

// Killed the moment the whole photo was to get its name (SIGKILL at the rename), the photo lies
// only in the hidden file. The next start gives it the next free name, without replacing the
// file that takes its intended name the moment it is to get it; a start while it is young leaves
// it.
TEST_F(LeftoverPhotoTest, APhotoKilledAtItsRenameGetsTheNextFreeNameAtTheNextStart) {
    const std::string target = singleShots() + "/S20240315_001.jpg";
    ASSERT_EQ(manage_.getSavingPhotoPath(setting_), target);
    const int status = runPublishChild({"kill-at-rename", "photo", target, source_});
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::vector<std::string> left = singleShotNames();
    ASSERT_EQ(left.size(), 1u);
    const std::string leftover = singleShots() + "/" + left[0];
    ASSERT_TRUE(platform::isPublishingFileName(left[0])) << left[0];
    ASSERT_EQ(platform::readWholeFile(leftover, 1 << 20), photo_);

    EXPECT_TRUE(manage_.recoverLeftoverPhotos(setting_).empty());
    EXPECT_TRUE(fs::exists(leftover)) << "young: a writer may still own it";

    ASSERT_TRUE(makeOld(leftover));
    gBeforeNextRename = [&](const std::string& to) {
        EXPECT_EQ(to, target);
        EXPECT_TRUE(platform::writeFileAtomically(to, "another photo"));
    };
    const std::string rescued = singleShots() + "/S20240315_002.jpg";
    EXPECT_EQ(manage_.recoverLeftoverPhotos(setting_), std::vector<std::string>{rescued});
    EXPECT_EQ(platform::readWholeFile(rescued, 1 << 20), photo_);
    EXPECT_EQ(platform::readWholeFile(target, 100), "another photo");
    struct stat st {};
    ASSERT_EQ(::stat(rescued.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, platform::ordinaryFileMode());
    EXPECT_EQ(singleShotNames(), (std::vector<std::string>{"S20240315_001.jpg", "S20240315_002.jpg"}));
}

// Killed while the settings were applied (SIGKILL as the new settings file takes the name): the
// old settings stand, and the temporary file goes when a later start makes the store, once old.
TEST_F(PublishFileTest, ASettingsWriteKilledAtItsRenameLeavesTheOldSettings) {
    const std::string path = folder_ + "/defaults.plist";
    {
        platform::FileUserDefaults store(path);
        store.setInteger("moviesizemax", 64);
        ASSERT_TRUE(store.synchronize());
    }
    const int status = runPublishChild({"kill-at-rename", "settings", path, "99"});
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::vector<std::string> left = entries();
    ASSERT_EQ(left.size(), 2u);
    ASSERT_EQ(left[1], "defaults.plist");
    ASSERT_TRUE(platform::isTemporaryFileNameOf("defaults.plist", left[0])) << left[0];

    EXPECT_EQ(platform::FileUserDefaults(path).integerForKey("moviesizemax"), 64);
    EXPECT_EQ(entries().size(), 2u) << "young: a write may be under way";
    ASSERT_TRUE(testsupport::setModificationTime(folder_ + "/" + left[0],
                                                 std::time(nullptr) - platform::kStalePublishingFileSeconds - 60));
    EXPECT_EQ(platform::FileUserDefaults(path).integerForKey("moviesizemax"), 64);
    EXPECT_EQ(entries(), std::vector<std::string>{"defaults.plist"});
}

// A start (the settings' store made anew) while an Apply of another run waits for its flush
// longer than a leftover takes to count as old: the Apply holds its file, so the start leaves it,
// and the Apply ends with the new settings stored.
TEST_F(PublishFileTest, ASettingsWriteThatWaitsForTheDiskKeepsItsFileThroughAnotherStart) {
    const std::string path = folder_ + "/defaults.plist";
    platform::FileUserDefaults store(path);
    store.setInteger("moviesizemax", 64);
    bool flushed = false;
    gDuringNextFlush = [&](int fd) {
        flushed = true;
        const std::time_t old = std::time(nullptr) - platform::kStalePublishingFileSeconds - 60;
        const timespec times[2] = {{old, 0}, {old, 0}};
        EXPECT_EQ(::futimens(fd, times), 0);
        const std::vector<std::string> writing = entries();
        platform::FileUserDefaults anotherStart(path);
        EXPECT_EQ(entries(), writing);
    };
    EXPECT_TRUE(store.synchronize());
    EXPECT_TRUE(flushed);
    EXPECT_EQ(platform::FileUserDefaults(path).integerForKey("moviesizemax"), 64);
    EXPECT_EQ(entries(), std::vector<std::string>{"defaults.plist"});
}

TEST_F(PublishFileTest, MissingFolderFailsWithoutCreatingIt) {
    const std::string path = folder_ + "/absent/photo.jpg";
    EXPECT_FALSE(platform::publishFileAtomically(path, "abc", 3));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(entries().empty());
}

TEST_F(PublishFileTest, RenameWithoutReplacingKeepsAnExistingTarget) {
    const std::string from = folder_ + "/from";
    const std::string to = folder_ + "/to";
    ASSERT_TRUE(platform::writeFileAtomically(from, "new"));
    ASSERT_TRUE(platform::writeFileAtomically(to, "old"));
    EXPECT_EQ(platform::renameWithoutReplacing(from, to), EEXIST);
    EXPECT_EQ(platform::readWholeFile(to, 10), "old");
    ASSERT_EQ(::unlink(to.c_str()), 0);
    EXPECT_EQ(platform::renameWithoutReplacing(from, to), 0);
    EXPECT_EQ(platform::readWholeFile(to, 10), "new");
    EXPECT_EQ(entries(), std::vector<std::string>{"to"});
}

}  // namespace
