// The colours of a movie declared in its MPEG-4 video stream's own header, where every
// container carries them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace movie_header {

// What the header's video signal type declares (the code points the container's colour box
// uses as well: 6 is BT.601 for the primaries, the transfer and the matrix alike).
struct VideoSignal {
    bool fullRange = false;
    std::uint8_t primaries = 6;
    std::uint8_t transfer = 6;
    std::uint8_t matrix = 6;
};

// The stream's global header (the bytes the encoder gives for a container's decoder
// configuration) with its visual object header rewritten to declare the signal. FFmpeg's mpeg4
// encoder writes "no video signal type" there. Absent when the header holds no visual object
// header of a video object, or one that already declares a signal type or does not end as
// written: the caller keeps the header as it was.
std::optional<std::vector<std::uint8_t>> withVideoSignal(const std::uint8_t* header, std::size_t size,
                                                         const VideoSignal& signal);

}  // namespace movie_header
