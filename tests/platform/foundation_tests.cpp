#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using namespace platform;

namespace {

using TempDir = testsupport::ScratchFolder;


const char* kXmlDict = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>name</key><string>Norvique</string>
  <key>count</key><integer>-3</integer>
  <key>ratio</key><real>0.25</real>
  <key>on</key><true/>
  <key>list</key><array><string>a</string><integer>2</integer></array>
</dict></plist>)";

// Sets an environment variable (or unsets it, for an empty optional) while it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Sends one of the process's standard streams (1 or 2) to a file while it lives; text()
// flushes and reads what was written so far.
class RedirectedStream {
public:
    RedirectedStream(int fd, FILE* stream, std::string path) : fd_(fd), stream_(stream), path_(std::move(path)) {
        std::fflush(stream_);
        saved_ = ::dup(fd_);
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, fd_);
        ::close(file);
    }
    ~RedirectedStream() {
        std::fflush(stream_);
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    RedirectedStream(const RedirectedStream&) = delete;
    RedirectedStream& operator=(const RedirectedStream&) = delete;
    std::string text() const {
        std::fflush(stream_);
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    int fd_;
    FILE* stream_;
    std::string path_;
    int saved_ = -1;
};

std::string passwordDatabaseHome() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

}  // namespace

TEST(PropertyList, ReadsXmlDictionaryWithEveryKind) {
    TempDir dir;
    auto dict = readPlistDictionary(dir.write("a.plist", kXmlDict));
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->at("name").string(), "Norvique");
    EXPECT_EQ(dict->at("count").intValue(), -3);  // negative integers survive the unsigned store
    EXPECT_DOUBLE_EQ(dict->at("ratio").doubleValue(), 0.25);
    EXPECT_TRUE(dict->at("on").boolValue());
    ASSERT_NE(dict->at("list").array(), nullptr);
    EXPECT_EQ(dict->at("list").array()->size(), 2u);
}

TEST(PropertyList, BinaryRoundTripKeepsValues) {
    TempDir dir;
    PlistDictionary d{{"t", PlistValue("text")}, {"i", PlistValue(std::int64_t{-70000})},
                      {"b", PlistValue(false)}, {"r", PlistValue(1.5)},
                      {"list", PlistValue(PlistArray{PlistValue("a"), PlistValue(PlistDictionary{{"k", PlistValue(2)}})})}};
    const std::string path = (dir.path / "b.plist").string();
    ASSERT_TRUE(writePlistDictionaryAtomically(path, d, PlistFormat::Binary));
    auto bytes = readWholeFile(path, 1 << 20);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->rfind("bplist00", 0), 0u);
    auto back = readPlistDictionary(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);
}

TEST(PropertyList, UnreadableFilesReadAsAbsent) {
    TempDir dir;
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"garbage", "this is not a property list"},
        {"truncated", std::string(kXmlDict).substr(0, 200)},
        {"array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>"},
        {"string", "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>"},
        {"badbinary", std::string("bplist00\x01\x02\x03", 11)},
        {"unclosed", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>b"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(readPlistDictionary(dir.write(c.name, c.content))) << c.name;
    }
    EXPECT_FALSE(readPlistDictionary((dir.path / "missing.plist").string()));
    EXPECT_FALSE(readPlistDictionary(dir.path.string()));  // a folder
}

TEST(PropertyList, ValuesReadAsNumbersAndFlags) {
    const struct {
        PlistValue value;
        std::int32_t asInt;
        bool asBool;
    } cases[] = {
        {PlistValue("  42abc"), 42, true},
        {PlistValue("-7"), -7, true},
        {PlistValue("abc"), 0, false},
        {PlistValue("YES"), 0, true},
        {PlistValue("99999999999"), INT32_MAX, true},
        {PlistValue("-99999999999999999999999"), INT32_MIN, true},
        {PlistValue(std::int64_t{5000000000}), INT32_MAX, true},
        {PlistValue(true), 1, true},
        {PlistValue(2.9), 2, true},
        {PlistValue(), 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.intValue(), c.asInt);
        EXPECT_EQ(c.value.boolValue(), c.asBool);
    }
    EXPECT_EQ(leadingInteger64("9223372036854775808"), INT64_MAX);
    EXPECT_EQ(leadingInteger64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(leadingInteger64("+12 "), 12);
}

TEST(UserDefaults, FileStoreRoundTripsTypedValues) {
    TempDir dir;
    const std::string path = (dir.path / "cfg" / "defaults.plist").string();
    {
        FileUserDefaults store(path);
        store.setString("resourcespath", "/home/anna");
        store.setInteger("language", -1);
        store.setDouble("loc", 23068672.0);
        store.setBool("autocreatingfolder", true);
        ASSERT_TRUE(store.synchronize());
    }
    FileUserDefaults again(path);
    EXPECT_EQ(again.stringForKey("resourcespath"), "/home/anna");
    EXPECT_EQ(again.integerForKey("language"), -1);
    EXPECT_DOUBLE_EQ(again.doubleForKey("loc"), 23068672.0);
    EXPECT_TRUE(again.boolForKey("autocreatingfolder"));
    EXPECT_FALSE(again.stringForKey("missing"));
    EXPECT_EQ(again.integerForKey("missing"), 0);
    // Only the store itself is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "cfg"), fs::directory_iterator()), 1);
}

TEST(UserDefaults, CorruptStoreReadsEmptyWithOneLogLine) {
    TempDir dir;
    const std::string path = dir.write("defaults.plist", "<plist><dict><key>a</key>");
    std::vector<std::string> lines;
    auto old = setLogSink([&](const std::string& l) { lines.push_back(l); });
    FileUserDefaults store(path);
    setLogSink(old);
    EXPECT_TRUE(store.snapshot().empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(path), std::string::npos);
    // The next write replaces the corrupt file with a good one.
    store.setInteger("x", 1);
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(FileUserDefaults(path).integerForKey("x"), 1);
}

TEST(UserDefaults, FailedWriteLeavesOldStoreIntact) {
    TempDir dir;
    const std::string path = (dir.path / "defaults.plist").string();
    FileUserDefaults store(path);
    store.setInteger("x", 1);
    ASSERT_TRUE(store.synchronize());
    // A disk that fills up half-way: writes past 64 bytes fail, as they do for root too.
    store.setString("big", std::string(4096, 'z'));
    bool written = true;
    {
        testsupport::FileSizeLimit full(64);
        written = store.synchronize();
    }
    EXPECT_FALSE(written);
    FileUserDefaults again(path);
    EXPECT_EQ(again.integerForKey("x"), 1);
    EXPECT_FALSE(again.stringForKey("big"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(UserDefaults, StorePathFollowsXdgConfigHome) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(defaultUserDefaultsPath(), "/tmp/xdg-test/NorviqueLumetra/defaults.plist");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(defaultUserDefaultsPath(), currentUserHomeFolder() + "/.config/NorviqueLumetra/defaults.plist");
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

TEST(System, LocaleNamesBecomeLanguageTags) {
    const std::pair<const char*, const char*> cases[] = {
        {"en_US.UTF-8", "en-US"}, {"de_DE@euro", "de-DE"}, {"fr", "fr"},
        {"zh_CN.UTF-8", "zh-Hans-CN"}, {"zh_TW.Big5", "zh-Hant-TW"}, {"zh", "zh-Hans"},
        {"C", ""}, {"POSIX", ""}, {"C.UTF-8", ""}, {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(languageTagFromLocaleName(in), out) << in;
}

TEST(System, PreferredLanguagesFollowEnvironmentOrder) {
    const char* vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (auto v : vars) {
        const char* cur = std::getenv(v);
        saved.emplace_back(v, cur ? std::optional<std::string>(cur) : std::nullopt);
        ::unsetenv(v);
    }
    EXPECT_TRUE(preferredLanguages().empty());
    ::setenv("LANG", "fr_FR.UTF-8", 1);
    EXPECT_EQ(preferredLanguages(), std::vector<std::string>{"fr-FR"});
    ::setenv("LC_MESSAGES", "de_DE", 1);
    EXPECT_EQ(preferredLanguages(), std::vector<std::string>{"de-DE"});
    ::setenv("LC_ALL", "C", 1);  // set, and naming no language
    EXPECT_TRUE(preferredLanguages().empty());
    ::setenv("LANGUAGE", "zh_CN:en_GB:C", 1);
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"zh-Hans-CN", "en-GB"}));
    setPreferredLanguagesForTesting({"en"});
    EXPECT_EQ(preferredLanguages(), std::vector<std::string>{"en"});
    clearPreferredLanguagesForTesting();
    for (auto& [v, val] : saved) {
        if (val) ::setenv(v.c_str(), val->c_str(), 1); else ::unsetenv(v.c_str());
    }
}

TEST(System, HomeFolderIsHomeWhenAbsoluteElseThePasswordDatabase) {
    const std::string database = passwordDatabaseHome();
    ASSERT_FALSE(database.empty());
    // A folder the password database never names, so that reading the wrong source shows.
    const std::string elsewhere = "/tmp/lumetra-home-" + std::to_string(::getpid());
    ASSERT_NE(elsewhere, database);
    const struct {
        const char* name;
        std::optional<std::string> home;
        std::string expected;
    } cases[] = {
        {"absolute HOME", elsewhere, elsewhere},
        {"root as HOME", std::string("/"), "/"},
        {"relative HOME", std::string("relative/home"), database},
        {"empty HOME", std::string(), database},
        {"no HOME", std::nullopt, database},
    };
    for (const auto& c : cases) {
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(currentUserHomeFolder(), c.expected) << c.name;
    }
    // What follows the home folder: the settings file's folder when XDG_CONFIG_HOME is unset.
    ScopedEnv home("HOME", elsewhere);
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(defaultUserDefaultsPath(), elsewhere + "/.config/NorviqueLumetra/defaults.plist");
}

TEST(System, SystemLogLinesAlsoReachStandardError) {
    TempDir dir;
    std::string errText, outText;
    {
        RedirectedStream err(STDERR_FILENO, stderr, dir.str() + "/stderr.txt");
        RedirectedStream out(STDOUT_FILENO, stdout, dir.str() + "/stdout.txt");
        systemLog("capture: %s went away while streaming", "/dev/video0");
        systemLog("%s", "");
        standardOutputLog("bLength = %d", 9);
        errText = err.text();
        outText = out.text();
    }
    // Each system-log line whole, on a line of its own; the standard-output lines stay there.
    EXPECT_EQ(errText, "capture: /dev/video0 went away while streaming\n\n");
    EXPECT_EQ(outText, "bLength = 9\n");
}

TEST(System, UserAndBundle) {
    EXPECT_FALSE(currentUserName().empty());
    EXPECT_EQ(currentUserHomeFolder().front(), '/');
    // The test binary is not in a bundle: three levels up from it.
    auto exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(bundlePath(), exe.parent_path().parent_path().parent_path().string());
    setBundlePath("/opt/x.app");
    EXPECT_EQ(bundlePath(), "/opt/x.app");
    setBundlePath("");
}

TEST(System, WallClockIsInjectable) {
    const double real = wallClockMilliseconds();
    EXPECT_GT(real, 1.7e12);
    auto old = setWallClock([] { return 1234.5; });
    EXPECT_EQ(wallClockMilliseconds(), 1234.5);
    setWallClock(old);
    EXPECT_GE(wallClockMilliseconds(), real);
}
