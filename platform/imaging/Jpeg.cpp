#include "platform/imaging/Jpeg.h"

#include "platform/foundation/Files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

namespace platform {

namespace {

struct TjDeleter {
    void operator()(void* handle) const {
        if (handle) tjDestroy(handle);
    }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

struct TjBufferDeleter {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// One encoder and one decoder per thread, made at first use and kept until the thread ends.
tjhandle threadCompressor() {
    thread_local TjHandle handle(tjInitCompress());
    return handle.get();
}

tjhandle threadDecompressor() {
    thread_local TjHandle handle(tjInitDecompress());
    return handle.get();
}

constexpr std::size_t kMaxJpegFileBytes = 256u * 1024u * 1024u;
constexpr int kMaxJpegSide = 65500;

struct JpegHeader {
    int width = 0;
    int height = 0;
    int colorspace = TJCS_RGB;
};

bool isCmyk(const JpegHeader& header) { return header.colorspace == TJCS_CMYK || header.colorspace == TJCS_YCCK; }

std::optional<JpegHeader> readHeader(tjhandle handle, const std::string& bytes) {
    if (!handle || bytes.empty()) return std::nullopt;
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<unsigned long>(bytes.size()), &width, &height, &subsamp,
                            &colorspace) != 0) {
        return std::nullopt;
    }
    if (width <= 0 || height <= 0 || width > kMaxJpegSide || height > kMaxJpegSide) return std::nullopt;
    return JpegHeader{width, height, colorspace};
}

// The body of the first segment with the given marker whose body starts with tag, among the
// segments before the picture data; absent when there is none or the segments are damaged.
std::optional<std::pair<const unsigned char*, std::size_t>> findSegment(const std::string& bytes, unsigned wanted,
                                                                        std::string_view tag) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
    std::size_t pos = 2;
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF) return std::nullopt;
        const unsigned marker = data[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // the picture data starts
        const std::size_t length = (std::size_t(data[pos + 2]) << 8) | data[pos + 3];
        if (length < 2 || pos + 2 + length > size) return std::nullopt;
        const std::size_t bodySize = length - 2;
        if (marker == wanted && bodySize >= tag.size() && std::memcmp(data + pos + 4, tag.data(), tag.size()) == 0)
            return std::make_pair(data + pos + 4, bodySize);
        pos += 2 + length;
    }
    return std::nullopt;
}

bool hasAdobeMarker(const std::string& bytes) { return findSegment(bytes, 0xEE, "Adobe").has_value(); }

// Four-ink pixels to B, G, R, A in place. Adobe's files store the inks inverted (255 is no
// ink), which is what nearly every CMYK JPEG is; others store them as they are.
void cmykToBgra(BgraImage& image, bool inverted) {
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t* p = image.row(y);
        for (int x = 0; x < image.width; ++x, p += 4) {
            unsigned c = p[0], m = p[1], ye = p[2], k = p[3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                ye = 255 - ye;
                k = 255 - k;
            }
            p[0] = static_cast<std::uint8_t>(ye * k / 255);  // blue: what the yellow ink leaves
            p[1] = static_cast<std::uint8_t>(m * k / 255);
            p[2] = static_cast<std::uint8_t>(c * k / 255);
            p[3] = 255;
        }
    }
}

// What the segments before the picture data tell of the decode: the frame's size, its
// components with their sampling, and whether the decoder must keep the coefficients of the
// whole picture (a progressive frame, or a first scan that holds only some components: the
// picture then comes in several scans, and every block waits for all of them).
struct JpegLayout {
    int width = 0;
    int height = 0;
    int components = 0;
    std::array<int, 4> horizontal{};
    std::array<int, 4> vertical{};
    bool progressive = false;
    int firstScanComponents = 0;

    bool wholeCoefficients() const { return progressive || firstScanComponents < components; }
};

// Reads count bytes at an offset of the picture; false past its end or on a read error.
using ReadAt = std::function<bool(std::size_t offset, std::size_t count, unsigned char* out)>;

// Walks the segments from the start marker to the first scan's header, reading only the
// frame header and that scan header (a large Exif or colour profile segment is stepped over).
// Absent when the segments are damaged or there is no frame or scan.
std::optional<JpegLayout> readLayout(const ReadAt& read) {
    unsigned char head[4];
    if (!read(0, 2, head) || head[0] != 0xFF || head[1] != 0xD8) return std::nullopt;
    std::optional<JpegLayout> layout;
    std::size_t pos = 2;
    for (int segments = 0; segments < 4096; ++segments) {
        if (!read(pos, 2, head) || head[0] != 0xFF) return std::nullopt;
        const unsigned marker = head[1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) return std::nullopt;
        if (!read(pos + 2, 2, head + 2)) return std::nullopt;
        const std::size_t length = (std::size_t(head[2]) << 8) | head[3];
        if (length < 2) return std::nullopt;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && !layout) {
            unsigned char body[6 + 3 * 4];
            if (length < 8 || !read(pos + 4, 6, body)) return std::nullopt;
            JpegLayout found;
            found.height = (body[1] << 8) | body[2];
            found.width = (body[3] << 8) | body[4];
            found.components = body[5];
            found.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            if (found.components < 1 || found.components > 4 || length < 8 + 3u * found.components) return std::nullopt;
            if (!read(pos + 10, 3u * found.components, body + 6)) return std::nullopt;
            for (int c = 0; c < found.components; ++c) {
                found.horizontal[c] = body[6 + 3 * c + 1] >> 4;
                found.vertical[c] = body[6 + 3 * c + 1] & 0x0F;
                if (found.horizontal[c] < 1 || found.horizontal[c] > 4 || found.vertical[c] < 1 || found.vertical[c] > 4)
                    return std::nullopt;
            }
            layout = found;
        }
        if (marker == 0xDA) {
            if (!layout || !read(pos + 4, 1, head)) return std::nullopt;
            layout->firstScanComponents = head[0];
            return layout;
        }
        pos += 2 + length;
    }
    return std::nullopt;
}

std::optional<JpegLayout> readLayout(const std::string& bytes) {
    return readLayout([&](std::size_t offset, std::size_t count, unsigned char* out) {
        if (offset > bytes.size() || count > bytes.size() - offset) return false;
        std::memcpy(out, bytes.data() + offset, count);
        return true;
    });
}

std::size_t roundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

// The bytes that the decoder keeps for the coefficients of the whole picture: 64 two-byte
// values for every block of every component, each component's blocks counted as the decoder
// lays them out (rounded up to whole sampling units).
std::size_t wholeCoefficientBytes(const JpegLayout& layout) {
    const int maxH = *std::max_element(layout.horizontal.begin(), layout.horizontal.begin() + layout.components);
    const int maxV = *std::max_element(layout.vertical.begin(), layout.vertical.begin() + layout.components);
    std::size_t bytes = 0;
    for (int c = 0; c < layout.components; ++c) {
        const std::size_t h = static_cast<std::size_t>(layout.horizontal[c]);
        const std::size_t v = static_cast<std::size_t>(layout.vertical[c]);
        const std::size_t blocksWide = (static_cast<std::size_t>(layout.width) * h + maxH * 8u - 1) / (maxH * 8u);
        const std::size_t blocksHigh = (static_cast<std::size_t>(layout.height) * v + maxV * 8u - 1) / (maxV * 8u);
        bytes += roundUp(blocksWide, h) * roundUp(blocksHigh, v) * 64u * 2u;
    }
    return bytes;
}

// The decoder's reduction for a thumbnail of the wanted size.
JpegScale scaleFor(int width, int height, PixelSize wanted) {
    JpegScale best;
    if (wanted.width <= 0) return best;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num * best.denom >= best.num * f.denom) continue;  // not smaller than the best so far
        if (TJSCALED(width, f) >= wanted.width && TJSCALED(height, f) >= wanted.height) best = {f.num, f.denom};
    }
    return best;
}

// Everything a thumbnail's decode allocates: the reduced picture, the whole picture's
// coefficients when the layout needs them, the decoder's rows (a few per component across
// the width) and the thumbnail with its turned copy. Worked out for a square as large as the
// box's longer side, which covers the picture whichever way its orientation turns it.
std::size_t thumbnailDecodeBytes(const JpegLayout& layout, PixelSize box) {
    const int side = std::max(box.width, box.height);
    const PixelSize thumbnail = fitInside(layout.width, layout.height, side);
    const JpegScale scale = scaleFor(layout.width, layout.height, thumbnail);
    const tjscalingfactor factor{scale.num, scale.denom};
    const std::size_t reduced = static_cast<std::size_t>(TJSCALED(layout.width, factor)) *
                                static_cast<std::size_t>(TJSCALED(layout.height, factor)) * 4u;
    const std::size_t small = static_cast<std::size_t>(thumbnail.width) * static_cast<std::size_t>(thumbnail.height) * 4u * 2u;
    const std::size_t rows = static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.components) * 16u;
    constexpr std::size_t kDecoderState = 512u * 1024u;
    return reduced + small + rows + kDecoderState + (layout.wholeCoefficients() ? wholeCoefficientBytes(layout) : 0);
}

// Decodes at the reduced size that the decoder gives for width x height. A warning (a truncated
// file, say) counts as a failure, so a half-written picture is never shown as a whole one.
// The decoder gives no B, G, R from four inks, so those are decoded as inks and turned here.
std::optional<BgraImage> decodeAt(tjhandle handle, const std::string& bytes, const JpegHeader& header, int width,
                                  int height, int extraFlags) {
    BgraImage image = BgraImage::allocate(width, height);
    if (image.empty()) return std::nullopt;
    const bool cmyk = isCmyk(header);
    if (tjDecompress2(handle, reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<unsigned long>(bytes.size()), image.bytes.data(), width, image.stride, height,
                      cmyk ? TJPF_CMYK : TJPF_BGRA, TJFLAG_STOPONWARNING | extraFlags) != 0) {
        return std::nullopt;
    }
    if (cmyk) cmykToBgra(image, hasAdobeMarker(bytes));
    return image;
}

// Exif reading: a bounded walk over the APP1 segment's first directory.
struct ByteReader {
    const unsigned char* data;
    std::size_t size;
    bool bigEndian = false;

    bool has(std::size_t offset, std::size_t count) const { return offset <= size && count <= size - offset; }
    unsigned u16(std::size_t offset) const {
        return bigEndian ? (data[offset] << 8) | data[offset + 1] : data[offset] | (data[offset + 1] << 8);
    }
    std::uint32_t u32(std::size_t offset) const {
        return bigEndian ? (std::uint32_t(u16(offset)) << 16) | u16(offset + 2)
                         : std::uint32_t(u16(offset)) | (std::uint32_t(u16(offset + 2)) << 16);
    }
};

int orientationFromTiff(const unsigned char* tiff, std::size_t size) {
    ByteReader r{tiff, size};
    if (!r.has(0, 8)) return 1;
    if (tiff[0] == 'M' && tiff[1] == 'M') {
        r.bigEndian = true;
    } else if (!(tiff[0] == 'I' && tiff[1] == 'I')) {
        return 1;
    }
    std::size_t ifd = r.u32(4);
    if (!r.has(ifd, 2)) return 1;
    unsigned count = r.u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        std::size_t entry = ifd + 2 + std::size_t(i) * 12;
        if (!r.has(entry, 12)) return 1;
        if (r.u16(entry) == 0x0112) {
            unsigned value = r.u16(entry + 8);
            return (value >= 1 && value <= 8) ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

// The thumbnail of bytes that fits the box as shown (its orientation applied), whose decode
// may allocate at most allowed bytes: the caller holds that much of a budget. Bytes whose
// header asks for more are refused undecoded.
std::optional<BgraImage> thumbnailWithin(const std::string& bytes, PixelSize box, std::size_t allowed, JpegScale* chosen) {
    const std::optional<JpegLayout> layout = readLayout(bytes);
    if (!layout || box.width <= 0 || box.height <= 0 || thumbnailDecodeBytes(*layout, box) > allowed) return std::nullopt;
    tjhandle handle = threadDecompressor();
    const std::optional<JpegHeader> header = readHeader(handle, bytes);
    if (!header || header->width != layout->width || header->height != layout->height) return std::nullopt;
    const int orientation = jpegOrientation(bytes);
    // Orientations 5 to 8 turn the picture a quarter: the box is fitted as it will be shown.
    const bool turned = orientation >= 5;
    const PixelSize shown = fitInsideBox(turned ? header->height : header->width, turned ? header->width : header->height,
                                         box.width, box.height);
    const PixelSize wanted = turned ? PixelSize{shown.height, shown.width} : shown;
    const JpegScale scale = scaleFor(header->width, header->height, wanted);
    if (chosen) *chosen = scale;
    const tjscalingfactor factor{scale.num, scale.denom};
    BgraImage thumbnail;
    {
        std::optional<BgraImage> decoded =
            decodeAt(handle, bytes, *header, TJSCALED(header->width, factor), TJSCALED(header->height, factor), TJFLAG_FASTDCT);
        if (!decoded) return std::nullopt;
        thumbnail = (decoded->width == wanted.width && decoded->height == wanted.height)
                        ? std::move(*decoded)
                        : scaleToSize(*decoded, wanted.width, wanted.height);
    }
    if (thumbnail.empty()) return std::nullopt;
    if (orientation != 1) thumbnail = applyOrientation(thumbnail, orientation);
    return thumbnail;
}

}  // namespace

std::optional<std::string> encodeJpeg(const std::uint8_t* bgra, int width, int height, int stride,
                                      JpegSubsampling subsampling) {
    if (!bgra || width <= 0 || height <= 0 || stride < width * 4) return std::nullopt;
    tjhandle handle = threadCompressor();
    if (!handle) return std::nullopt;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    int sampling = subsampling == JpegSubsampling::Chroma444 ? TJSAMP_444 : TJSAMP_420;
    int rc = tjCompress2(handle, bgra, width, stride, height, TJPF_BGRA, &out, &outSize, sampling, 100, 0);
    std::unique_ptr<unsigned char, TjBufferDeleter> owned(out);
    if (rc != 0 || !out || outSize == 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out), outSize);
}

std::optional<BgraImage> decodeJpeg(const std::string& bytes) {
    tjhandle handle = threadDecompressor();
    auto header = readHeader(handle, bytes);
    if (!header) return std::nullopt;
    return decodeAt(handle, bytes, *header, header->width, header->height, 0);
}

JpegScale chooseJpegScale(int width, int height, int maxPixelSize) {
    return scaleFor(width, height, fitInside(width, height, maxPixelSize));
}

std::optional<BgraImage> jpegThumbnail(const std::string& bytes, int maxPixelSize, JpegScale* chosen,
                                       DecodeBudget& budget) {
    const std::optional<JpegLayout> layout = readLayout(bytes);
    if (!layout || maxPixelSize <= 0) return std::nullopt;
    const PixelSize box{maxPixelSize, maxPixelSize};
    const std::size_t cost = thumbnailDecodeBytes(*layout, box);
    const std::optional<DecodeBudget::Reservation> reservation = budget.reserve(cost);
    if (!reservation) return std::nullopt;
    return thumbnailWithin(bytes, box, cost, chosen);
}

std::optional<std::size_t> jpegThumbnailDecodeBytes(const std::string& bytes, int maxPixelSize) {
    const std::optional<JpegLayout> layout = readLayout(bytes);
    if (!layout || maxPixelSize <= 0) return std::nullopt;
    return thumbnailDecodeBytes(*layout, PixelSize{maxPixelSize, maxPixelSize});
}

std::optional<BgraImage> jpegThumbnailOfOpenFile(int fd, int maxWidth, int maxHeight, DecodeBudget& budget) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || maxWidth <= 0 || maxHeight <= 0) return std::nullopt;
    if (st.st_size <= 0 || static_cast<unsigned long long>(st.st_size) > kMaxJpegFileBytes) return std::nullopt;
    const auto fileBytes = static_cast<std::size_t>(st.st_size);
    const ReadAt readAt = [fd](std::size_t offset, std::size_t count, unsigned char* out) {
        while (count > 0) {
            const ssize_t n = ::pread(fd, out, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            out += n;
            offset += static_cast<std::size_t>(n);
            count -= static_cast<std::size_t>(n);
        }
        return true;
    };
    // Decided from the header alone, before anything large is read or allocated.
    const std::optional<JpegLayout> layout = readLayout(readAt);
    if (!layout) return std::nullopt;
    const PixelSize box{maxWidth, maxHeight};
    const std::size_t decodeCost = thumbnailDecodeBytes(*layout, box);
    const std::optional<DecodeBudget::Reservation> reservation = budget.reserve(fileBytes + decodeCost);
    if (!reservation) return std::nullopt;
    std::string bytes(fileBytes, '\0');
    unsigned char past = 0;
    // A file that changed size since it was measured is taken for one being written.
    if (!readAt(0, fileBytes, reinterpret_cast<unsigned char*>(bytes.data())) || readAt(fileBytes, 1, &past))
        return std::nullopt;
    return thumbnailWithin(bytes, box, decodeCost, nullptr);
}

std::optional<BgraImage> jpegThumbnailOfFile(const std::string& path, int maxPixelSize, DecodeBudget& budget) {
    // Without waiting: opening a named pipe for reading would otherwise wait for a writer.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file) return std::nullopt;
    return jpegThumbnailOfOpenFile(file.get(), maxPixelSize, maxPixelSize, budget);
}

int jpegOrientation(const std::string& bytes) {
    constexpr std::string_view kExif("Exif\0\0", 6);
    const auto exif = findSegment(bytes, 0xE1, kExif);
    return exif ? orientationFromTiff(exif->first + kExif.size(), exif->second - kExif.size()) : 1;
}

BgraImage applyOrientation(const BgraImage& image, int orientation) {
    if (image.empty() || orientation < 2 || orientation > 8) return image;
    const bool swaps = orientation >= 5;
    const int w = image.width, h = image.height;
    BgraImage out = BgraImage::allocate(swaps ? h : w, swaps ? w : h);
    for (int y = 0; y < out.height; ++y) {
        auto* dst = reinterpret_cast<std::uint32_t*>(out.row(y));
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;                      // mirrored
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;      // turned half
                case 4: sy = h - 1 - y; break;                      // mirrored upside down
                case 5: sx = y; sy = x; break;                      // transposed
                case 6: sx = y; sy = h - 1 - x; break;              // turned a quarter clockwise
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;      // transversed
                case 8: sx = w - 1 - y; sy = x; break;              // turned a quarter anticlockwise
            }
            std::memcpy(&dst[x], image.row(sy) + sx * 4, 4);
        }
    }
    return out;
}

}  // namespace platform
