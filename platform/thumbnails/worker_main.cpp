// The thumbnail worker: makes one thumbnail at a time for the application that started it, in a
// process that can only read and whose memory is limited.
#include "platform/thumbnails/ThumbnailWorkerMain.h"

int main(int argc, char** argv) {
    return platform::thumbnails::runThumbnailWorker(argc, argv, platform::thumbnails::makeThumbnail);
}
