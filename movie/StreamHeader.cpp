/*
 * Rewrites an MPEG-4 global header so that its visual object header declares a video signal type
 * with colour description. It finds the first visual object start code and reads the header's bits
 * up to the signal flag with BitReader. It rebuilds those fields with BitWriter, adding the signal
 * fields and closing stuffing. It then splices the new bytes between the untouched bytes before
 * and after. Any layout other than the expected one gives no result.
 */
#include "movie/StreamHeader.h"

#include <cstddef>

namespace movie_header {

namespace {

constexpr std::uint8_t kVisualObjectStartCode = 0xB5;
constexpr unsigned kVideoObjectType = 1;
// "Unspecified" among the video formats (component, PAL, NTSC, ...).
constexpr unsigned kUnspecifiedVideoFormat = 5;

// Reads most significant bit first; read() builds its value in an unsigned, so count must stay at
// most 32.
class BitReader {
public:
    BitReader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    // Absent past the end.
    std::optional<unsigned> read(int count) {
        unsigned value = 0;
        for (int i = 0; i < count; ++i) {
            if (bit_ >= size_ * 8) return std::nullopt;
            value = (value << 1) | ((bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1u);
            ++bit_;
        }
        return value;
    }
    std::size_t position() const { return bit_; }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t bit_ = 0;
};

class BitWriter {
public:
    void write(unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            // A new byte starts as zero, so only one bits need setting; a write of zero bits adds
            // nothing.
            if (bit_ % 8 == 0) bytes_.push_back(0);
            bytes_.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << (7 - bit_ % 8));
            ++bit_;
        }
    }
    // next_start_code(): a zero bit, then one bits up to the byte's end.
    void stuff() {
        write(0, 1);
        while (bit_ % 8 != 0) write(1, 1);
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t bit_ = 0;
};

bool startCodeAt(const std::uint8_t* bytes, std::size_t size, std::size_t at) {
    // The test at + 3 < size requires a byte after the 00 00 01 prefix, so the caller's
    // header[start + 3] stays in range.
    return at + 3 < size && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> withVideoSignal(const std::uint8_t* header, std::size_t size,
                                                         const VideoSignal& signal) {
    if (header == nullptr) return std::nullopt;
    std::size_t start = 0;
    while (start < size && !(startCodeAt(header, size, start) && header[start + 3] == kVisualObjectStartCode)) ++start;
    if (start >= size) return std::nullopt;
    const std::size_t body = start + 4;
    // The visual object header up to its video signal type, in the MPEG-4 video syntax.
    BitReader in(header + body, size - body);
    BitWriter out;
    const std::optional<unsigned> identified = in.read(1);
    if (!identified) return std::nullopt;
    out.write(*identified, 1);
    if (*identified) {
        const std::optional<unsigned> versionAndPriority = in.read(7);
        if (!versionAndPriority) return std::nullopt;
        out.write(*versionAndPriority, 7);
    }
    const std::optional<unsigned> type = in.read(4);
    const std::optional<unsigned> signalType = in.read(1);
    // An absent read compares unequal to either value, so a header that ends too early also
    // returns here.
    if (type != kVideoObjectType || signalType != 0u) return std::nullopt;
    out.write(*type, 4);
    // Then nothing but the stuffing up to the next start code.
    if (in.read(1) != 0u) return std::nullopt;
    while (in.position() % 8 != 0)
        if (in.read(1) != 1u) return std::nullopt;
    // The bits read so far end on a byte boundary, so this is the byte offset where the next start
    // code must begin at once.
    const std::size_t rest = body + in.position() / 8;
    if (!startCodeAt(header, size, rest)) return std::nullopt;

    out.write(1, 1);  // video_signal_type
    out.write(kUnspecifiedVideoFormat, 3);
    out.write(signal.fullRange ? 1 : 0, 1);
    out.write(1, 1);  // colour_description
    out.write(signal.primaries, 8);
    out.write(signal.transfer, 8);
    out.write(signal.matrix, 8);
    // Example without identifier: the 5 kept bits plus 30 signal bits make 35, and stuffing pads
    // them to 40 bits (5 bytes), where the old 6 bits padded to 1 byte.
    out.stuff();

    // The start code, the rebuilt bytes and everything from the next start code on, so the header
    // grows by the size difference.
    std::vector<std::uint8_t> rewritten(header, header + body);
    rewritten.insert(rewritten.end(), out.bytes().begin(), out.bytes().end());
    rewritten.insert(rewritten.end(), header + rest, header + size);
    return rewritten;
}

}  // namespace movie_header
