// The application's user-defaults store: typed values by key, kept as a property list.
#pragma once

#include "platform/foundation/PropertyList.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    std::optional<PlistValue> objectForKey(const std::string& key) const;
    // The text under key; absent when the key is missing or holds no text.
    std::optional<std::string> stringForKey(const std::string& key) const;
    // Numbers, booleans and texts read as integers; missing keys read as 0.
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;

    void setObject(const std::string& key, PlistValue value);
    void setString(const std::string& key, const std::string& value) { setObject(key, PlistValue(value)); }
    void setInteger(const std::string& key, std::int64_t value) { setObject(key, PlistValue(value)); }
    void setDouble(const std::string& key, double value) { setObject(key, PlistValue(value)); }
    void setBool(const std::string& key, bool value) { setObject(key, PlistValue(value)); }
    void removeObject(const std::string& key);

    // Writes the values to their lasting place; false when that failed.
    virtual bool synchronize() = 0;

    PlistDictionary snapshot() const;

protected:
    mutable std::mutex mutex_;
    PlistDictionary values_;
};

// Values held in memory only (tests, the demo).
class MemoryUserDefaults final : public UserDefaults {
public:
    MemoryUserDefaults() = default;
    explicit MemoryUserDefaults(PlistDictionary initial) { values_ = std::move(initial); }
    bool synchronize() override { return true; }
};

// Values kept in a property-list file, replaced atomically at each synchronize. A file that
// is missing starts empty; one that cannot be read as a dictionary starts empty too, with one
// line in the system log, and is replaced at the next synchronize. The temporary files that an
// interrupted synchronize left beside it are removed when the store is made (sweepLeftoverFiles).
class FileUserDefaults final : public UserDefaults {
public:
    explicit FileUserDefaults(std::string path);
    bool synchronize() override;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The file of the application's defaults: $XDG_CONFIG_HOME (else ~/.config) /
// "NorviqueLumetra" / "defaults.plist".
std::string defaultUserDefaultsPath();

// The process-wide store. Unless one was installed, the file store at
// defaultUserDefaultsPath() is made at first use.
UserDefaults& standardUserDefaults();
// Installs the process-wide store (tests install a MemoryUserDefaults); returns the old one.
std::unique_ptr<UserDefaults> setStandardUserDefaults(std::unique_ptr<UserDefaults> store);

}  // namespace platform
