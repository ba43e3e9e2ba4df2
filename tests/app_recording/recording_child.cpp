// A program that the recording tests run as a child process and then signal or kill:
//   recording_child record <movie path> <pictures>
//       records that many pictures with the movie writer into its temporary file in $TMPDIR,
//       prints "recorded <temporary path>" once they are on disk, and waits to be killed.
//   recording_child signals <seconds>
//       handles the termination signals the way the application does; the first one prints
//       "stopping", takes the given seconds to finish, prints "stopped" and exits with 0.
//       Prints "ready" once the event loop runs.
#include "app/ExitSignals.h"
#include "movie/MovieCapturer.h"
#include "platform/foundation/System.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

int record(const std::string& path, int pictures) {
    constexpr int kWidth = 160, kHeight = 120;
    // Read by the writer's worker as well, for its flushes to the disk.
    std::atomic<double> now{1.7e6};
    platform::setMonotonicClock([&now] { return now.load(); });
    std::vector<std::uint8_t> bytes(std::size_t(kWidth) * kHeight * 4);
    MovieCapturer writer(kWidth, kHeight);
    writer.setFilePath(path);
    writer.startRecording();
    for (int i = 0; i < pictures; ++i) {
        // A bar that moves from picture to picture.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* p = bytes.data() + (std::size_t(y) * kWidth + x) * 4;
                const bool bar = (x + i * 4) % kWidth < 20;
                p[0] = bar ? 255 : 40, p[1] = std::uint8_t(y * 2), p[2] = std::uint8_t(x), p[3] = 255;
            }
        writer.addImageToMovie(MovieImage{bytes.data(), kWidth, kHeight, kWidth * 4, bytes.size(), MoviePixelOrder::BGRA});
        while (writer.queuedFrameCount() > 0) std::this_thread::yield();
        now = now + 1000.0 / 30;
    }
    std::printf("recorded %s\n", writer.temporaryPath().c_str());
    std::fflush(stdout);
    for (;;) ::pause();
}

int handleSignals(int argc, char** argv, int seconds) {
    QCoreApplication application(argc, argv);
    ExitSignals exitSignals([seconds](int) {
        std::printf("stopping\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::printf("stopped\n");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    if (!exitSignals.isInstalled()) return 2;
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "record") == 0) return record(argv[2], std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "signals") == 0) return handleSignals(argc, argv, std::atoi(argv[2]));
    std::fprintf(stderr, "usage: %s record <movie path> <pictures> | signals <seconds>\n", argv[0]);
    return 2;
}
