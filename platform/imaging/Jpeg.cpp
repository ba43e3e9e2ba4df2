#include "platform/imaging/Jpeg.h"

#include "platform/foundation/Files.h"
#include "platform/imaging/JpegSegments.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include <csetjmp>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <jpeglib.h>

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
    jpeg::MemoryBytes in(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::optional<std::pair<const unsigned char*, std::size_t>> found;
    jpeg::walkSegments(in, [&](int marker, std::size_t length, const jpeg::MemoryBytes& body) {
        if (marker == 0xDA) return false;  // the picture data starts
        if (static_cast<unsigned>(marker) != wanted || length < tag.size() ||
            std::memcmp(body.here(), tag.data(), tag.size()) != 0)
            return true;
        found = std::make_pair(body.here(), length);
        return false;
    });
    return found;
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

// libjpeg reports an error or a warning by calling these: both end the decode, so that a
// damaged or truncated picture is never shown as a whole one.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void failOnError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1); }

void failOnWarning(j_common_ptr info, int level) {
    if (level < 0) std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

// Whether the scans read so far hold every component's DC coefficients, all but at most their
// lowest bit (a refinement scan that encoders send late brings that bit: without it a pixel of
// the picture reduced to an eighth is off by at most a DC quantization step over eight, about
// a level or less).
bool dcIsThere(const jpeg_decompress_struct& info) {
    for (int c = 0; c < info.num_components; ++c) {
        const int missingBits = info.coef_bits[c][0];
        if (missingBits < 0 || missingBits > 1) return false;
    }
    return true;
}

struct DecodedJpeg {
    PixelSize wanted;  // the thumbnail's size before it is turned
    JpegScale scale;
    bool cmyk = false;
    bool adobe = false;
};

// Decodes the picture reduced as a thumbnail that fits the box needs (turned a quarter when
// turned) into out (allocated here at the reduced size) as B, G, R, A, or as four inks for a
// CMYK or YCCK picture. A picture reduced to an eighth keeps one
// value a block, made of its DC coefficient alone: of a progressive picture only the scans that
// bring every component's DC are read (dcIsThere), since the others (the AC coefficients, most
// of the file and of the decoder's work) do not enter the result. Any other picture is read to
// its end. No C++ object lives across the jumps of the error handlers.
bool decodeReduced(const std::string& bytes, PixelSize box, bool turned, BgraImage& out, DecodedJpeg& found) {
    jpeg_decompress_struct info {};
    JpegFailure failure {};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = failOnError;
    failure.manager.emit_message = failOnWarning;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    const int width = static_cast<int>(info.image_width);
    const int height = static_cast<int>(info.image_height);
    const PixelSize shown = fitInsideBox(turned ? height : width, turned ? width : height, box.width, box.height);
    found.wanted = turned ? PixelSize{shown.height, shown.width} : shown;
    const JpegScale scale = scaleFor(width, height, found.wanted);
    found.scale = scale;
    found.cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    found.adobe = info.saw_Adobe_marker;
    info.out_color_space = found.cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    info.scale_num = static_cast<unsigned>(scale.num);
    info.scale_denom = static_cast<unsigned>(scale.denom);
    info.dct_method = JDCT_IFAST;
    const bool dcOnly = info.progressive_mode && scale.num * 8 == scale.denom;
    info.buffered_image = dcOnly ? TRUE : FALSE;
    jpeg_start_decompress(&info);
    out = BgraImage::allocate(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
    if (out.empty() || info.output_components != 4) failOnError(reinterpret_cast<j_common_ptr>(&info));
    if (dcOnly) {
        for (;;) {
            const int read = jpeg_consume_input(&info);
            if (read == JPEG_REACHED_EOI || read == JPEG_SUSPENDED) break;
            if (read == JPEG_SCAN_COMPLETED && dcIsThere(info)) break;
        }
        jpeg_start_output(&info, info.input_scan_number);
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.row(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    // The rest of a picture read whole is checked to its end; what follows the scans a
    // reduced progressive picture used is not read at all.
    if (!dcOnly) jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The thumbnail of bytes that fits the box as shown (its orientation applied).
std::optional<BgraImage> thumbnailOf(const std::string& bytes, PixelSize box, JpegScale* chosen) {
    if (box.width <= 0 || box.height <= 0) return std::nullopt;
    const int orientation = jpegOrientation(bytes);
    // Orientations 5 to 8 turn the picture a quarter: the box is fitted as it will be shown.
    BgraImage thumbnail;
    {
        BgraImage decoded;
        DecodedJpeg found;
        if (!decodeReduced(bytes, box, orientation >= 5, decoded, found)) return std::nullopt;
        if (chosen) *chosen = found.scale;
        if (found.cmyk) cmykToBgra(decoded, found.adobe);
        thumbnail = (decoded.width == found.wanted.width && decoded.height == found.wanted.height)
                        ? std::move(decoded)
                        : scaleToSize(decoded, found.wanted.width, found.wanted.height);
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

std::optional<BgraImage> jpegThumbnail(const std::string& bytes, int maxPixelSize, JpegScale* chosen) {
    if (maxPixelSize <= 0) return std::nullopt;
    return thumbnailOf(bytes, PixelSize{maxPixelSize, maxPixelSize}, chosen);
}

std::optional<BgraImage> jpegThumbnailOfOpenFile(int fd, int maxWidth, int maxHeight) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || maxWidth <= 0 || maxHeight <= 0) return std::nullopt;
    // Read to its end as it is now: a file still being written is a truncated picture, which
    // the decoder refuses.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
    char buffer[64 * 1024];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return thumbnailOf(bytes, PixelSize{maxWidth, maxHeight}, nullptr);
}

std::optional<BgraImage> jpegThumbnailOfFile(const std::string& path, int maxPixelSize) {
    // Without waiting: opening a named pipe for reading would otherwise wait for a writer.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file) return std::nullopt;
    return jpegThumbnailOfOpenFile(file.get(), maxPixelSize, maxPixelSize);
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
