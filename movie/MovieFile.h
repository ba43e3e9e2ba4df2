// The files behind a recording: the temporary file the container is written into, the move of
// the finished movie to its own path without ever replacing an existing file, and the rescue
// of temporary movies that a killed or crashed run left behind.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Files.h"

namespace movie_file {

using platform::UniqueFd;

// The system's temporary folder: $TMPDIR when it is set and not empty, else "/tmp".
std::string temporaryFolder();

// What a recording's temporary file is for, in its name: a file of the program's own
// (platform::createOwnFile), ".NorviqueLumetra-recording-" and ten letters or digits.
inline constexpr char kTemporaryMoviePurpose[] = "recording";

// A recording's new, empty temporary file in the folder, readable and writable by its owner
// only, kept open for reading and writing and held (platform::lockFile) while it is open.
using TemporaryFile = platform::OwnFile;
std::optional<TemporaryFile> createTemporaryFile(const std::string& folder);

// The containers a recording is written in.
enum class Container { Mp4, QuickTime, Avi };
// The file-name extension of a container: "mp4", "mov" or "avi".
const char* extensionOf(Container container);
// The FFmpeg muxer name of a container.
const char* muxerNameOf(Container container);

// The top-level boxes of an MP4 or QuickTime file, as far as they are whole.
struct BoxLayout {
    std::optional<Container> container;  // from the file-type box; absent: not such a file
    bool fragmented = false;             // it holds movie fragments
    int wholeFragments = 0;              // fragments whose media data is all there
    bool holdsPictures = false;          // whole picture data is there (an AVI: assumed)
    std::int64_t playableEnd = 0;        // the end of the last box that leaves a readable file
};
BoxLayout readBoxLayout(int fd);

// How a fragmented movie is rewritten as an ordinary one: its container, and the time of its
// first picture in thirtieths of a second (a fragmented file always starts at 0).
struct OrdinaryRewrite {
    Container container = Container::Mp4;
    std::int64_t firstPictureThirtieths = 0;
};

// Writes the single video stream of the fragmented movie in fromFd as an ordinary movie of the
// same container (one index at the end) into toFd, which must be empty. False when the input
// cannot be read or the output cannot be written.
bool rewriteAsOrdinaryMovie(int fromFd, int toFd, const OrdinaryRewrite& rewrite);

enum class PublishResult {
    Published,     // the file now lies at the target path and no longer at its old one
    TargetExists,  // something already lies at the target path; nothing was changed
    Failed,        // the file could not be moved or copied; it still lies at its old path
};

// Makes the finished file at fromPath (open as fd) appear under toPath, never replacing what
// is there already. On one file system the name is changed atomically (renameat2 with
// RENAME_NOREPLACE, else link and unlink). Across file systems the bytes are copied into
// toPath's folder under a publishing name, flushed to disk, published there the same way, and
// only then is fromPath removed. On any failure fromPath is left as it was and no partial file
// stays under toPath; what failed, with the file it failed on and the system's reason, goes to
// *failure (when given), and nothing is logged: the caller tells of the failure once.
PublishResult publishWithoutReplacing(int fd, const std::string& fromPath, const std::string& toPath,
                                      std::string* failure = nullptr);

// Asked for another free path when something already lies at the one tried; absent when there
// is none.
using NextFreePath = std::function<std::optional<std::string>()>;

struct MoviePublication {
    PublishResult result = PublishResult::Failed;
    std::string path;     // where the movie lies now when published
    std::string failure;  // when it was not: what failed, naming the file (nothing is logged)
};

// Publishes a finished movie held open as fd at fromPath under toPath, or under the next free
// path when something lies there already (as long as nextFreePath gives new ones). A fragmented
// MP4 or QuickTime movie (rewrite set) is rewritten as an ordinary one beside its new name
// first; when that cannot be done it is published as it is, which players read as well.
MoviePublication publishMovie(int fd, const std::string& fromPath, const std::string& toPath,
                              const std::optional<OrdinaryRewrite>& rewrite, const NextFreePath& nextFreePath);

// Gives the path of the next movie of the given extension; absent when none can be made.
using NextMoviePath = std::function<std::optional<std::string>(const std::string& extension)>;

// Moves every recording's temporary file that an earlier run left in the folder into the
// movies' folder under the next free path, each with one logged line (also when it cannot be
// moved). Only what platform::sweepLeftoverFiles takes is looked at: files named as
// createTemporaryFile names them, of this user, old enough and held by no running recording.
// An MP4 or QuickTime file is first cut back to its last whole fragment; one that holds no
// picture, or no movie at all, is removed. Answers the paths of the movies rescued.
std::vector<std::string> recoverLeftoverMovies(const std::string& folder, const NextMoviePath& nextMoviePath);

}  // namespace movie_file
