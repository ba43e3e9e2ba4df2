// One picture from a movie file (FFmpeg), for the movie's thumbnail; and FFmpeg's own log,
// which every part of the program that uses FFmpeg sends to the program's log.
#pragma once

#include "platform/imaging/BgraImage.h"

#include <optional>
#include <string>

namespace platform {

// Sends FFmpeg's log lines to the system log (systemLog: debug priority, control characters
// escaped) instead of standard error, each line whole, as FFmpeg's own level lets it through.
// Done once for the process, before main runs, whenever this library is linked in; calling it
// again changes nothing.
void routeFFmpegLog();

// While it lives, the FFmpeg log lines of the calling thread name the file it works on, so that
// a failure FFmpeg reports ("moov atom not found") says which file it is about. Subjects nest;
// the innermost one names the file.
class FFmpegLogSubject {
public:
    explicit FFmpegLogSubject(std::string file);
    ~FFmpegLogSubject();
    FFmpegLogSubject(const FFmpegLogSubject&) = delete;
    FFmpegLogSubject& operator=(const FFmpegLogSubject&) = delete;

private:
    std::string file_;
    const std::string* outer_;
};

// The movie's first picture at its encoded size; absent when the path is not a regular file or
// cannot be opened, is not an MP4 or QuickTime file (whatever its name), has no video stream, or no picture can
// be decoded from it (a truncated or corrupt file). Opening never waits. The decode takes what
// the movie's picture needs: thumbnails of files are made in worker processes whose limits
// bound it.
std::optional<BgraImage> movieFrame(const std::string& path);

// The same picture scaled in one pass so that its longer side is at most maxPixelSize, aspect
// kept.
std::optional<BgraImage> movieThumbnail(const std::string& path, int maxPixelSize);

}  // namespace platform
