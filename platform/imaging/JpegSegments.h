// Walking the markers of a JPEG file one segment at a time, over bytes in memory or read from a
// file as they are needed: the one walker behind the Exif orientation, the ink marker and the
// check that a file left by a killed run holds a whole picture. Header only, with no library
// behind it, so that the settings use it without the imaging libraries.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include <sys/types.h>
#include <unistd.h>

namespace platform::jpeg {

// Bytes in memory.
class MemoryBytes {
public:
    MemoryBytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    // The next byte; -1 at the end.
    int next() { return pos_ < size_ ? data_[pos_++] : -1; }
    // Steps over count bytes; false when fewer are left.
    bool skip(std::size_t count) {
        if (count > size_ - pos_) return false;
        pos_ += count;
        return true;
    }
    // The bytes from here on, and how many there are.
    const unsigned char* here() const { return data_ + pos_; }
    std::size_t left() const { return size_ - pos_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A file read from its start through a small buffer.
class FileBytes {
public:
    explicit FileBytes(int fd) : fd_(fd) {}
    // The next byte; -1 at the end or when the file cannot be read.
    int next() {
        if (pos_ == end_ && !fill()) return -1;
        return buffer_[pos_++];
    }
    bool skip(std::size_t count) {
        while (count > 0) {
            if (pos_ == end_ && !fill()) return false;
            const std::size_t step = std::min(count, end_ - pos_);
            pos_ += step;
            count -= step;
        }
        return true;
    }

private:
    bool fill() {
        ssize_t n;
        do n = ::pread(fd_, buffer_, sizeof buffer_, offset_);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        offset_ += n;
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
        return true;
    }
    int fd_;
    off_t offset_ = 0;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    unsigned char buffer_[64 * 1024];
};

// How a walk ended.
enum class WalkEnd {
    EndOfImage,  // the end marker came
    Stopped,     // the handler stopped it
    Damaged,     // the bytes end or break the marker structure first
};

// Whether a marker starts a frame: every SOFn but the table markers DHT, JPG and DAC that share
// the range.
inline bool startsFrame(int marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks from the start marker. Each segment that has a length (a scan's header among them) is
// handed to onSegment(marker, bodyLength, in) with in at its body, which the handler may read
// from; what it leaves of the body is skipped. The handler answers false to stop the walk. After
// a scan's header the walk goes over its coded data (0xFF 0x00 stands for the byte 0xFF, and
// restart markers belong to it) to the marker that follows.
template <class Bytes, class OnSegment>
WalkEnd walkSegments(Bytes& in, OnSegment onSegment) {
    if (in.next() != 0xFF || in.next() != 0xD8) return WalkEnd::Damaged;
    int pending = -1;  // a marker already read at the end of a scan's coded data
    for (;;) {
        int marker = pending;
        pending = -1;
        if (marker < 0) {
            if (in.next() != 0xFF) return WalkEnd::Damaged;
            do marker = in.next();
            while (marker == 0xFF);
        }
        if (marker == 0xD9) return WalkEnd::EndOfImage;
        if (marker < 0 || marker == 0x00 || marker == 0xD8) return WalkEnd::Damaged;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // markers without a length
        const int high = in.next();
        const int low = in.next();
        if (high < 0 || low < 0) return WalkEnd::Damaged;
        const std::size_t length = static_cast<std::size_t>(high << 8 | low);
        if (length < 2) return WalkEnd::Damaged;
        Bytes body = in;
        if (!in.skip(length - 2)) return WalkEnd::Damaged;
        if (!onSegment(marker, length - 2, body)) return WalkEnd::Stopped;
        if (marker != 0xDA) continue;
        for (;;) {
            int b = in.next();
            if (b < 0) return WalkEnd::Damaged;
            if (b != 0xFF) continue;
            do b = in.next();
            while (b == 0xFF);
            if (b < 0) return WalkEnd::Damaged;
            if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) continue;
            pending = b;
            break;
        }
    }
}

}  // namespace platform::jpeg
