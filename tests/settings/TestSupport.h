// Small fixtures shared by the settings tests: a temporary folder tree, a pinned clock and
// language list, an installed defaults store and a capture of the diagnostic lines.
#pragma once

#include "tests/support/LogCapture.h"
#include "tests/support/ScratchFiles.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserDefaults.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace settings_test {

namespace fs = std::filesystem;

class TempDir {
public:
    const fs::path& path() const { return folder_.path; }
    std::string str() const { return folder_.str(); }

    // Lays out entries below the folder: a name ending in "/" is a folder, any other an empty
    // file (its folders made as needed).
    void lay(const std::string& below, const std::vector<std::string>& entries) const {
        for (const auto& entry : entries) {
            const fs::path p = path() / below / entry;
            if (!entry.empty() && entry.back() == '/') {
                fs::create_directories(p);
            } else {
                fs::create_directories(p.parent_path());
                std::ofstream(p, std::ios::binary) << "";
            }
        }
    }
    void write(const std::string& relative, const std::string& content) const {
        const fs::path p = path() / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }

private:
    testsupport::ScratchFolder folder_{"lumetra-settings"};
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

using testsupport::LogCapture;

}  // namespace settings_test
