// Small fixtures shared by the settings tests: a temporary folder tree, a pinned clock and
// language list, an installed defaults store and a capture of the diagnostic lines.
#pragma once

#include "tests/support/ScratchFiles.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserDefaults.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace settings_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "lumetra-settings-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

    // Lays out entries below the folder: a name ending in "/" is a folder, any other an empty
    // file (its folders made as needed).
    void lay(const std::string& below, const std::vector<std::string>& entries) const {
        for (const auto& entry : entries) {
            const fs::path p = path_ / below / entry;
            if (!entry.empty() && entry.back() == '/') {
                fs::create_directories(p);
            } else {
                fs::create_directories(p.parent_path());
                std::ofstream(p, std::ios::binary) << "";
            }
        }
    }
    void write(const std::string& relative, const std::string& content) const {
        const fs::path p = path_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }

private:
    fs::path path_;
};

using testsupport::localMillis;

// Pins "now" for as long as it lives.
class PinnedClock {
public:
    explicit PinnedClock(double millis) : millis_(std::make_shared<double>(millis)) {
        auto shared = millis_;
        previous_ = platform::setWallClock([shared] { return *shared; });
    }
    ~PinnedClock() { platform::setWallClock(previous_); }
    void set(double millis) { *millis_ = millis; }

private:
    std::shared_ptr<double> millis_;
    platform::WallClock previous_;
};

class PinnedLanguages {
public:
    explicit PinnedLanguages(std::vector<std::string> languages) {
        platform::setPreferredLanguagesForTesting(std::move(languages));
    }
    ~PinnedLanguages() { platform::clearPreferredLanguagesForTesting(); }
};

// Installs a defaults store for as long as it lives.
class InstalledDefaults {
public:
    explicit InstalledDefaults(std::unique_ptr<platform::UserDefaults> store)
        : store_(store.get()), previous_(platform::setStandardUserDefaults(std::move(store))) {}
    InstalledDefaults() : InstalledDefaults(std::make_unique<platform::MemoryUserDefaults>()) {}
    ~InstalledDefaults() { platform::setStandardUserDefaults(std::move(previous_)); }
    platform::UserDefaults& store() const { return *store_; }

private:
    platform::UserDefaults* store_;
    std::unique_ptr<platform::UserDefaults> previous_;
};

class LogCapture {
public:
    LogCapture() {
        previous_ = platform::setLogSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { platform::setLogSink(previous_); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) const {
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    platform::LogSink previous_;
};

}  // namespace settings_test
