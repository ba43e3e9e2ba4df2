// Writes a small MPEG-4 movie of one flat colour with FFmpeg, for the tests that read movies.
#pragma once

#include <string>

namespace testing_movie {

struct Yuv {
    int y, u, v;
};
constexpr Yuv kBlue{41, 240, 110};

// MPEG-4 video in an MP4 file, or motion JPEG in a QuickTime file; and, for the thumbnail
// column's hostile files, H.264 in an MP4 file, motion JPEG at full colour resolution (4:4:4)
// and FFmpeg's PNG codec at 16 bits a channel, each in a QuickTime file.
enum class Codec { Mpeg4, Mjpeg, H264, Mjpeg444, Png16 };

// True when the movie was written in full.
bool writeFlatMovie(const std::string& path, int width, int height, int frames, Yuv colour = kBlue,
                    Codec codec = Codec::Mpeg4);

}  // namespace testing_movie
