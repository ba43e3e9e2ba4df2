// The thumbnail column over a folder of 10,000 photos (1920 x 1080 JPEGs): listing it newest
// first, making the first screen of thumbnails, and what the cache holds; plus the JPEG work
// beneath it (encoding a frame at 4:4:4 and 4:2:0, one scaled decode).
//
// First it prints the column's figures over folders of 1,000 to 100,000 photos: the cost of one
// paint of a screen whose thumbnails are made (paint_<count>_ms and paint_100000_over_1000),
// of showing the folder (updateFiles_<count>_ms beside the listing alone), the memory held
// while the whole of a 20,000-photo folder is scrolled through (rss_*), and what stays once the
// column has left it for a folder of 8 photos (rss_after_leaving_over_before_mb, goal 10).
// Then the peak memory while a folder of 1,000 photos and hostile pictures is scrolled through
// (hostile_peak_over_baseline_mb, goal: the thumbnail cache's bound plus 64 MB). With
// --column-only it stops there.
#include "browser/FileBrowserView.h"

#include "bench/support/Median.h"
#include "platform/foundation/System.h"
#include "platform/imaging/DecodeBudget.h"
#include "platform/imaging/Jpeg.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/ScratchFiles.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cerrno>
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

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The thumbnail column of a folder in a scroll area of the given height, shown, as the window
// holds it.
FileBrowserView* showColumn(QScrollArea& area, int height, const std::string& folder) {
    area.resize(320, height);
    auto* view = new FileBrowserView;
    area.setWidget(view);
    view->resize(300, 0);
    view->awakeFromNib();
    view->updateFiles(folder);
    area.show();
    return view;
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
        FileBrowserView* view = showColumn(area, 600, path);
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

double residentMegabytes() { return testsupport::megabytes(testsupport::residentBytes()); }

// A folder of count photos, newest first by modification time. The newest `real` are small
// camera-like JPEGs whose thumbnails can be made; the rest are empty files, which the listing
// and the paint never read.
struct ColumnFolder {
    testsupport::ScratchFolder scratch{"lumetra-bench-column"};
    std::string path = scratch.str();

    ColumnFolder(int count, int real) {
        std::vector<std::uint8_t> bgra(320 * 240 * 4);
        std::mt19937 noise(3);
        for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<std::uint8_t>(96 + noise() % 64);
        const std::string jpeg = *platform::encodeJpeg(bgra.data(), 320, 240, 320 * 4);
        const time_t base = 1700000000;
        for (int i = 0; i < count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/2024-01-01 %06d.jpg", i);
            const std::string file = path + name;
            std::ofstream out(file, std::ios::binary);
            if (i < real) out << jpeg;
            out.close();
            testsupport::setModificationTime(file, base - i);
        }
    }
};

// Waits until the thumbnails the view asked for have arrived.
void settle(FileBrowserView& view) {
    while (view.hasPendingThumbnails()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
}

// Scrolls the area through the view to its end, a screen at a time, each screen painted with
// its thumbnails; afterEachScreen runs once each has arrived.
void scrollThrough(QScrollArea& area, FileBrowserView& view, const std::function<void()>& afterEachScreen = {}) {
    QScrollBar* bar = area.verticalScrollBar();
    for (int y = 0; y <= bar->maximum(); y += area.viewport()->height()) {
        bar->setValue(y);
        QCoreApplication::processEvents();
        settle(view);
        QCoreApplication::processEvents();
        if (afterEachScreen) afterEachScreen();
    }
}

// The median cost of one paint of the first screen (eight bands) once its thumbnails are made.
double paintMilliseconds(const std::string& path) {
    QWidget host;
    host.resize(300, 900);
    FileBrowserView view(&host);
    view.resize(300, 0);
    view.awakeFromNib();
    view.updateFiles(path);
    QImage canvas(300, kFirstScreen * FileBrowserView::kItemStep, QImage::Format_RGB32);
    const QRect screen(0, 0, 300, kFirstScreen * FileBrowserView::kItemStep);
    {
        QPainter painter(&canvas);
        view.drawRect(painter, screen);
    }
    settle(view);
    std::vector<double> times;
    for (int i = 0; i < 301; ++i) {
        QPainter painter(&canvas);
        const auto start = std::chrono::steady_clock::now();
        view.drawRect(painter, screen);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return benchsupport::median(std::move(times));
}

double medianMilliseconds(int runs, const std::function<void()>& work);

void columnFigures() {
    double paint1000 = 0, paint100000 = 0;
    for (const int count : {1000, 10000, 100000}) {
        ColumnFolder photos(count, 16);
        const double paint = paintMilliseconds(photos.path);
        if (count == 1000) paint1000 = paint;
        if (count == 100000) paint100000 = paint;
        // A new view shows the folder, as after a click in the tree; made beforehand.
        QWidget host;
        std::vector<double> updates;
        for (int run = 0; run < 5; ++run) {
            FileBrowserView view(&host);
            view.awakeFromNib();
            const auto start = std::chrono::steady_clock::now();
            view.updateFiles(photos.path);
            updates.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        const double update = benchsupport::median(std::move(updates));
        const double listing = medianMilliseconds(5, [&] { benchmark::DoNotOptimize(FileBrowserView::getFileList(photos.path)); });
        std::printf("paint_%d_ms=%.4f updateFiles_%d_ms=%.2f listing_%d_ms=%.2f\n", count, paint, count, update, count,
                    listing);
        std::fflush(stdout);
    }
    std::printf("paint_100000_over_1000=%.2f\n", paint100000 / paint1000);
    std::fflush(stdout);
}

// The whole of a 20,000-photo folder scrolled through, a screen at a time, every thumbnail
// made: the resident memory before (its first screen shown) and at its highest. Then the
// column shows a folder of 8 photos, painted with its thumbnails, and what the big folder took
// should have been given back.
void leavingFigures() {
    constexpr int kScrolled = 20000;
    ColumnFolder photos(kScrolled, kScrolled);
    ColumnFolder few(8, 8);
    QScrollArea area;
    FileBrowserView* view = showColumn(area, 1100, photos.path);
    QCoreApplication::processEvents();
    settle(*view);
    const double before = residentMegabytes();
    double peak = before;
    std::size_t peakCache = 0;
    scrollThrough(area, *view, [&] {
        peak = std::max(peak, residentMegabytes());
        peakCache = std::max(peakCache, view->thumbnailCacheBytes());
    });
    std::printf("rss_before_scroll_mb=%.1f rss_peak_scroll_%d_mb=%.1f rss_growth_scroll_mb=%.1f "
                "thumbnail_cache_peak_mb=%.1f\n",
                before, kScrolled, peak, peak - before, testsupport::megabytes(peakCache));

    view->updateFiles(few.path);
    QCoreApplication::processEvents();
    settle(*view);
    QCoreApplication::processEvents();
    const double after = residentMegabytes();
    std::printf("rss_after_leaving_mb=%.1f thumbnail_cache_after_leaving_mb=%.2f rss_after_leaving_over_before_mb=%.1f\n",
                after, testsupport::megabytes(view->thumbnailCacheBytes()), after - before);
    std::fflush(stdout);
}

// A 16-bit RGBA PNG of flat colour: a few hundred kilobytes that decode to 8 bytes a pixel.
std::string deepPng(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA64);
    image.fill(QColor(40, 90, 160, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The peak resident memory, over what it was just before, while the column shows a folder of
// 1,000 photos and the given extra pictures (eight of each, the newest, so that the thumbnail
// threads meet them together) and is scrolled through to its end, every thumbnail tried.
double peakOverBaselineMegabytes(const std::vector<std::pair<std::string, std::string>>& extras) {
    ColumnFolder photos(1000, 1000);
    const time_t newest = 1800000000;
    int n = 0;
    for (const auto& [extension, bytes] : extras) {
        for (int copy = 0; copy < 8; ++copy, ++n) {
            const std::string file = photos.path + "/extra" + std::to_string(n) + extension;
            std::ofstream(file, std::ios::binary) << bytes;
            testsupport::setModificationTime(file, newest - n);
        }
    }
    testsupport::resetResidentPeak();
    const std::size_t baseline = testsupport::residentBytes();
    QScrollArea area;
    FileBrowserView* view = showColumn(area, 1100, photos.path);
    QCoreApplication::processEvents();
    settle(*view);
    scrollThrough(area, *view);
    const std::size_t peak = testsupport::residentPeakBytes();
    return testsupport::megabytes(peak > baseline ? peak - baseline : 0);
}

// One figure of peak memory, measured in a process of its own: "photos" (the 1,000 photos
// alone), "near" (with pictures whose decode takes nearly the whole budget, which the bound on
// the sum over the threads holds) and "hostile" (a progressive grey JPEG that declares
// 20000 x 20000, 0.8 MB with every coefficient there, and a 16-bit RGBA PNG of 4096 x 4096).
void peakFigure(const std::string& which) {
    std::vector<std::pair<std::string, std::string>> extras;
    if (which == "near") {
        extras = {{".jpg", testsupport::flatHandMadeJpeg(4800, 4800, 1, testsupport::JpegScans::Progressive)}};
    } else if (which == "hostile") {
        extras = {{".jpg", testsupport::flatHandMadeJpeg(20000, 20000, 1, testsupport::JpegScans::Progressive)},
                  {".png", deepPng(4096, 4096)}};
    }
    const double peak = peakOverBaselineMegabytes(extras);
    std::printf("%s_peak_over_baseline_mb=%.1f\n", which == "photos" ? "photos" : which == "near" ? "near_bound" : "hostile",
                peak);
    std::fflush(stdout);
}

// Runs this program again with the arguments and waits for it: each memory figure starts from
// a process that has done nothing else.
void runFigure(const char* self, const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(self)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", self);
        return;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

void memoryFigures(const char* self) {
    runFigure(self, {"--figure", "leaving"});
    for (const char* which : {"photos", "near", "hostile"}) runFigure(self, {"--figure", which});
    const double cacheBound = testsupport::megabytes(FileBrowserView::kDefaultThumbnailCacheBytes);
    std::printf("thumbnail_cache_bound_mb=%.1f thumbnail_decode_budget_mb=%.1f hostile_goal_mb=%.1f\n", cacheBound,
                testsupport::megabytes(platform::kThumbnailDecodeBudgetBytes), cacheBound + 64);
    std::fflush(stdout);
}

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
    if (argc > 2 && std::string(argv[1]) == "--figure") {
        if (std::string(argv[2]) == "leaving") {
            leavingFigures();
        } else {
            peakFigure(argv[2]);
        }
        return 0;
    }
    columnFigures();
    memoryFigures(argv[0]);
    if (argc > 1 && std::string(argv[1]) == "--column-only") return 0;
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
