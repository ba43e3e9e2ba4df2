#include "platform/imaging/Jpeg.h"

#include "platform/foundation/Files.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include <turbojpeg.h>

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
    JpegScale best;
    PixelSize wanted = fitInside(width, height, maxPixelSize);
    if (wanted.width <= 0) return best;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num * best.denom >= best.num * f.denom) continue;  // not smaller than the best so far
        if (TJSCALED(width, f) >= wanted.width && TJSCALED(height, f) >= wanted.height) {
            best = {f.num, f.denom};
        }
    }
    return best;
}

std::optional<BgraImage> jpegThumbnail(const std::string& bytes, int maxPixelSize, JpegScale* chosen) {
    tjhandle handle = threadDecompressor();
    auto header = readHeader(handle, bytes);
    if (!header || maxPixelSize <= 0) return std::nullopt;
    JpegScale scale = chooseJpegScale(header->width, header->height, maxPixelSize);
    if (chosen) *chosen = scale;
    tjscalingfactor factor{scale.num, scale.denom};
    const int decodedWidth = TJSCALED(header->width, factor);
    const int decodedHeight = TJSCALED(header->height, factor);
    // The decoder's reduction stops at one eighth: a picture that would still be larger than
    // this after it is refused rather than decoded (a few hundred bytes can declare 60000 x 60000).
    if (static_cast<long long>(decodedWidth) * decodedHeight > kMaxThumbnailDecodePixels) return std::nullopt;
    auto decoded = decodeAt(handle, bytes, *header, decodedWidth, decodedHeight, TJFLAG_FASTDCT);
    if (!decoded) return std::nullopt;
    PixelSize wanted = fitInside(header->width, header->height, maxPixelSize);
    BgraImage thumbnail = (decoded->width == wanted.width && decoded->height == wanted.height)
                              ? std::move(*decoded)
                              : scaleToSize(*decoded, wanted.width, wanted.height);
    if (thumbnail.empty()) return std::nullopt;
    int orientation = jpegOrientation(bytes);
    if (orientation != 1) thumbnail = applyOrientation(thumbnail, orientation);
    return thumbnail;
}

std::optional<BgraImage> jpegThumbnailOfFile(const std::string& path, int maxPixelSize) {
    auto bytes = readWholeFile(path, kMaxJpegFileBytes);
    if (!bytes) return std::nullopt;
    return jpegThumbnail(*bytes, maxPixelSize);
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
