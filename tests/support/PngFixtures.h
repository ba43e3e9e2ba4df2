// PNG fixtures made in code, for the thumbnail column's tests and benchmark: pictures that are
// small on disk and large once read.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <array>
#include <cstdint>
#include <string>

namespace testsupport {

// The picture as a PNG.
inline std::string pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A 16-bit RGBA PNG of flat colour: a few hundred kilobytes that decode to 8 bytes a pixel.
inline std::string deepPng(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA64);
    image.fill(QColor(40, 90, 160, 200));
    return pngOf(image);
}

// A two-colour picture: a few kilobytes on disk, a byte a pixel or more once decoded.
inline std::string monoPng(int width, int height) {
    QImage image(width, height, QImage::Format_Mono);
    image.fill(0);
    return pngOf(image);
}

// A small grey PNG that carries `chunks` uncompressed text chunks of `chunkBytes` bytes each
// before its end: metadata that a reader keeps with the picture.
inline std::string textChunkPng(int width, int height, int chunks, std::size_t chunkBytes) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(90, 90, 90));
    std::string png = pngOf(image);
    if (png.size() < 12) return {};
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    const auto crc = [&](const std::string& bytes) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
        return c ^ 0xFFFFFFFFu;
    };
    const auto be32 = [](std::uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                           static_cast<char>(value)};
    };
    std::string texts;
    for (int i = 0; i < chunks; ++i) {
        std::string body = "Comment" + std::to_string(i);
        body.push_back('\0');
        body.append(chunkBytes > body.size() ? chunkBytes - body.size() : 0, static_cast<char>('a' + i % 26));
        const std::string typed = "tEXt" + body;
        texts += be32(static_cast<std::uint32_t>(body.size())) + typed + be32(crc(typed));
    }
    // Before the last chunk (IEND, 12 bytes).
    png.insert(png.size() - 12, texts);
    return png;
}

}  // namespace testsupport
