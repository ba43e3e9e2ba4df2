/*
 * Keeps a mutex-guarded dictionary of property-list values by key. The typed getters all go
 * through objectForKey, which copies the value out under the lock, so conversion happens with the
 * lock released. FileUserDefaults loads its file once when it is made and writes a snapshot of the
 * dictionary on each synchronize. One process-wide store is built lazily at first use, unless one
 * was installed first.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/System.h"

#include <cstdlib>
#include <sys/stat.h>

namespace platform {

// Returns a copy, so a caller's value does not change under it through later setObject or
// removeObject calls on other threads.
std::optional<PlistValue> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    return v->string();
}

// A missing key gives 0; how a present value converts is left to PlistValue::longValue.
std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->longValue() : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->doubleValue() : 0.0;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->boolValue() : false;
}

void UserDefaults::setObject(const std::string& key, PlistValue value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
}

void UserDefaults::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

PlistDictionary UserDefaults::snapshot() const {
    std::lock_guard lock(mutex_);
    return values_;
}

FileUserDefaults::FileUserDefaults(std::string path) : path_(std::move(path)) {
    // The temporary files of a write that an earlier run did not finish (killed while the
    // settings were applied) go; the settings file itself is whole, old or new.
    const std::string name = path_.substr(path_.find_last_of('/') + 1);
    // name is the text after the last '/', or the whole path when there is none, since
    // find_last_of's npos plus one wraps to 0.
    sweepLeftoverFiles(folderOf(path_),
                       [&name](const std::string& entry) { return isTemporaryFileNameOf(name, entry); });
    struct stat st {};
    // Any stat failure, not only a missing file, starts empty with no warning; only an existing
    // file that fails to parse is reported.
    if (::stat(path_.c_str(), &st) != 0) return;  // nothing stored yet
    if (auto dict = readPlistDictionary(path_)) {
        values_ = std::move(*dict);
    } else {
        systemWarning("user defaults at %s cannot be read; starting from empty settings", path_.c_str());
    }
}

bool FileUserDefaults::synchronize() {
    // The copy is taken under the lock and written outside it, so setters on other threads do not
    // wait on the disk; values set after the copy go out at the next synchronize.
    PlistDictionary copy = snapshot();
    // The file's folder may not exist yet, and the atomic write cannot create it.
    if (!makeFolders(folderOf(path_))) return false;
    return writePlistDictionaryAtomically(path_, copy, PlistFormat::Xml);
}

std::string defaultUserDefaultsPath() {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME is used; an unset, empty or relative one falls back to the
    // home folder, e.g. "/home/a" gives "/home/a/.config".
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        base = currentUserHomeFolder() + "/.config";
    }
    return base + "/NorviqueLumetra/defaults.plist";
}

namespace {
std::mutex gStoreMutex;
std::unique_ptr<UserDefaults> gStore;
}  // namespace

UserDefaults& standardUserDefaults() {
    std::lock_guard lock(gStoreMutex);
    // Built under gStoreMutex, so threads racing on first use share one store; the reference stays
    // valid only until setStandardUserDefaults replaces it.
    if (!gStore) gStore = std::make_unique<FileUserDefaults>(defaultUserDefaultsPath());
    return *gStore;
}

std::unique_ptr<UserDefaults> setStandardUserDefaults(std::unique_ptr<UserDefaults> store) {
    std::lock_guard lock(gStoreMutex);
    // The caller owns the old store from then on; installing null makes the next
    // standardUserDefaults build a fresh file store.
    std::swap(store, gStore);
    return store;
}

}  // namespace platform
