// The body of a thumbnail worker process: it reads requests from the socket the application
// gave it, makes each thumbnail with the decoder it is given, and replies with the pixels.
#pragma once

#include "platform/thumbnails/ThumbnailDecode.h"

#include <functional>
#include <optional>
#include <string>

namespace platform::thumbnails {

using Decoder = std::function<std::optional<Thumbnail>(const std::string& path, FileKind kind, int maxWidth, int maxHeight)>;

// The worker's main. Its arguments, as ThumbnailWorkerProcess passes them: the application's
// process ID and the memory limit in bytes. Before the first request it ends with its parent
// (and checks that the parent is still the one that started it), drops every descriptor but the
// channel, limits its memory, forbids core dumps and enters the read-only sandbox; when any of
// that fails it ends at once with status 2. Then it says it is ready, and answers requests
// until the application closes the channel (status 0); a malformed request ends it (status 3).
int runThumbnailWorker(int argc, char** argv, const Decoder& decode);

}  // namespace platform::thumbnails
