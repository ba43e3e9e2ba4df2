// The simulated 1080p30 camera recorded three times through the application as the user runs
// it: the main window shown and its preview painted (offscreen), the record button, the
// recording thread, the movie writer. Each recording lasts BENCH_RECORD_SECONDS (default 60).
// Prints what the writer was offered in the first recording, what it encoded and dropped, and
// the movie's own frame count and duration read back with libavformat; and for each recording
// the process's resident memory before it, its peak while recording (the kernel's high-water
// mark, reset before each recording) and after the end, beside the bytes the allocator has
// handed out (live blocks, in every arena) at the same points, so that memory still in use is
// told apart from memory the allocator keeps, and how deep the writer's queue got and how many
// whole frames the capture held at most (what a busy machine makes them hold). The two figures
// of the run:
//
//   shown_peak_over_preview_mb=         the highest peak of the three over the preview alone
//   shown_after_three_over_before_mb=   what the three recordings kept, over the preview alone
//                                       (then the part of it that is no mapped file's pages)
//
// Then the camera is unplugged and replugged twenty times. Asserts nothing. With --quick: each
// recording lasts a second, the waits between are a tenth as long, and five plug cycles.
#include "BenchCamera.h"
#include "bench/support/QuickMode.h"
#include "app/Alert.h"
#include "app/AppController.h"
#include "app/CaptureLayer.h"
#include "app/MainViewer.h"
#include "movie/MovieCapturer.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sim/SimulatedKernel.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <malloc.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kDefaultRecordSeconds = 60;
constexpr int kRecordings = 3;

int recordMilliseconds() {
    const char* text = std::getenv("BENCH_RECORD_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return (seconds > 0 ? seconds : benchsupport::quickOr(1, kDefaultRecordSeconds)) * 1000;
}

// A wait for the stream or the memory to settle: a tenth as long in the quick mode.
int settleMilliseconds(int milliseconds) { return benchsupport::quickOr(milliseconds / 10, milliseconds); }

struct MovieFigures {
    int frames = 0;
    double seconds = 0;  // from the first picture's stamp to one period after the last
};

MovieFigures readBack(const std::string& path) {
    MovieFigures figures;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return figures;
    if (avformat_find_stream_info(in, nullptr) >= 0 && in->nb_streams == 1) {
        const AVRational base = in->streams[0]->time_base;
        std::int64_t first = AV_NOPTS_VALUE, last = AV_NOPTS_VALUE;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(in, packet) >= 0) {
            ++figures.frames;
            if (first == AV_NOPTS_VALUE) first = packet->pts;
            last = packet->pts;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        if (figures.frames > 0) figures.seconds = double(last - first) * av_q2d(base) + 1.0 / 30;
    }
    avformat_close_input(&in);
    return figures;
}

// A field of /proc/self/status in kilobytes ("VmRSS:", "VmHWM:"), in megabytes.
double statusMegabytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::char_traits<char>::length(field);
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + length) / 1024.0;
    return 0;
}

// The process's resident memory now, in megabytes.
double residentMegabytes() { return statusMegabytes("VmRSS:"); }
// The part of it that is the process's own memory, without the pages of mapped files (the
// libraries' code among them, which the system may drop and read again).
double residentAnonymousMegabytes() { return statusMegabytes("RssAnon:"); }

// The highest resident memory since the last resetPeakResident, in megabytes: the kernel's own
// mark, which no sampling interval can miss.
double peakResidentMegabytes() { return statusMegabytes("VmHWM:"); }
void resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Bytes in blocks the allocator has handed out and not had back, in megabytes.
double heapInUseMegabytes() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1048576.0;
}

// Starts the application as the user sees it, the main window shown at 1280x800 with the
// preview painted, with a movie size limit that no recording here reaches, and waits until the
// preview has painted frames for a while.
void launch(AppController& controller) {
    controller.loadInterface();
    controller.mMainWindow->resize(1280, 800);
    controller.mMainWindow->show();
    controller.applicationDidFinishLaunching();
    controller.viewSettingParam->setMovieSavingSizeLimit(4096);
    (void)QTest::qWaitForWindowExposed(controller.mMainWindow);
    (void)QTest::qWaitFor([&] { return controller.captureLayer->framesPainted() > 30; }, 10000);
}

void BM_Record1080p30(benchmark::State& state) {
    const int recordMs = recordMilliseconds();
    for (auto _ : state) {
        BenchCamera world(kWidth, kHeight);
        AppController controller;
        launch(controller);
        std::string moviePath;
        QObject::connect(&controller, &AppController::savedPathHandedToResourceTree,
                         [&](const QString& path) { moviePath = path.toStdString(); });
        QTest::qWait(settleMilliseconds(2000));  // the stream settles
        const double previewRss = residentMegabytes();
        const double previewAnonymous = residentAnonymousMegabytes();
        state.counters["rss_preview_MB"] = previewRss;
        double highestPeak = 0;
        std::string firstMovie;
        MovieCapturer::Statistics firstStats;
        double firstCpu = 0;

        for (int recording = 1; recording <= kRecordings; ++recording) {
            const std::string name = "rec" + std::to_string(recording) + "_";
            const double beforeRss = residentMegabytes();
            const double beforeHeap = heapInUseMegabytes();
            const std::uint64_t paintedBefore = controller.captureLayer->framesPainted();
            resetPeakResident();
            controller.takeVideoRecording(controller.buttonVideoRecording);
            const std::uint64_t cpu0 = platform::processCpuNanoseconds();
            // What a busy machine makes the pipeline hold: the deepest the writer's queue of
            // pictures got, and the most whole frames the capture held at once (looked at every
            // 10 ms).
            std::size_t deepestQueue = 0, mostWholeFrameBytes = 0;
            const QDeadlineTimer recorded(recordMs);
            while (!recorded.hasExpired()) {
                QTest::qWait(10);
                if (controller.movieRecorder)
                    deepestQueue = std::max(deepestQueue, controller.movieRecorder->queuedFrameCount());
                if (controller.avCaptureSession)
                    mostWholeFrameBytes =
                        std::max(mostWholeFrameBytes, controller.avCaptureSession->statistics().fullPictureBytes);
            }
            MovieCapturer::Statistics stats;
            if (controller.movieRecorder) stats = controller.movieRecorder->statistics();
            const double cpu = double(platform::processCpuNanoseconds() - cpu0) / 1e9;
            const double paintedPerSecond =
                double(controller.captureLayer->framesPainted() - paintedBefore) * 1000.0 / recordMs;
            controller.takeVideoRecording(controller.buttonVideoRecording);
            const double recordingPeak = peakResidentMegabytes();  // the end of the recording included
            QTest::qWait(settleMilliseconds(2000));  // the preview after the recording
            const double afterRss = residentMegabytes();
            const double afterHeap = heapInUseMegabytes();
            const double wholeFrames = double(mostWholeFrameBytes) / (double(kWidth) * kHeight * 4);
            highestPeak = std::max(highestPeak, recordingPeak - previewRss);
            state.counters[name + "rss_before_MB"] = beforeRss;
            state.counters[name + "rss_peak_MB"] = recordingPeak;
            state.counters[name + "rss_after_MB"] = afterRss;
            state.counters[name + "heap_in_use_before_MB"] = beforeHeap;
            state.counters[name + "heap_in_use_after_MB"] = afterHeap;
            state.counters[name + "rss_peak_over_preview_MB"] = recordingPeak - previewRss;
            state.counters[name + "rss_after_over_before_MB"] = afterRss - beforeRss;
            state.counters[name + "frames_painted_per_s"] = paintedPerSecond;
            state.counters[name + "writer_queue_deepest"] = double(deepestQueue);
            state.counters[name + "whole_frames_most"] = wholeFrames;
            std::printf("recording %d of %d s: peak %+.1f MB over the preview, %+.1f MB kept, %.1f frames painted a "
                        "second, writer's queue at most %zu deep, at most %.0f whole frames held\n",
                        recording, recordMs / 1000, recordingPeak - previewRss, afterRss - beforeRss,
                        paintedPerSecond, deepestQueue, wholeFrames);
            if (recording > 1) continue;
            firstMovie = moviePath;
            firstStats = stats;
            firstCpu = cpu;
        }
        const double keptByThree = residentMegabytes() - previewRss;
        state.counters["rss_after_all_over_preview_MB"] = keptByThree;
        std::printf("shown_peak_over_preview_mb=%.1f\n", highestPeak);
        std::printf("shown_after_three_over_before_mb=%.1f\n", keptByThree);
        std::printf("of which the process's own memory (no mapped files): %+.1f MB\n",
                    residentAnonymousMegabytes() - previewAnonymous);
        std::fflush(stdout);

        // The first movie is read back once every figure of memory is taken: reading it loads
        // parts of the libraries that the application itself never needs.
        const MovieFigures movie = readBack(firstMovie);
        state.counters["offered"] = double(firstStats.offered);
        state.counters["queued"] = double(firstStats.queued);
        state.counters["dropped_queue_full"] = double(firstStats.droppedQueueFull);
        state.counters["refused_stamp"] = double(firstStats.refusedStamp);
        state.counters["encoded"] = double(firstStats.encoded);
        state.counters["worker_cpu_s"] = double(firstStats.workerCpuNanoseconds) / 1e9;
        state.counters["process_cpu_s"] = firstCpu;
        state.counters["movie_frames"] = double(movie.frames);
        state.counters["movie_seconds"] = movie.seconds;
        state.counters["movie_fps"] = movie.seconds > 0 ? movie.frames / movie.seconds : 0;
        controller.releaseMyView();
    }
}
BENCHMARK(BM_Record1080p30)->Iterations(1)->Unit(benchmark::kSecond);

// Twenty unplugs and replugs of the camera, with a recording of three seconds after every
// fifth, as over a long day of use: the resident memory after the first cycle and after the
// last, and what each cycle kept on average. A cycle waits until the application has let the
// camera go and until the preview runs again. Asserts nothing.
int plugCycles() { return benchsupport::quickOr(5, 20); }

void BM_PlugCycles1080p(benchmark::State& state) {
    for (auto _ : state) {
        BenchCamera world(kWidth, kHeight);
        AppController controller;
        launch(controller);
        auto previewRuns = [&] { return controller.avCaptureSession && controller.avCaptureSession->isRunning(); };
        QTest::qWait(settleMilliseconds(2000));
        state.counters["rss_preview_MB"] = residentMegabytes();
        double afterFirst = 0;
        int resumed = 0;
        const int cycles = plugCycles();
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            world.camera->unplug();
            (void)QTest::qWaitFor([&] { return !previewRuns(); }, 5000);
            QTest::qWait(300);
            world.camera->replug();
            if (QTest::qWaitFor(previewRuns, 10000)) ++resumed;
            QTest::qWait(settleMilliseconds(1000));
            if (cycle == 5) state.counters["rss_before_first_recording_MB"] = residentMegabytes();
            if (cycle % 5 == 0) {
                controller.takeVideoRecording(controller.buttonVideoRecording);
                QTest::qWait(benchsupport::quickOr(1000, 3000));
                controller.takeVideoRecording(controller.buttonVideoRecording);
                QTest::qWait(settleMilliseconds(1000));
            }
            if (cycle == 1) afterFirst = residentMegabytes();
        }
        QTest::qWait(settleMilliseconds(2000));
        const double afterLast = residentMegabytes();
        state.counters["cycles_resumed"] = resumed;
        state.counters["rss_after_first_cycle_MB"] = afterFirst;
        state.counters["rss_after_last_cycle_MB"] = afterLast;
        state.counters["rss_kept_per_cycle_MB"] = (afterLast - afterFirst) / (cycles - 1);
        controller.releaseMyView();
    }
}
BENCHMARK(BM_PlugCycles1080p)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
