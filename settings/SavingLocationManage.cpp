#include "settings/SavingLocationManage.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/System.h"
#include "platform/imaging/JpegSegments.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kSingleShotsKind = "Single Shots";
constexpr const char* kTimedShotsKind = "Timed Shots";
constexpr const char* kMoviesKind = "Movies";
constexpr const char* kSingleShotPrefix = "SingleShot";
constexpr const char* kMoviePrefix = "Movie";
constexpr const char* kTimedShotPrefix = "TimeShot";
constexpr const char* kPhotoExtension = "jpg";
// The Finder's folder settings file; never a saved file.
constexpr const char* kIgnoredEntry = ".DS_Store";
// Numbered layout: a folder takes this many file numbers before the next folder begins.
constexpr std::int32_t kFilesPerFolder = 1000;

constexpr std::int32_t kMaxNumber = std::numeric_limits<std::int32_t>::max();

std::int32_t saturatingIncrement(std::int32_t v) { return v == kMaxNumber ? v : v + 1; }

std::string formatNumber(const char* format, std::int32_t number) {
    char buf[16];
    std::snprintf(buf, sizeof buf, format, number);
    return buf;
}

// The names in a folder, "." and ".." left out; absent when it cannot be listed.
std::optional<std::vector<std::string>> listFolder(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

bool entryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return SettingParams::componetPathByTwoString(folder, name);
}

std::string movieExtension(const SettingParams& setting) { return setting.movieTypeEnum() == 1 ? "mp4" : "mov"; }

// The greatest dated-layout name among the names of a folder.
std::string greatestDatedName(const std::vector<std::string>& names) {
    std::string greatest;
    for (const auto& name : names) {
        // A hidden entry (a file being published) is no saved file.
        if (name == kIgnoredEntry || name.size() < 2 || name.front() == '.' || name.find('.') == std::string::npos)
            continue;
        if (name > greatest) greatest = name;
    }
    return greatest;
}

// The date and number that the dated layout's rules give after the greatest name: today and 1
// unless the greatest name carries today's date or a later one, which it then continues.
struct DatedNext {
    std::string date;
    std::int32_t number;
};

DatedNext nextAfterGreatest(const std::optional<std::string>& greatest, const std::string& today) {
    const auto pieces = SavingLocationManage::decodeFileName(greatest);
    if (!pieces || pieces->size() < 2 || (*pieces)[0] < today) return {today, 1};
    return {(*pieces)[0], saturatingIncrement(platform::leadingInteger32((*pieces)[1]))};
}

// The first number from start on whose name is not taken; absent when the numbers run out.
template <typename NameOf, typename IsTaken>
std::optional<std::int32_t> firstFreeNumber(std::int32_t start, NameOf nameOf, IsTaken isTaken) {
    for (std::int32_t n = start;; ++n) {
        if (!isTaken(nameOf(n))) return n;
        if (n == kMaxNumber) return std::nullopt;
    }
}

// Makes one folder (not the ones above it) unless an entry is there: 0 when one is there
// afterwards (with folderOnly, only a folder counts: ENOTDIR for anything else), else the
// system's reason.
int makeOneFolder(const std::string& path, bool folderOnly) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Made by someone else in the meantime: it exists, which is all that is asked.
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno;
        if (::stat(path.c_str(), &st) != 0) return errno;
    }
    return folderOnly && !S_ISDIR(st.st_mode) ? ENOTDIR : 0;
}

// Puts the fallback in place of a saving location that cannot serve, with one line that source
// leads.
void giveWayTo(SettingParams& setting, const std::string& fallback, const std::string& problem,
               const std::string& source) {
    platform::systemWarning("%s: the saving location %s %s; saving under %s", source.c_str(),
                            platform::quotedForLog(setting.resourcesSavingLocation().value_or("")).c_str(),
                            problem.c_str(), platform::quotedForLog(fallback).c_str());
    setting.setResourcesSavingLocation(fallback);
}

// The kind folder and its numbered folders (names of digits only; links not followed): where
// photos and movies are published.
std::vector<std::string> folderAndNumberedFolders(const std::string& kindFolder) {
    std::vector<std::string> folders{kindFolder};
    for (const std::string& name : listFolder(kindFolder).value_or(std::vector<std::string>{})) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string folder = joinPath(kindFolder, name);
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(folder);
    }
    return folders;
}

// Gives a whole photo left in a publishing file the next free name that nextPath gives, never
// replacing a file there. False (the file stays where it is, with a line) when it cannot.
using NextPath = std::function<std::optional<std::string>()>;

bool publishLeftoverPhoto(const platform::LeftoverFile& file, const NextPath& nextPath,
                          std::vector<std::string>& rescued) {
    // A write cut off before the file was opened up leaves it private.
    ::fchmod(file.fd, static_cast<mode_t>(platform::ordinaryFileMode()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::optional<std::string> target = nextPath();
        if (!target) break;
        const int err = platform::renameWithoutReplacing(file.path, *target);
        if (err == EEXIST) continue;
        if (err != 0) {
            platform::systemWarning("photo %s, left whole by an earlier run, cannot be saved as %s: %s",
                                    file.path.c_str(), target->c_str(), std::strerror(err));
            return false;
        }
        platform::syncFolderOf(*target);
        platform::systemWarning("photo %s, left by an earlier run, was saved as %s", file.path.c_str(),
                                target->c_str());
        rescued.push_back(*target);
        return true;
    }
    platform::systemWarning("photo %s, left whole by an earlier run, finds no free name; it stays there",
                            file.path.c_str());
    return false;
}

}  // namespace

// --- Operations other parts call ----------------------------------------------------------

void SavingLocationManage::createLocationsOfAllResources(const SettingParams& setting) {
    createFolder(setting.getResourcesLocationWithLumetra());
    createFolder(setting.getResourcesLocationOfTakingAShot());
    createFolder(setting.getResourcesLocationOfTakingTimedShot());
    createFolder(setting.getResourcesLocationOfRecordingMovie());
}

std::optional<std::string> SavingLocationManage::getSavingPhotoPath(const SettingParams& setting) {
    const std::string kindFolder = setting.getResourcesLocationOfTakingAShot();
    if (setting.isAutoCreatingResourcesFolder()) return getSavingPath(kindFolder, kSingleShotPrefix, kPhotoExtension);
    return getSavingPathToNotAutoCreatingFolder(kSingleShotsKind, kindFolder, kPhotoExtension);
}

std::optional<std::string> SavingLocationManage::getSavingMoviePath(const SettingParams& setting) {
    const std::string kindFolder = setting.getResourcesLocationOfRecordingMovie();
    if (setting.isAutoCreatingResourcesFolder())
        return getSavingPath(kindFolder, kMoviePrefix, movieExtension(setting));
    return getSavingPathToNotAutoCreatingFolder(kMoviesKind, kindFolder, movieExtension(setting));
}

bool SavingLocationManage::createNextSavingPhotosPath(const SettingParams& setting) {
    const std::string kindFolder = setting.getResourcesLocationOfTakingTimedShot();
    if (setting.isAutoCreatingResourcesFolder()) {
        if (!createFolder(kindFolder)) return false;
        const std::int32_t run = saturatingIncrement(getMaximumFolderNo(kindFolder));
        if (!createFolder(getFolderNameByNo(run, kindFolder))) return false;
        mPhotosFolderNo_ = run;
        mPhotosNo_ = 0;
        return true;
    }

    const auto names = listFolder(kindFolder);
    const std::string today = getTodayString();
    std::optional<std::string> greatest;
    if (names) greatest = greatestDatedName(*names);
    DatedNext next = nextAfterGreatest(greatest, today);

    // A run number is taken when any name of that run lies in the folder already (the rules
    // can land on one when the greatest name is a foreign one or past run 999).
    std::vector<std::string> sorted = names.value_or(std::vector<std::string>{});
    std::sort(sorted.begin(), sorted.end());
    const auto runPrefix = [&](std::int32_t run) { return "T" + next.date + "_" + formatNumber("%03d", run) + "_"; };
    const auto runTaken = [&](const std::string& prefix) {
        auto it = std::lower_bound(sorted.begin(), sorted.end(), prefix);
        return it != sorted.end() && it->compare(0, prefix.size(), prefix) == 0;
    };
    const auto run = firstFreeNumber(next.number, runPrefix, runTaken);
    // With every run number of the date taken, the last one is continued: its photo names
    // still step past the ones on disk.
    mCurrentDateString_ = next.date;
    mPhotosFolderNo_ = run.value_or(kMaxNumber);
    mPhotosNo_ = 0;
    return true;
}

std::optional<std::string> SavingLocationManage::getSavingPhotosPath(const SettingParams& setting) {
    const std::string kindFolder = setting.getResourcesLocationOfTakingTimedShot();
    if (setting.isAutoCreatingResourcesFolder()) {
        if (!createFolder(kindFolder)) return std::nullopt;
        const std::string folder = getFolderNameByNo(mPhotosFolderNo_, kindFolder);
        if (!createFolder(folder)) return std::nullopt;
        const auto nameOf = [&](std::int32_t n) {
            return getfileNameByNoAndForderNo(n, folder, kTimedShotPrefix, kPhotoExtension, mPhotosFolderNo_);
        };
        const auto number = firstFreeNumber(mPhotosNo_, nameOf, entryExists);
        if (!number) {
            platform::systemWarning("no free photo name is left in %s", folder.c_str());
            return std::nullopt;
        }
        mPhotosNo_ = saturatingIncrement(*number);
        return nameOf(*number);
    }

    const auto nameOf = [&](std::int32_t n) {
        return joinPath(kindFolder, *encodeFileName(kTimedShotsKind, mCurrentDateString_, mPhotosFolderNo_, n, ""));
    };
    const auto number = firstFreeNumber(saturatingIncrement(mPhotosNo_), nameOf, entryExists);
    if (!number) {
        platform::systemWarning("no free photo name is left in %s", kindFolder.c_str());
        return std::nullopt;
    }
    mPhotosNo_ = *number;
    return nameOf(*number);
}

std::string SavingLocationManage::getCurrentUserName() { return platform::currentUserName(); }

// --- Building blocks ----------------------------------------------------------------------

bool SavingLocationManage::createFolder(const std::string& path) {
    if (makeOneFolder(path, false) == 0) return true;
    platform::systemWarning("create %s folder is error", path.c_str());
    return false;
}

std::int32_t SavingLocationManage::getMaximumNo(const std::string& folder, const std::string& prename,
                                                bool bHavePrename) {
    const auto names = listFolder(folder);
    std::int32_t greatest = -1;
    if (!names) return greatest;
    for (const auto& name : *names) {
        if (name == kIgnoredEntry) continue;
        std::int32_t number = 0;
        if (!bHavePrename) {
            number = platform::leadingInteger32(name);
        } else {
            const auto prefixAt = name.find(prename);
            const auto dotAt = name.find('.');
            if (prefixAt == std::string::npos || dotAt == std::string::npos || dotAt <= prefixAt) continue;
            const auto numberAt = prefixAt + prename.size();
            number = dotAt > numberAt ? platform::leadingInteger32(name.substr(numberAt, dotAt - numberAt)) : 0;
        }
        greatest = std::max(greatest, number);
    }
    return greatest;
}

std::int32_t SavingLocationManage::getMaximumFolderNo(const std::string& kindFolder) {
    return getMaximumNo(kindFolder, "", false);
}

std::int32_t SavingLocationManage::getMaximumFileNo(const std::string& kindFolder, std::int32_t folderNo,
                                                    const std::string& prename) {
    return getMaximumNo(getFolderNameByNo(folderNo, kindFolder), prename, true);
}

std::string SavingLocationManage::getNoString(std::int32_t number, int digits) {
    return formatNumber(digits == 4 ? "%04d" : "%03d", number);
}

std::string SavingLocationManage::getFolderNameByNo(std::int32_t number, const std::string& path) {
    return joinPath(path, getNoString(number, 3));
}

std::string SavingLocationManage::getfileNameByNo(std::int32_t number, const std::string& path,
                                                  const std::string& prename, const std::string& behindName) {
    return path + "/" + prename + getNoString(number, 4) + "." + behindName;
}

std::string SavingLocationManage::getfileNameByNoAndForderNo(std::int32_t number, const std::string& path,
                                                             const std::string& prename,
                                                             const std::string& behindName, std::int32_t folderNo) {
    return path + "/" + prename + getNoString(folderNo, 3) + "-" + getNoString(number, 4) + "." + behindName;
}

std::optional<std::string> SavingLocationManage::getSavingPath(const std::string& kindFolder,
                                                               const std::string& prename,
                                                               const std::string& behindName) {
    if (!createFolder(kindFolder)) return std::nullopt;
    std::int32_t folderNo = std::max(getMaximumFolderNo(kindFolder), 0);
    const std::int32_t fileNo = saturatingIncrement(getMaximumFileNo(kindFolder, folderNo, prename));
    // File numbers go on across folders: the 1000th starts the next folder.
    if (fileNo > 0 && fileNo % kFilesPerFolder == 0) folderNo = saturatingIncrement(folderNo);
    const std::string folder = getFolderNameByNo(folderNo, kindFolder);
    if (!createFolder(folder)) return std::nullopt;

    // Only a foreign name (a number past the 32-bit range, say) can make the rules name a file
    // that exists; step past it rather than replace it.
    const auto nameIn = [&](const std::string& in) {
        return [&, in](std::int32_t n) { return getfileNameByNo(n, in, prename, behindName); };
    };
    if (const auto number = firstFreeNumber(fileNo, nameIn(folder), entryExists)) return nameIn(folder)(*number);

    // A file at the top of the number range fills the folder for good: the next folder takes
    // the file, numbered on from what it holds, and becomes the greatest for the files after it.
    if (folderNo < kMaxNumber) {
        const std::int32_t nextFolderNo = folderNo + 1;
        const std::string next = getFolderNameByNo(nextFolderNo, kindFolder);
        if (createFolder(next)) {
            const std::int32_t start = saturatingIncrement(getMaximumFileNo(kindFolder, nextFolderNo, prename));
            if (const auto number = firstFreeNumber(start, nameIn(next), entryExists)) return nameIn(next)(*number);
        }
    }
    // No folder after it: a free lower number in the folder itself.
    if (const auto number = firstFreeNumber(0, nameIn(folder), entryExists)) return nameIn(folder)(*number);
    platform::systemWarning("no free file name is left in %s", folder.c_str());
    return std::nullopt;
}

std::string SavingLocationManage::getTodayString() {
    const double ms = platform::wallClockMilliseconds();
    const auto seconds = static_cast<std::time_t>(std::floor(ms / 1000.0));
    std::tm local {};
    if (::localtime_r(&seconds, &local) == nullptr) return "19700101";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return buf;
}

std::optional<std::string> SavingLocationManage::getMaximumNoFileName(const std::string& kindFolder) {
    const auto names = listFolder(kindFolder);
    if (!names) return std::nullopt;
    return greatestDatedName(*names);
}

std::optional<std::vector<std::string>> SavingLocationManage::decodeFileName(const std::optional<std::string>& name) {
    if (!name || name->size() < 2) return std::nullopt;
    std::string rest = name->substr(1);
    // Drop the extension: from the last "." on, unless that "." begins what is left.
    if (const auto dot = rest.rfind('.'); dot != std::string::npos && dot > 0) rest.resize(dot);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto cut = rest.find('_', start);
        pieces.push_back(rest.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    return pieces;
}

std::optional<std::string> SavingLocationManage::encodeFileName(const std::string& kind,
                                                                const std::string& fileDateString,
                                                                std::int32_t fileFrontNo, std::int32_t fileLaterNo,
                                                                const std::string& extension) {
    if (kind == kSingleShotsKind) return "S" + fileDateString + "_" + getNoString(fileLaterNo, 3) + ".jpg";
    if (kind == kTimedShotsKind)
        return "T" + fileDateString + "_" + getNoString(fileFrontNo, 3) + "_" + getNoString(fileLaterNo, 4) + ".jpg";
    if (kind == kMoviesKind) return "M" + fileDateString + "_" + getNoString(fileLaterNo, 3) + "." + extension;
    return std::nullopt;
}

std::optional<std::string> SavingLocationManage::getSavingPathToNotAutoCreatingFolder(const std::string& kind,
                                                                                     const std::string& location,
                                                                                     const std::string& extension) {
    if (!encodeFileName(kind, "", 0, 0, extension)) return std::nullopt;
    const auto names = listFolder(location);
    std::optional<std::string> greatest;
    if (names) greatest = greatestDatedName(*names);
    const DatedNext next = nextAfterGreatest(greatest, getTodayString());

    // Text order puts _1000 below _999 and lets foreign names lead; the rules' name is kept
    // when it is free, else the number steps on to the first free one.
    std::unordered_set<std::string> taken;
    if (names) taken.insert(names->begin(), names->end());
    const auto nameOf = [&](std::int32_t n) { return *encodeFileName(kind, next.date, 0, n, extension); };
    const auto isTaken = [&](const std::string& name) {
        return taken.count(name) != 0 || entryExists(joinPath(location, name));
    };
    auto number = firstFreeNumber(next.number, nameOf, isTaken);
    // A name at the top of the number range leaves nothing above it: the first free lower
    // number of the same date takes the file.
    if (!number) number = firstFreeNumber(1, nameOf, isTaken);
    if (!number) {
        platform::systemWarning("no free file name is left in %s", location.c_str());
        return std::nullopt;
    }
    return joinPath(location, nameOf(*number));
}

// --- Start-up -----------------------------------------------------------------------------

std::optional<std::string> SavingLocationManage::locationTextProblem(const std::string& location) {
    if (location.empty()) return std::string("is empty");
    if (location.front() != '/') return std::string("is not an absolute path");
    return std::nullopt;
}

std::optional<std::string> SavingLocationManage::savingLocationProblem(const std::optional<std::string>& location) {
    if (!location) return std::string("is empty");
    if (std::optional<std::string> problem = locationTextProblem(*location)) return problem;
    struct stat st {};
    if (::stat(location->c_str(), &st) != 0) return "is not a folder (" + std::string(std::strerror(errno)) + ")";
    if (!S_ISDIR(st.st_mode)) return std::string("is not a folder");
    return std::nullopt;
}

bool SavingLocationManage::keepUsableSavingLocation(SettingParams& setting, const std::string& fallback,
                                                    const std::string& source) {
    const std::optional<std::string> location = setting.resourcesSavingLocation();
    const std::optional<std::string> problem = savingLocationProblem(location);
    if (!problem || location == fallback) return true;
    giveWayTo(setting, fallback, *problem, source);
    return false;
}

void SavingLocationManage::createUsableLocationsOfAllResources(SettingParams& setting,
                                                               const std::vector<std::string>& fallbacks) {
    for (const std::string& fallback : fallbacks) {
        const std::optional<std::string> location = setting.resourcesSavingLocation();
        std::optional<std::string> problem = savingLocationProblem(location);
        if (!problem) {
            const std::string product = setting.getResourcesLocationWithLumetra();
            const int err = makeOneFolder(product, true);
            if (err == 0) break;
            problem = "cannot hold " + platform::quotedForLog(product) + " (" + std::strerror(err) + ")";
        }
        if (location == fallback) continue;
        giveWayTo(setting, fallback, *problem, "settings");
    }
    createLocationsOfAllResources(setting);
}

bool SavingLocationManage::isWholeJpeg(int fd) {
    platform::jpeg::FileBytes in(fd);
    bool frame = false;
    bool scanned = false;
    const platform::jpeg::WalkEnd end = platform::jpeg::walkSegments(in, [&](int marker, std::size_t, const auto&) {
        if (platform::jpeg::startsFrame(marker)) frame = true;
        if (marker != 0xDA) return true;
        scanned = true;
        return frame;  // a scan before any frame is no picture
    });
    return end == platform::jpeg::WalkEnd::EndOfImage && frame && scanned;
}

std::vector<std::string> SavingLocationManage::recoverLeftoverPhotos(const SettingParams& setting) {
    std::vector<std::string> rescued;
    const auto sweep = [&](const std::string& kindFolder, const NextPath& nextPath) {
        for (const std::string& folder : folderAndNumberedFolders(kindFolder)) {
            platform::sweepLeftoverFiles(folder, platform::isLeftoverPublishingFileName,
                                         [&](const platform::LeftoverFile& file) {
                                             // A whole photo is never removed, even when it finds no name.
                                             if (!isWholeJpeg(file.fd)) return false;
                                             publishLeftoverPhoto(file, nextPath, rescued);
                                             return true;
                                         });
        }
    };
    const auto nextSingleShot = [&] { return getSavingPhotoPath(setting); };
    sweep(setting.getResourcesLocationOfTakingAShot(), nextSingleShot);
    // Timed shots rescued at one start make one run of their own, started only when needed.
    SavingLocationManage run;
    bool runStarted = false;
    sweep(setting.getResourcesLocationOfTakingTimedShot(), [&]() -> std::optional<std::string> {
        if (!runStarted) runStarted = run.createNextSavingPhotosPath(setting);
        if (!runStarted) return std::nullopt;
        return run.getSavingPhotosPath(setting);
    });
    // Only copies of movies are published in the movies' folder, and each one's recording is
    // still in the temporary folder, which the movies' rescue takes it from; a photo there is
    // taken as a single shot.
    sweep(setting.getResourcesLocationOfRecordingMovie(), nextSingleShot);
    return rescued;
}
