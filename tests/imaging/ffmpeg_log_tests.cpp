// FFmpeg's own log as the program routes it: whole lines in the system log, each naming the
// file the thread works on.
#include "platform/imaging/MovieFrame.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// FFmpeg hands a line over in pieces and may leave the last one unfinished: the pieces make one
// line, and an unfinished line goes out when its file's subject ends, under that file's name,
// never joined to what the next file's work logs.
TEST(FFmpegLog, PiecesMakeOneLineAndAnUnfinishedOneEndsWithItsFile) {
    platform::routeFFmpegLog();
    testsupport::LogCapture log;
    {
        const platform::FFmpegLogSubject first("first.mp4");
        av_log(nullptr, AV_LOG_ERROR, "Stream #%d: ", 0);
        av_log(nullptr, AV_LOG_ERROR, "Video: mpeg4\n");
        av_log(nullptr, AV_LOG_ERROR, "cut short at byte %d", 4096);
    }
    {
        const platform::FFmpegLogSubject outer("outer.mov");
        {
            const platform::FFmpegLogSubject inner("inner.mp4");
            av_log(nullptr, AV_LOG_ERROR, "half a line");
        }
        av_log(nullptr, AV_LOG_ERROR, "a whole line\n");
    }
    av_log(nullptr, AV_LOG_ERROR, "about no file\n");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "FFmpeg: first.mp4: Stream #0: Video: mpeg4",
                               "FFmpeg: first.mp4: cut short at byte 4096",
                               "FFmpeg: inner.mp4: half a line",
                               "FFmpeg: outer.mov: a whole line",
                               "FFmpeg: about no file",
                           }));
}

}  // namespace
