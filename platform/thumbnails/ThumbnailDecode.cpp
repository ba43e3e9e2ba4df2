#include "platform/thumbnails/ThumbnailDecode.h"

#include "platform/foundation/Files.h"
#include "platform/imaging/Jpeg.h"
#include "platform/imaging/MovieFrame.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::thumbnails {

namespace {

// The picture's pixels as a thumbnail, from a 32-bit QImage (RGB32 or premultiplied ARGB32,
// which hold B, G, R, A in memory).
Thumbnail fromQImage(const QImage& image) {
    Thumbnail out;
    out.hasAlpha = image.format() == QImage::Format_ARGB32_Premultiplied;
    out.image = BgraImage::allocate(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(out.image.row(y), image.constScanLine(y), static_cast<std::size_t>(image.width()) * 4);
    }
    if (!out.hasAlpha) {
        for (std::size_t i = 3; i < out.image.bytes.size(); i += 4) out.image.bytes[i] = 0xFF;
    }
    return out;
}

// Formats the scaler takes as they are: no widened copy of the whole picture is made.
bool reducedAsItIs(QImage::Format format) {
    switch (format) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGBX64:
        case QImage::Format_RGBA64_Premultiplied:
            return true;
        default:
            return false;
    }
}

// A picture that is not a JPEG (a PNG, say), read through Qt from the open file, reduced with
// its alpha kept (partial transparency included, a palette picture's too) and its own
// orientation applied.
std::optional<Thumbnail> qtPictureThumbnail(int fd, int maxWidth, int maxHeight) {
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return std::nullopt;
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    // Straight alpha is premultiplied in place, so that scaling blends colours by their cover.
    if (image.format() == QImage::Format_ARGB32) image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (image.format() == QImage::Format_RGBA64) image.convertTo(QImage::Format_RGBA64_Premultiplied);
    if (!reducedAsItIs(image.format()))
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    const QSize box(maxWidth, maxHeight);
    if (image.width() > box.width() || image.height() > box.height()) {
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull()) return std::nullopt;
    return fromQImage(image);
}

std::optional<Thumbnail> movieThumbnailInBox(const std::string& path, int maxWidth, int maxHeight) {
    std::optional<BgraImage> frame = platform::movieThumbnail(path, std::max(maxWidth, maxHeight));
    if (!frame) return std::nullopt;
    const PixelSize fitted = fitInsideBox(frame->width, frame->height, maxWidth, maxHeight);
    if (fitted.width != frame->width || fitted.height != frame->height) {
        *frame = scaleToSize(*frame, fitted.width, fitted.height);
        if (frame->empty()) return std::nullopt;
    }
    return Thumbnail{std::move(*frame), false};
}

}  // namespace

std::optional<Thumbnail> makeThumbnail(const std::string& path, FileKind kind, int maxWidth, int maxHeight) {
    if (path.empty() || maxWidth <= 0 || maxHeight <= 0) return std::nullopt;
    if (kind == FileKind::Movie) return movieThumbnailInBox(path, maxWidth, maxHeight);
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    unsigned char magic[2] = {};
    if (::pread(file.get(), magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic)) return std::nullopt;
    if (magic[0] == 0xFF && magic[1] == 0xD8) {
        std::optional<BgraImage> thumbnail = jpegThumbnailOfOpenFile(file.get(), maxWidth, maxHeight);
        if (!thumbnail || thumbnail->empty()) return std::nullopt;
        return Thumbnail{std::move(*thumbnail), false};
    }
    return qtPictureThumbnail(file.get(), maxWidth, maxHeight);
}

}  // namespace platform::thumbnails
