// Where saved photos and movies go: the product folder and its kind folders, and the name of
// the next single shot, movie and timed-shot photo, numbered on from what lies on disk.
//
// Two layouts, chosen by the record's isAutoCreatingResourcesFolder on every call:
//   numbered (flag set)   <kind>/NNN/SingleShotNNNN.jpg, <kind>/NNN/MovieNNNN.<ext>,
//                         <kind>/RRR/TimeShotRRR-NNNN.jpg (one folder per timed-shot run)
//   dated (flag clear)    <kind>/SYYYYMMDD_NNN.jpg, <kind>/MYYYYMMDD_NNN.<ext>,
//                         <kind>/TYYYYMMDD_RRR_NNNN.jpg
// A name that already exists on disk is never handed out: when the numbering rules land on
// one, the number steps on to the next free one. When a foreign name holds the top of the
// number range, a single shot or movie goes into the next numbered folder, or takes a free
// lower number (the dated layout, or no folder number left).
//
// The object keeps only the state of the current timed-shot run; it has no lock of its own,
// and callers that share it across threads hold their own lock around the run operations.
#pragma once

#include "settings/SettingParams.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class SavingLocationManage {
public:
    SavingLocationManage() = default;

    // Creates the product folder and the kind folders of single shots, timed shots and movies,
    // each tried even when an earlier one failed; each failure is logged.
    void createLocationsOfAllResources(const SettingParams& setting);
    // The full path of the next single shot; absent when a folder cannot be made.
    std::optional<std::string> getSavingPhotoPath(const SettingParams& setting);
    // The full path of the next movie ("mp4" when movieTypeEnum is 1, else "mov").
    std::optional<std::string> getSavingMoviePath(const SettingParams& setting);
    // Starts a new timed-shot run; false when its folder cannot be made (numbered layout).
    bool createNextSavingPhotosPath(const SettingParams& setting);
    // The full path of the next photo of the current run, counting it.
    std::optional<std::string> getSavingPhotosPath(const SettingParams& setting);
    // The login name of the current user.
    static std::string getCurrentUserName();

    // --- Start-up -------------------------------------------------------------------------

    // Why a text cannot name a saving location, whatever lies on disk, for a line: "is empty"
    // or "is not an absolute path"; absent for an absolute path.
    static std::optional<std::string> locationTextProblem(const std::string& location);
    // Why photos cannot be saved under a saving location, for a line: absent for the absolute
    // path of an existing folder; otherwise what locationTextProblem tells, or "is not a
    // folder" with the system's reason.
    static std::optional<std::string> savingLocationProblem(const std::optional<std::string>& location);
    // Replaces the record's saving location by the fallback, with one line that source leads,
    // when it has a problem (savingLocationProblem). True when the location was kept.
    static bool keepUsableSavingLocation(SettingParams& setting, const std::string& fallback,
                                         const std::string& source);
    // createLocationsOfAllResources for a saving location that has to serve: one with a
    // problem, or in which the product folder cannot be made, gives way to the first fallback
    // that serves, with one line for each that is given up.
    void createUsableLocationsOfAllResources(SettingParams& setting, const std::vector<std::string>& fallbacks);
    // What an earlier run left unfinished in the kind folders and their numbered folders
    // (publishing files, never one that a live writer may still own: sweepLeftoverFiles). A
    // whole photo (a run killed just before it gave the photo its name) gets the next free
    // name of its kind, never replacing a file: a single shot's, or, for timed shots, a run of
    // its own; anything else is removed. One line each. Answers the rescued photos' paths.
    std::vector<std::string> recoverLeftoverPhotos(const SettingParams& setting);

    // State of the current timed-shot run.
    std::int32_t mPhotosFolderNo() const { return mPhotosFolderNo_; }
    std::int32_t mPhotosNo() const { return mPhotosNo_; }
    const std::string& mCurrentDateString() const { return mCurrentDateString_; }

    // --- Building blocks ------------------------------------------------------------------

    // True when an entry exists at path (a file counts too); otherwise creates that one
    // folder, not the folders above it. Logs "create <path> folder is error" on failure.
    static bool createFolder(const std::string& path);
    // The greatest number among a folder's entries (hidden ones included, ".DS_Store"
    // skipped). Without a prefix, a whole name is read as a leading decimal number (no digits
    // read as 0); with one, the text between the prefix and the first "." after it, entries
    // without both skipped. -1 when there is none or the folder cannot be listed.
    static std::int32_t getMaximumNo(const std::string& folder, const std::string& prename, bool bHavePrename);
    static std::int32_t getMaximumFolderNo(const std::string& kindFolder);
    static std::int32_t getMaximumFileNo(const std::string& kindFolder, std::int32_t folderNo,
                                         const std::string& prename);
    // "%03d" or "%04d" of the number.
    static std::string getNoString(std::int32_t number, int digits);
    // "<kindFolder>/NNN".
    static std::string getFolderNameByNo(std::int32_t number, const std::string& path);
    // "<path>/<prename>NNNN.<behindName>".
    static std::string getfileNameByNo(std::int32_t number, const std::string& path, const std::string& prename,
                                       const std::string& behindName);
    // "<path>/<prename>RRR-NNNN.<behindName>".
    static std::string getfileNameByNoAndForderNo(std::int32_t number, const std::string& path,
                                                  const std::string& prename, const std::string& behindName,
                                                  std::int32_t folderNo);
    // The next path of the numbered layout for single shots and movies.
    std::optional<std::string> getSavingPath(const std::string& kindFolder, const std::string& prename,
                                             const std::string& behindName);
    // "YYYYMMDD" of now, local time.
    static std::string getTodayString();
    // The greatest dated-layout name of a kind folder by plain text comparison, among names
    // with a "." and at least 2 characters (".DS_Store" skipped); empty when there is none,
    // absent when the folder cannot be listed.
    static std::optional<std::string> getMaximumNoFileName(const std::string& kindFolder);
    // The pieces of a dated name: the name without its first character and its extension,
    // cut at every "_". Absent for an absent name or one shorter than 2 characters.
    static std::optional<std::vector<std::string>> decodeFileName(const std::optional<std::string>& name);
    // The dated file name of a kind ("Single Shots", "Timed Shots", "Movies"); absent for any
    // other kind.
    static std::optional<std::string> encodeFileName(const std::string& kind, const std::string& fileDateString,
                                                     std::int32_t fileFrontNo, std::int32_t fileLaterNo,
                                                     const std::string& extension);
    // Whether an open file holds a whole JPEG picture: its segments in order from the start of
    // the picture, a frame and at least one scan whose coded data runs to a marker, up to the
    // end of the picture (bytes after it are allowed). A write cut short stops inside a segment
    // or a scan and never has that end. The file is read as it goes, never held whole.
    static bool isWholeJpeg(int fd);
    // The next path of the dated layout for single shots and movies.
    std::optional<std::string> getSavingPathToNotAutoCreatingFolder(const std::string& kind,
                                                                    const std::string& location,
                                                                    const std::string& extension);

private:
    std::int32_t mPhotosFolderNo_ = 0;
    std::int32_t mPhotosNo_ = 0;
    std::string mCurrentDateString_;
};
