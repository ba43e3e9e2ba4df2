// Thumbnails of files as a worker process makes them: the decoders run here, never in the
// application.
#pragma once

#include "platform/imaging/BgraImage.h"
#include "platform/thumbnails/WorkerProtocol.h"

#include <optional>
#include <string>

namespace platform::thumbnails {

struct Thumbnail {
    BgraImage image;  // packed rows, B, G, R, A; premultiplied when hasAlpha
    bool hasAlpha = false;
};

// The thumbnail of a regular file fitted inside maxWidth x maxHeight (aspect kept, never
// enlarged), or absent. A movie is read by the MP4 and QuickTime demuxer and gives its first
// picture. A picture is a JPEG (scaled in the decoder, its orientation applied) or anything
// Qt's image readers know by its content (alpha kept, its orientation applied). Opening never
// waits and only regular files are read.
std::optional<Thumbnail> makeThumbnail(const std::string& path, FileKind kind, int maxWidth, int maxHeight);

}  // namespace platform::thumbnails
