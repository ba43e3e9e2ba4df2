// What the application and a thumbnail worker process say to each other over the socket they
// share: a request names one file and the box its thumbnail must fit; the reply carries the
// thumbnail's pixels and nothing else of the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::thumbnails {

// The worker's end of the socket is this descriptor; its standard descriptors lead nowhere.
inline constexpr int kWorkerChannelFd = 3;

// Sent once by the worker when it is ready for files: its sandbox is in place.
inline constexpr std::uint32_t kReadyMagic = 0x4C545259;    // "LTRY"
inline constexpr std::uint32_t kRequestMagic = 0x4C545231;  // "LTR1"
inline constexpr std::uint32_t kReplyMagic = 0x4C545031;    // "LTP1"

// The largest box a request may ask for, and the longest path it may name.
inline constexpr int kMaxBoxSide = 8192;
inline constexpr std::size_t kMaxPathBytes = 4096;

enum class FileKind : std::uint32_t { Picture = 0, Movie = 1 };

// Followed by pathBytes bytes of the file's path (no terminating zero).
struct Request {
    std::uint32_t magic = kRequestMagic;
    FileKind kind = FileKind::Picture;
    std::int32_t maxWidth = 0;
    std::int32_t maxHeight = 0;
    std::uint32_t pathBytes = 0;
};

enum class ReplyStatus : std::uint32_t {
    Made = 0,         // width x height pixels of 4 bytes follow
    NoThumbnail = 1,  // not a picture or movie that can be read
    OutOfMemory = 2,  // the decode needed more than the worker may have
};

// Made: followed by width * height * 4 bytes, rows top to bottom without gaps, each pixel B, G,
// R, A in memory; premultiplied when hasAlpha, else A is 255.
struct Reply {
    std::uint32_t magic = kReplyMagic;
    ReplyStatus status = ReplyStatus::NoThumbnail;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t hasAlpha = 0;
};

}  // namespace platform::thumbnails
