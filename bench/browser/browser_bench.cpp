// The thumbnail column over a folder of 10,000 photos (1920 x 1080 JPEGs): listing it newest
// first, making the first screen of thumbnails, and what the cache holds; plus the JPEG work
// beneath it (encoding a frame at 4:4:4 and 4:2:0, one scaled decode).
#include "browser/FileBrowserView.h"

#include "bench/support/Median.h"
#include "platform/foundation/System.h"
#include "platform/imaging/Jpeg.h"
#include "tests/support/ScratchFiles.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPhotoCount = 10000;
constexpr int kFirstScreen = 8;
constexpr int kCameraLikePhotos = 64;

// A camera-like frame: soft gradients with a little sensor noise.
std::vector<std::uint8_t> cameraFrame() {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::mt19937 noise(7);
    std::uniform_int_distribution<int> grain(-3, 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * kWidth + x) * 4];
            p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / kWidth + grain(noise), 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / kHeight + grain(noise), 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp((x + y) * 255 / (kWidth + kHeight) + grain(noise), 0, 255));
            p[3] = 255;
        }
    }
    return bgra;
}

struct PhotoFolder {
    testsupport::ScratchFolder scratch{"lumetra-bench-photos"};
    std::string path = scratch.str();
    std::size_t photoBytes = 0;
    std::size_t flatBytes = 0;

    PhotoFolder() {
        // The newest photos, which the first screen shows, are camera-like; the rest are the
        // same size but flat, which keeps the folder near 400 MB instead of 25 GB. The listing
        // reads no content.
        const auto frame = cameraFrame();
        const std::string jpeg = *platform::encodeJpeg(frame.data(), kWidth, kHeight, kWidth * 4);
        const std::vector<std::uint8_t> grey(static_cast<std::size_t>(kWidth) * kHeight * 4, 0x80);
        const std::string flat = *platform::encodeJpeg(grey.data(), kWidth, kHeight, kWidth * 4);
        photoBytes = jpeg.size();
        flatBytes = flat.size();
        const time_t base = 1700000000;
        for (int i = 0; i < kPhotoCount; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/2024-01-01 %05d.jpg", i);
            const std::string file = path + name;
            std::ofstream(file, std::ios::binary) << (i < kCameraLikePhotos ? jpeg : flat);
            // Names and times in opposite orders, so the sort has work to do.
            testsupport::setModificationTime(file, base - i);
        }
    }
};

PhotoFolder& folder() {
    static PhotoFolder photos;
    return photos;
}

std::vector<std::uint8_t>& frame() {
    static std::vector<std::uint8_t> bytes = cameraFrame();
    return bytes;
}

void BM_ListNewestFirst(benchmark::State& state) {
    const std::string& path = folder().path;
    for (auto _ : state) {
        auto names = FileBrowserView::getFileList(path);
        benchmark::DoNotOptimize(names.data());
    }
    state.counters["files"] = kPhotoCount;
}
BENCHMARK(BM_ListNewestFirst)->Unit(benchmark::kMillisecond);

void BM_LsMinusT(benchmark::State& state) {
    const std::string command = "ls -t '" + folder().path + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("ls failed");
    }
}
BENCHMARK(BM_LsMinusT)->Unit(benchmark::kMillisecond);

// A new view on the folder: rebuild the list, draw the first screen (8 bands), let its
// thumbnails arrive from the worker threads and draw it again with them. This is what the user
// waits for after choosing the folder.
void BM_FirstScreen(benchmark::State& state) {
    const std::string& path = folder().path;
    QWidget host;
    host.resize(300, 900);
    QImage canvas(300, kFirstScreen * FileBrowserView::kItemStep, QImage::Format_RGB32);
    std::size_t cacheBytes = 0;
    std::optional<FileBrowserView> view;
    for (auto _ : state) {
        // Made at start-up in the application: not part of the wait.
        state.PauseTiming();
        view.reset();
        view.emplace(&host);
        view->resize(300, 0);
        view->awakeFromNib();
        state.ResumeTiming();

        view->updateFiles(path);
        const QRect firstScreen(0, 0, 300, kFirstScreen * FileBrowserView::kItemStep);
        QPainter painter(&canvas);
        view->drawRect(painter, firstScreen);
        while (view->hasPendingThumbnails()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
        }
        view->drawRect(painter, firstScreen);
        painter.end();
        cacheBytes = view->thumbnailCacheBytes();
    }
    state.counters["cache_bytes"] = static_cast<double>(cacheBytes);
    state.counters["cache_bytes_per_thumbnail"] = static_cast<double>(cacheBytes) / kFirstScreen;
}
BENCHMARK(BM_FirstScreen)->Unit(benchmark::kMillisecond)->Iterations(10);

// A folder of hostile files beside a few photos: JPEGs of a few hundred bytes that declare
// 60000 x 60000, PNGs of a few kilobytes that decode to 250 MB, and named pipes called like
// movies. The column is shown and scrolled ten times; the figure is the main thread's CPU time
// for the ten scrolls, once every thumbnail has been tried.
void BM_ScrollOverHostileFiles(benchmark::State& state) {
    testsupport::ScratchFolder scratch{"lumetra-bench-hostile"};
    const std::string path = scratch.str();
    std::vector<std::uint8_t> grey(16 * 16 * 4, 0x80);
    std::string hostile = *platform::encodeJpeg(grey.data(), 16, 16, 64);
    for (std::size_t pos = 2; pos + 9 < hostile.size(); ++pos) {
        if (static_cast<unsigned char>(hostile[pos]) == 0xFF && static_cast<unsigned char>(hostile[pos + 1]) == 0xC0) {
            for (std::size_t at : {pos + 5, pos + 7}) {
                hostile[at] = static_cast<char>(60000 >> 8);
                hostile[at + 1] = static_cast<char>(60000 & 0xFF);
            }
            break;
        }
    }
    QImage bombImage(7900, 7900, QImage::Format_Mono);
    bombImage.fill(0);
    QByteArray bomb;
    QBuffer buffer(&bomb);
    buffer.open(QIODevice::WriteOnly);
    bombImage.save(&buffer, "PNG");
    const std::string photo = *platform::encodeJpeg(frame().data(), kWidth, kHeight, kWidth * 4);
    for (int i = 0; i < 8; ++i) {
        std::ofstream(path + "/hostile" + std::to_string(i) + ".jpg", std::ios::binary) << hostile;
        std::ofstream(path + "/bomb" + std::to_string(i) + ".png", std::ios::binary) << bomb.toStdString();
        std::ofstream(path + "/photo" + std::to_string(i) + ".jpg", std::ios::binary) << photo;
        ::mkfifo((path + "/pipe" + std::to_string(i) + ".mov").c_str(), 0600);
    }
    for (auto _ : state) {
        QScrollArea area;
        area.resize(320, 600);
        auto* view = new FileBrowserView;
        area.setWidget(view);
        view->resize(300, 0);
        view->awakeFromNib();
        view->updateFiles(path);
        area.show();
        // Every band drawn once, and every thumbnail tried.
        for (int y = 0; y <= area.verticalScrollBar()->maximum(); y += 300) {
            area.verticalScrollBar()->setValue(y);
            QCoreApplication::processEvents();
            while (view->hasPendingThumbnails()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        const std::uint64_t before = platform::threadCpuNanoseconds();
        for (int i = 0; i < 10; ++i) {
            area.verticalScrollBar()->setValue((i % 2) ? area.verticalScrollBar()->maximum() : 0);
            QCoreApplication::processEvents();
        }
        state.counters["main_thread_cpu_ms_10_scrolls"] =
            static_cast<double>(platform::threadCpuNanoseconds() - before) / 1e6;
    }
}
BENCHMARK(BM_ScrollOverHostileFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EncodeFrame(benchmark::State& state) {
    const auto subsampling = state.range(0) == 444 ? platform::JpegSubsampling::Chroma444 : platform::JpegSubsampling::Chroma420;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto jpeg = platform::encodeJpeg(frame().data(), kWidth, kHeight, kWidth * 4, subsampling);
        bytes = jpeg->size();
        benchmark::DoNotOptimize(jpeg->data());
    }
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeFrame)->Arg(444)->Arg(420)->Unit(benchmark::kMillisecond);

void BM_JpegThumbnail(benchmark::State& state) {
    const std::string jpeg = *platform::encodeJpeg(frame().data(), kWidth, kHeight, kWidth * 4);
    for (auto _ : state) {
        auto thumbnail = platform::jpegThumbnail(jpeg, FileBrowserView::kThumbnailPixels);
        benchmark::DoNotOptimize(thumbnail->bytes.data());
    }
}
BENCHMARK(BM_JpegThumbnail)->Unit(benchmark::kMillisecond);

double medianMilliseconds(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return benchsupport::median(std::move(times));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    // The listing beside the system's own "ls -t" of the same folder, as a ratio of medians.
    const std::string path = folder().path;
    const std::string command = "ls -t '" + path + "' > /dev/null";
    const double ours = medianMilliseconds(9, [&] { benchmark::DoNotOptimize(FileBrowserView::getFileList(path)); });
    const double ls = medianMilliseconds(9, [&] {
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ls -t failed\n");
    });
    std::printf("photos: %d newest of %zu bytes, %d of %zu bytes\n", kCameraLikePhotos, folder().photoBytes,
                kPhotoCount - kCameraLikePhotos, folder().flatBytes);
    std::printf("listing %d photos newest first: %.2f ms; ls -t: %.2f ms; ratio %.2f\n", kPhotoCount, ours, ls,
                ours / ls);
    benchmark::Shutdown();
    return 0;
}
