// The thumbnail column: listing a folder newest first, painting a screen, what the column holds
// and gives back, and the worker processes that make its thumbnails; plus the JPEG work beneath
// it (encoding a frame at 4:4:4 and 4:2:0, one scaled decode).
//
// First it prints the column's figures over folders of 1,000 to 100,000 photos: the cost of one
// paint of a screen whose thumbnails are made (paint_<count>_ms and paint_100000_over_1000),
// of showing the folder (updateFiles_<count>_ms beside the listing alone), the memory held
// while the whole of a 20,000-photo folder is scrolled through (rss_*), and what stays once the
// column has left it for a folder of 8 photos (rss_after_leaving_over_before_mb, goal 10).
// Then three folders, each shown in a window of its own, scrolled through a screen at a time
// until every band is done (a thumbnail or blank), each in a process of its own:
//   hostile_*   1,000 photos and eight copies of each hostile file (pictures and movies that
//               decode to gigabytes, a JPEG that takes the decoder minutes, text chunks by the
//               hundred, named pipes): app_peak_over_baseline_mb (goal: the cache bound + 64),
//               workers_peak_mb (goal: the worker count times the memory limit),
//               seconds_to_last_band (goal 10), blank_bands;
//   large_*     ordinary large files (24 and 50 MP progressive JPEGs, a 24 MP baseline one, a
//               16-bit PNG of 24 MP, a 4K movie): every one gets its thumbnail;
//   photos_*    1,000 camera photos (1920 x 1080): column_seconds beside bare_loop_seconds, the
//               same thumbnails made by the scaled decode and scale alone on as many threads as
//               there are workers (goal: column_over_bare_loop at most 1.5).
// With --column-only it stops there; otherwise Google Benchmark's figures follow.
//
// --folder DIR [--label NAME] measures any folder as the column shows it (the figures above,
// prefixed with NAME_). --quick makes every folder small and skips Google Benchmark, so that
// the whole run takes seconds: CI runs it so.
#include "browser/FileBrowserView.h"

#include "bench/support/Median.h"
#include "bench/support/QuickMode.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/System.h"
#include "platform/imaging/Jpeg.h"
#include "platform/imaging/MovieFrame.h"
#include "platform/thumbnails/ThumbnailWorkerProcess.h"
#include "tests/imaging/TestMovie.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/ScratchFiles.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <atomic>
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
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFirstScreen = 8;
constexpr int kCameraLikePhotos = 64;
// The photos of the listing's folder: 10,000, or 200 in the quick mode.
int photoCount() { return benchsupport::quickOr(200, 10000); }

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
        for (int i = 0; i < photoCount(); ++i) {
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
    state.counters["files"] = photoCount();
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
    for (int i = 0; i < benchsupport::quickOr(1, 8); ++i) {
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

// Waits until every band in view is done: its thumbnail drawn, or the file given up.
void settleInView(QScrollArea& area, FileBrowserView& view) {
    const int top = area.verticalScrollBar()->value();
    const int bottom = top + area.viewport()->height();
    const auto& names = view.filesName();
    const int first = std::max(0, (top - FileBrowserView::kFirstBandTop) / FileBrowserView::kItemStep);
    const int last = std::min(static_cast<int>(names.size()) - 1, bottom / FileBrowserView::kItemStep);
    const auto done = [&] {
        for (int i = first; i <= last; ++i) {
            const std::string& name = names[static_cast<std::size_t>(i)];
            if (!view.drawingItems().count(name) && !view.thumbnailFailed(name)) return false;
        }
        return true;
    };
    while (!done() && view.hasPendingThumbnails()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
    }
    QCoreApplication::processEvents();
}

// Scrolls the area through the view to its end, a screen at a time as soon as each is done, as
// a user who looks at every thumbnail would; afterEachScreen runs once each screen is done.
// Then waits for whatever was still being made.
void scrollThrough(QScrollArea& area, FileBrowserView& view, const std::function<void()>& afterEachScreen = {}) {
    QScrollBar* bar = area.verticalScrollBar();
    for (int y = 0; y <= bar->maximum(); y += area.viewport()->height()) {
        bar->setValue(y);
        QCoreApplication::processEvents();
        settleInView(area, view);
        if (afterEachScreen) afterEachScreen();
    }
    settle(view);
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
    double paintSmall = 0, paintLarge = 0;
    const std::vector<int> counts = benchsupport::quick() ? std::vector<int>{1000} : std::vector<int>{1000, 10000, 100000};
    for (const int count : counts) {
        ColumnFolder photos(count, 16);
        const double paint = paintMilliseconds(photos.path);
        if (count == counts.front()) paintSmall = paint;
        paintLarge = paint;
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
    std::printf("paint_%d_over_%d=%.2f\n", counts.back(), counts.front(), paintLarge / paintSmall);
    std::fflush(stdout);
}

// The whole of a 20,000-photo folder scrolled through, a screen at a time, every thumbnail
// made: the resident memory before (its first screen shown) and at its highest. Then the
// column shows a folder of 8 photos, painted with its thumbnails, and what the big folder took
// should have been given back.
void leavingFigures() {
    const int scrolled = benchsupport::quick() ? 2000 : 20000;
    ColumnFolder photos(scrolled, scrolled);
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
                before, scrolled, peak, peak - before, testsupport::megabytes(peakCache));

    view->updateFiles(few.path);
    QCoreApplication::processEvents();
    settle(*view);
    QCoreApplication::processEvents();
    const double after = residentMegabytes();
    std::printf("rss_after_leaving_mb=%.1f thumbnail_cache_after_leaving_mb=%.2f rss_after_leaving_over_before_mb=%.1f\n",
                after, testsupport::megabytes(view->thumbnailCacheBytes()), after - before);
    std::fflush(stdout);
}

// A camera-like frame of any size: soft gradients with a little sensor noise, as B, G, R, A.
std::vector<std::uint8_t> noisyFrame(int width, int height) {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    std::minstd_rand noise(11);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = &bgra[static_cast<std::size_t>(y) * width * 4];
        for (int x = 0; x < width; ++x, p += 4) {
            const int grain = static_cast<int>(noise() % 7) - 3;
            p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + grain, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + grain, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp((x + y) * 255 / (width + height) + grain, 0, 255));
            p[3] = 255;
        }
    }
    return bgra;
}

// A JPEG of a camera-like picture, baseline or progressive, 4:2:0 as cameras write.
std::string cameraJpeg(int width, int height, bool progressive) {
    const std::vector<std::uint8_t> bgra = noisyFrame(width, height);
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(handle, bgra.data(), width, width * 4, height, TJPF_BGRA, &out, &size, TJSAMP_420, 92,
                               progressive ? TJFLAG_PROGRESSIVE : 0);
    std::string jpeg = rc == 0 ? std::string(reinterpret_cast<const char*>(out), size) : std::string();
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

// Writes bytes under a name, newest first in the order of calls (each a second older).
struct FolderWriter {
    std::string path;
    time_t next = 1800000000;
    void write(const std::string& name, const std::string& bytes) {
        const std::string file = path + "/" + name;
        std::ofstream(file, std::ios::binary) << bytes;
        testsupport::setModificationTime(file, next--);
    }
    void copy(const std::string& name, const std::string& from) {
        std::filesystem::copy_file(from, path + "/" + name, std::filesystem::copy_options::overwrite_existing);
        testsupport::setModificationTime(path + "/" + name, next--);
    }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Movies with one picture, written with FFmpeg into a scratch folder and copied from there.
std::string oneFrameMovie(const testsupport::ScratchFolder& scratch, const std::string& name, int width, int height,
                          testing_movie::Codec codec) {
    const std::string file = (scratch.path / name).string();
    if (!testing_movie::writeFlatMovie(file, width, height, 1, testing_movie::kBlue, codec)) {
        std::fprintf(stderr, "cannot write the movie %s\n", name.c_str());
    }
    return file;
}

// The hostile files, `copies` of each, newest first so that the workers meet them together,
// then `photos` camera photos of 1920 x 1080.
void writeHostileFolder(FolderWriter& folder, int copies, int photos) {
    testsupport::ScratchFolder movies{"lumetra-bench-movies"};
    const int side = benchsupport::quick() ? 2048 : 5888;
    const std::vector<std::pair<std::string, std::string>> movieFiles = {
        {"huge-mpeg4.mp4", oneFrameMovie(movies, "a.mp4", side, 6000 * side / 5888, testing_movie::Codec::Mpeg4)},
        {"huge-h264.mp4", oneFrameMovie(movies, "b.mp4", side, 6000 * side / 5888, testing_movie::Codec::H264)},
        {"huge-mjpeg444.mov", oneFrameMovie(movies, "c.mov", side, 6000 * side / 5888, testing_movie::Codec::Mjpeg444)},
        {"huge-png16.mov", oneFrameMovie(movies, "d.mov", side + 12, 6000 * side / 5888, testing_movie::Codec::Png16)},
    };
    const std::vector<std::pair<std::string, std::string>> pictures = {
        // A few hundred bytes of JPEG that declare 60000 x 60000.
        {"declared-60000.jpg", testsupport::withDeclaredSize(cameraJpeg(16, 16, false), 60000, 60000)},
        // Progressive grey pictures with all their data: 0.8 MB that need 800 MB of
        // coefficients, and one that needs nearly 48 MB.
        {"progressive-20000.jpg", testsupport::flatHandMadeJpeg(20000, 20000, 1, testsupport::JpegScans::Progressive)},
        {"progressive-4800.jpg", testsupport::flatHandMadeJpeg(4800, 4800, 1, testsupport::JpegScans::Progressive)},
        // A JPEG of 4000 x 3000 whose 20,000 empty scans take the decoder half a minute.
        {"many-scans.jpg", testsupport::manyScanJpeg(4000, 3000, benchsupport::quick() ? 2000 : 20000)},
        // PNGs that decode to 128 MB (16 bits a channel) and to 60 MB (two colours).
        {"deep-4096.png", testsupport::deepPng(4096, 4096)},
        {"bomb-7900.png", testsupport::monoPng(7900, 7900)},
        // A 100 x 100 PNG carrying 300 text chunks of 60 KB.
        {"text-chunks.png", testsupport::textChunkPng(100, 100, 300, 60 * 1000)},
    };
    for (int copy = 0; copy < copies; ++copy) {
        const std::string n = std::to_string(copy);
        for (const auto& [name, bytes] : pictures) folder.write(n + "-" + name, bytes);
        for (const auto& [name, file] : movieFiles) folder.copy(n + "-" + name, file);
        ::mkfifo((folder.path + "/" + n + "-pipe.mov").c_str(), 0600);
    }
    const std::string photo = cameraJpeg(1920, 1080, false);
    for (int i = 0; i < photos; ++i) folder.write("photo-" + std::to_string(i) + ".jpg", photo);
}

// Ordinary large files, each of which should get its thumbnail.
void writeLargeFolder(FolderWriter& folder) {
    testsupport::ScratchFolder movies{"lumetra-bench-movies"};
    const int scale = benchsupport::quick() ? 4 : 1;
    folder.write("progressive-24mp.jpg", cameraJpeg(6000 / scale, 4000 / scale, true));
    folder.write("progressive-50mp.jpg", cameraJpeg(8660 / scale, 5773 / scale, true));
    folder.write("baseline-24mp.jpg", cameraJpeg(6000 / scale, 4000 / scale, false));
    {
        QImage deep(6000 / scale, 4000 / scale, QImage::Format_RGBA64);
        const std::vector<std::uint8_t> bgra = noisyFrame(deep.width(), deep.height());
        for (int y = 0; y < deep.height(); ++y) {
            auto* row = reinterpret_cast<QRgba64*>(deep.scanLine(y));
            for (int x = 0; x < deep.width(); ++x) {
                const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * deep.width() + x) * 4];
                row[x] = QRgba64::fromRgba64(p[2] * 257, p[1] * 257, p[0] * 257, 65535);
            }
        }
        folder.write("deep-24mp.png", testsupport::pngOf(deep));
    }
    folder.copy("movie-4k.mp4", oneFrameMovie(movies, "4k.mp4", 3840 / scale, 2160 / scale, testing_movie::Codec::H264));
}

// The figures of one folder as the column shows it in a window of 320 x 1100, scrolled through
// a screen at a time until every band is done.
void folderFigures(const std::string& path, const std::string& label) {
    const std::string prefix = label.empty() ? "" : label + "_";
    testsupport::resetResidentPeak();
    const std::size_t baseline = testsupport::residentBytes();
    QScrollArea area;
    const auto start = std::chrono::steady_clock::now();
    FileBrowserView* view = showColumn(area, 1100, path);
    QCoreApplication::processEvents();
    settle(*view);
    scrollThrough(area, *view);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t peak = testsupport::residentPeakBytes();
    int blank = 0;
    for (const std::string& name : view->filesName()) {
        if (view->thumbnailFailed(name)) ++blank;
    }
    std::printf("%sbands=%zu %sblank_bands=%d %sseconds_to_last_band=%.2f %sapp_peak_over_baseline_mb=%.1f "
                "%sworkers_peak_mb=%.1f\n",
                prefix.c_str(), view->filesName().size(), prefix.c_str(), blank, prefix.c_str(), seconds, prefix.c_str(),
                testsupport::megabytes(peak > baseline ? peak - baseline : 0), prefix.c_str(),
                testsupport::megabytes(view->thumbnailWorkersPeakResidentBytes()));
    if (label == "large") {
        for (const std::string& name : view->filesName()) {
            if (view->thumbnailFailed(name)) std::printf("large_blank=%s\n", name.c_str());
        }
    }
    std::fflush(stdout);
}

// 1,000 camera photos: the column's time to make every thumbnail, scrolled through a screen at a
// time, beside a bare loop that makes the same thumbnails (the scaled decode and the scale, of
// the files read whole) on as many threads as the column has workers.
void photosFigures(const std::string& path) {
    const unsigned threads = platform::defaultThumbnailWorkerCount();
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(path)) files.push_back(entry.path().string());
    for (const std::string& file : files) benchmark::DoNotOptimize(readFile(file).size());  // in the page cache
    QScrollArea area;
    area.resize(320, 1100);
    area.show();
    QCoreApplication::processEvents();
    const int boxWidth = area.viewport()->width();
    const auto bareLoop = [&] {
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (std::size_t i; (i = next++) < files.size();) {
                    platform::UniqueFd fd(::open(files[i].c_str(), O_RDONLY | O_CLOEXEC));
                    auto thumbnail = platform::jpegThumbnailOfOpenFile(fd.get(), boxWidth, FileBrowserView::kBandHeight);
                    benchmark::DoNotOptimize(thumbnail);
                }
            });
        }
        for (std::thread& worker : workers) worker.join();
    };
    const auto column = [&] {
        auto* view = new FileBrowserView;
        area.setWidget(view);
        view->resize(300, 0);
        view->awakeFromNib();
        view->updateFiles(path);
        QCoreApplication::processEvents();
        settle(*view);
        scrollThrough(area, *view);
        delete area.takeWidget();
    };
    std::vector<double> bare, shown;
    for (int run = 0; run < (benchsupport::quick() ? 1 : 3); ++run) {
        bare.push_back(medianMilliseconds(1, bareLoop) / 1000);
        shown.push_back(medianMilliseconds(1, column) / 1000);
    }
    const double bareSeconds = benchsupport::median(bare), columnSeconds = benchsupport::median(shown);
    std::printf("photos_count=%zu photos_workers=%u photos_bare_loop_seconds=%.2f photos_column_seconds=%.2f "
                "photos_column_over_bare_loop=%.2f\n",
                files.size(), threads, bareSeconds, columnSeconds, columnSeconds / bareSeconds);
    std::fflush(stdout);
}

// Runs this program again with the arguments and waits for it: each memory figure starts from
// a process that has done nothing else.
bool runFigure(const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>("browser_bench")};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    if (benchsupport::quick()) argv.push_back(const_cast<char*>("--quick"));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start the figure %s\n", arguments.front().c_str());
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool memoryFigures() {
    bool ran = runFigure({"--figure", "leaving"});
    {
        testsupport::ScratchFolder hostile{"lumetra-bench-hostile"};
        FolderWriter writer{hostile.str()};
        writeHostileFolder(writer, benchsupport::quick() ? 1 : 8, benchsupport::quick() ? 50 : 1000);
        ran = runFigure({"--folder", hostile.str(), "--label", "hostile"}) && ran;
    }
    {
        testsupport::ScratchFolder large{"lumetra-bench-large"};
        FolderWriter writer{large.str()};
        writeLargeFolder(writer);
        ran = runFigure({"--folder", large.str(), "--label", "large"}) && ran;
    }
    {
        testsupport::ScratchFolder photos{"lumetra-bench-photos"};
        FolderWriter writer{photos.str()};
        const std::string photo = cameraJpeg(1920, 1080, false);
        writer.write("photo-0.jpg", photo);
        // The same photo under every name: hard links keep the folder at the size of one.
        for (int i = 1; i < (benchsupport::quick() ? 50 : 1000); ++i) {
            const std::string name = "/photo-" + std::to_string(i) + ".jpg";
            if (::link((writer.path + "/photo-0.jpg").c_str(), (writer.path + name).c_str()) != 0) writer.write(name, photo);
        }
        ran = runFigure({"--figure", "photos", "--folder", photos.str()}) && ran;
    }
    const platform::ThumbnailLimits limits = platform::defaultThumbnailLimits();
    const unsigned workers = platform::defaultThumbnailWorkerCount();
    const double cacheBound = testsupport::megabytes(FileBrowserView::kDefaultThumbnailCacheBytes);
    std::printf("thumbnail_cache_bound_mb=%.1f app_goal_mb=%.1f workers=%u worker_memory_limit_mb=%.1f "
                "workers_goal_mb=%.1f worker_processor_seconds=%.1f worker_seconds=%.1f\n",
                cacheBound, cacheBound + 64, workers, testsupport::megabytes(limits.memoryBytes),
                workers * testsupport::megabytes(limits.memoryBytes), limits.processorTime.count() / 1000.0,
                limits.wallTime.count() / 1000.0);
    std::fflush(stdout);
    return ran;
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
    // Offscreen unless a display is named: the column is shown either way.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::vector<char*> arguments = benchsupport::takeQuickFlag(argc, argv);
    // This program's own arguments, and Google Benchmark's.
    std::string folderArgument, label, figure;
    bool columnOnly = false;
    std::vector<char*> forBenchmark;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string argument = arguments[i];
        const bool hasValue = i + 2 < arguments.size();
        if (argument == "--folder" && hasValue) {
            folderArgument = arguments[++i];
        } else if (argument == "--label" && hasValue) {
            label = arguments[++i];
        } else if (argument == "--figure" && hasValue) {
            figure = arguments[++i];
        } else if (argument == "--column-only") {
            columnOnly = true;
        } else {
            forBenchmark.push_back(arguments[i]);
        }
    }
    int count = static_cast<int>(forBenchmark.size());
    forBenchmark.push_back(nullptr);
    QApplication app(argc, argv);
    // The encoders that write the benchmark's movies tell of their work in the system log.
    platform::routeFFmpegLog();
    if (figure == "leaving") {
        leavingFigures();
        return 0;
    }
    if (figure == "photos") {
        if (folderArgument.empty()) return 2;
        photosFigures(folderArgument);
        return 0;
    }
    if (!folderArgument.empty()) {
        folderFigures(folderArgument, label);
        return 0;
    }
    columnFigures();
    if (!memoryFigures()) return 1;
    if (columnOnly) return 0;
    // Their counts of runs follow the quick mode.
    benchmark::RegisterBenchmark("BM_FirstScreen", BM_FirstScreen)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(benchsupport::quickOr(1, 10));
    benchmark::RegisterBenchmark("BM_ScrollOverHostileFiles", BM_ScrollOverHostileFiles)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(benchsupport::quickOr(1, 3));
    benchmark::Initialize(&count, forBenchmark.data());
    if (benchmark::ReportUnrecognizedArguments(count, forBenchmark.data())) return 1;
    benchsupport::ErrorNotingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The listing beside the system's own "ls -t" of the same folder, as a ratio of medians.
    const std::string path = folder().path;
    const std::string command = "ls -t '" + path + "' > /dev/null";
    const double ours = medianMilliseconds(9, [&] { benchmark::DoNotOptimize(FileBrowserView::getFileList(path)); });
    const double ls = medianMilliseconds(9, [&] {
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ls -t failed\n");
    });
    std::printf("photos: %d newest of %zu bytes, %d of %zu bytes\n", kCameraLikePhotos, folder().photoBytes,
                photoCount() - kCameraLikePhotos, folder().flatBytes);
    std::printf("listing %d photos newest first: %.2f ms; ls -t: %.2f ms; ratio %.2f\n", photoCount(), ours, ls,
                ours / ls);
    benchmark::Shutdown();
    return benchsupport::quick() && reporter.failed() ? 1 : 0;
}
