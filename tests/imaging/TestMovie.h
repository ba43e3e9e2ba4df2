// Writes a small MPEG-4 movie of one flat colour with FFmpeg, for the tests that read movies.
#pragma once

#include <string>

namespace testing_movie {

struct Yuv {
    int y, u, v;
};
constexpr Yuv kBlue{41, 240, 110};

// MPEG-4 video in an MP4 file, or motion JPEG in a QuickTime file.
enum class Codec { Mpeg4, Mjpeg };

// True when the movie was written in full.
bool writeFlatMovie(const std::string& path, int width, int height, int frames, Yuv colour = kBlue,
                    Codec codec = Codec::Mpeg4);

}  // namespace testing_movie
