// Publishing a file whole and without replacing anything, on real files in a temporary folder.
#include "platform/foundation/Files.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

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

// A process killed while it writes a photo (here by the file-size signal, as a kill would)
// leaves its publishing file behind: private to the user, and removed by a later publish into
// that folder once it is old enough that no live writer can own it.
TEST_F(PublishFileTest, LeftoversOfAKilledPublishArePrivateAndRemovedLater) {
    // A program of its own (not a fork of this one, which the thread sanitizer cannot follow).
    const std::string program = LUMETRA_PUBLISH_CHILD;
    const std::string target = folder_ + "/SingleShot0000.jpg";
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> left = entries();
    ASSERT_EQ(left.size(), 1u);
    const std::string leftover = folder_ + "/" + left[0];
    EXPECT_TRUE(platform::isPublishingFileName(left[0])) << left[0];
    struct stat st {};
    ASSERT_EQ(::stat(leftover.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Beside it: a fresh publishing file (a writer may still own it), a foreign file with a
    // similar name, an old link and an old folder under publishing names.
    const std::string fresh = folder_ + "/saving-Fresh01234";
    ASSERT_TRUE(platform::writeFileAtomically(fresh, "fresh"));
    ASSERT_TRUE(platform::writeFileAtomically(folder_ + "/saving-notours", "x"));
    ASSERT_EQ(::symlink(leftover.c_str(), (folder_ + "/saving-LinkLink00").c_str()), 0);
    fs::create_directory(folder_ + "/saving-Folder0000");
    const std::time_t old = std::time(nullptr) - platform::kStalePublishingFileSeconds - 60;
    for (const char* name : {"saving-notours", "saving-LinkLink00", "saving-Folder0000"})
        ASSERT_TRUE(testsupport::setModificationTime(folder_ + "/" + name, old));

    // Still recent: a publish leaves it.
    ASSERT_TRUE(platform::publishFileAtomically(folder_ + "/SingleShot0001.jpg", "a", 1));
    EXPECT_TRUE(fs::exists(leftover));

    ASSERT_TRUE(testsupport::setModificationTime(leftover, old));
    ASSERT_TRUE(platform::publishFileAtomically(folder_ + "/SingleShot0002.jpg", "b", 1));
    EXPECT_EQ(entries(), (std::vector<std::string>{"SingleShot0001.jpg", "SingleShot0002.jpg", "saving-Folder0000",
                                                   "saving-Fresh01234", "saving-LinkLink00", "saving-notours"}));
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
