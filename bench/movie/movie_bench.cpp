// Recording 300 frames of 1920 x 1080: once fed at 30 frames a second on the real clock (what
// a camera does), once as fast as the writer takes them beside the ffmpeg command line encoding
// the same frames with the same settings. CPU time throughout: the writer's figure is the
// process's CPU time less that of the same feeding loop with no writer (so the encoder's own
// threads count, not only the worker), ffmpeg's is the child's CPU time. The sides run in
// turn: twice when paced, five times beside ffmpeg. The paced run is repeated with the process confined to two cores, as on a busy
// machine. The conversion the writer makes of each frame (libyuv) is set beside the one it made
// before (swscale's fast bilinear), each read back and compared with the source; and an offer of
// a picture of the movie's size beside one of another camera's size, fitted into the movie.
// Prints figures; asserts nothing. With --quick: 30 frames a run, one round of each.
#include "movie/MovieCapturer.h"

#include "bench/support/QuickMode.h"
#include "platform/foundation/System.h"
#include "tests/support/ScratchFiles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kDistinctPictures = 8;
// Frames of each run, and rounds of the paced runs.
int frameCount() { return benchsupport::quickOr(30, 300); }
int pacedRounds() { return benchsupport::quickOr(1, 2); }

// A few moving gradients with texture, in the camera's BGRA order, so the encoder has real
// work: every frame differs from the one before.
const std::vector<std::vector<std::uint8_t>>& pictures() {
    static const auto all = [] {
        std::vector<std::vector<std::uint8_t>> out(kDistinctPictures);
        for (int k = 0; k < kDistinctPictures; ++k) {
            auto& p = out[static_cast<std::size_t>(k)];
            p.resize(static_cast<std::size_t>(kWidth) * kHeight * 4);
            std::uint32_t noise = 12345u + static_cast<std::uint32_t>(k);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    noise = noise * 1664525u + 1013904223u;
                    std::uint8_t* px = p.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
                    const int shift = k * 16;
                    px[0] = static_cast<std::uint8_t>((x + shift) / 8 + ((noise >> 28) & 7));
                    px[1] = static_cast<std::uint8_t>((y + shift) / 5);
                    px[2] = static_cast<std::uint8_t>(((x + y) / 2 + shift) ^ (x / 64 * 32));
                    px[3] = 255;
                }
        }
        return out;
    }();
    return all;
}

MovieImage imageOf(int frame) {
    const auto& p = pictures()[static_cast<std::size_t>(frame % kDistinctPictures)];
    return MovieImage{p.data(), kWidth, kHeight, kWidth * 4, p.size(), MoviePixelOrder::BGRA};
}

double processCpuSeconds() { return static_cast<double>(platform::processCpuNanoseconds()) / 1e9; }

long residentKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}

// Resets the peak resident size, so the peak seen afterwards is the recording's own.
void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A finished child program: whether it exited 0, its CPU time (user and system) and what it
// wrote on standard error.
struct ChildRun {
    bool ok = false;
    double cpuSeconds = 0;
    std::string errors;
};

ChildRun runChild(const std::vector<std::string>& arguments, const fs::path& errorFile) {
    ChildRun run;
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::ifstream in(errorFile);
    std::stringstream text;
    text << in.rdbuf();
    run.errors = text.str();
    return run;
}

bool haveFfmpeg() {
    const fs::path scratch = fs::temp_directory_path() / "lumetra-ffmpeg-probe.txt";
    const bool ok = runChild({"ffmpeg", "-hide_banner", "-version"}, scratch).ok;
    fs::remove(scratch);
    return ok;
}

// The distinct source pictures as one raw BGRA file, which ffmpeg reads in a loop.
fs::path writeSource(const fs::path& folder) {
    const fs::path path = folder / "source.bgra";
    std::ofstream out(path, std::ios::binary);
    for (const auto& p : pictures()) out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
    return path;
}

// The arguments that read the looped source file as 30 frames a second of raw BGRA.
std::vector<std::string> sourceInput(const fs::path& source) {
    return {"-f", "rawvideo", "-pix_fmt", "bgra", "-s", std::to_string(kWidth) + "x" + std::to_string(kHeight),
            "-framerate", "30", "-stream_loop", "-1", "-i", source.string()};
}

// The PSNR (average over all planes and frames, in dB) of a movie's first frameCount() pictures
// against the source frames in order; 0 when it cannot be measured.
double psnrAgainstSource(const fs::path& movie, const fs::path& source, const fs::path& folder) {
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-i", movie.string()};
    for (const auto& argument : sourceInput(source)) arguments.push_back(argument);
    for (const char* argument : {"-lavfi", "[0:v][1:v]psnr", "-frames:v"}) arguments.push_back(argument);
    arguments.push_back(std::to_string(frameCount()));
    for (const char* argument : {"-f", "null", "-"}) arguments.push_back(argument);
    const ChildRun run = runChild(arguments, folder / "psnr.txt");
    const auto at = run.errors.rfind("average:");
    return run.ok && at != std::string::npos ? std::atof(run.errors.c_str() + at + 8) : 0;
}

struct WriterRun {
    MovieCapturer::Statistics statistics;
    double cpuSeconds = 0;   // the process's, feeding included
    double wallSeconds = 0;
    std::uint64_t bytes = 0;
    bool published = false;
};

// Feeds frameCount() frames: paced on the real clock at 30 a second, or as fast as the writer takes
// them on a fake clock that moves one thirtieth per frame (a frame that finds the queue full is
// offered again once there is room). Without a path nothing is written: the feeding alone.
WriterRun feed(bool paced, const fs::path& path) {
    WriterRun run;
    // Read by the writer's worker as well (its flushes to the disk keep to it).
    std::atomic<double> clockMs{1.7e6};
    std::function<double()> oldClock;
    if (!paced) oldClock = platform::setMonotonicClock([&clockMs] { return clockMs.load(); });
    const double cpuBefore = processCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    std::unique_ptr<MovieCapturer> writer;
    if (!path.empty()) {
        writer = std::make_unique<MovieCapturer>(kWidth, kHeight);
        writer->setFilePath(path.string());
        writer->startRecording();
    }
    const int frames = frameCount();
    for (int i = 0; i < frames; ++i) {
        const MovieImage image = imageOf(i);
        if (paced) {
            std::this_thread::sleep_until(begin + std::chrono::microseconds(i * 1000000LL / 30));
        } else {
            clockMs = 1.7e6 + i * 1000.0 / 30.0;
            while (writer && writer->queuedFrameCount() >= MovieCapturer::kMaxQueuedFrames)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (writer) writer->addImageToMovie(image);
        benchmark::DoNotOptimize(image.bytes);
    }
    if (writer) {
        run.published = writer->endRecording().status == MovieSaveResult::Status::Published;
        run.statistics = writer->statistics();
        run.bytes = writer->savingFileSize();
    }
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    run.cpuSeconds = processCpuSeconds() - cpuBefore;
    if (!paced) platform::setMonotonicClock(oldClock);
    return run;
}

// What the writer was offered and what became of it; a good run encodes every frame offered.
void reportCounts(benchmark::State& state, const MovieCapturer::Statistics& s) {
    state.counters["offered"] = static_cast<double>(s.offered);
    state.counters["encoded"] = static_cast<double>(s.encoded);
    state.counters["dropped"] = static_cast<double>(s.droppedQueueFull + s.droppedBadImage);
    state.counters["refused_stamp"] = static_cast<double>(s.refusedStamp);
    state.counters["encoded_over_offered"] = s.offered ? static_cast<double>(s.encoded) / static_cast<double>(s.offered) : 0;
}

// Fed on the real clock at 30 frames a second, as the recording thread offers each new frame.
// The writer's CPU is every thread it causes: the process's CPU less a run of the same loop
// with no writer, runs in turn.
void BM_Record1080pAt30fps(benchmark::State& state) {
    pictures();
    testsupport::ScratchFolder scratch("lumetra-movie-bench");
    for (auto _ : state) {
        double writerCpu = 0, workerCpu = 0, wall = 0, encoded = 0;
        MovieCapturer::Statistics last;
        long peakRise = 0;
        for (int round = 0; round < pacedRounds(); ++round) {
            const WriterRun idle = feed(true, {});
            const long baseline = residentKb("VmRSS");
            resetPeakResident();
            const WriterRun run = feed(true, scratch.path / "paced.mp4");
            peakRise = std::max(peakRise, residentKb("VmHWM") - baseline);
            if (!run.published) state.SkipWithError("movie not published");
            writerCpu += run.cpuSeconds - idle.cpuSeconds;
            workerCpu += static_cast<double>(run.statistics.workerCpuNanoseconds) / 1e9;
            wall += run.wallSeconds;
            encoded += static_cast<double>(run.statistics.encoded);
            last = run.statistics;
            state.counters["megabytes"] = static_cast<double>(run.bytes) / 1e6;
            fs::remove(scratch.path / "paced.mp4");
        }
        reportCounts(state, last);
        state.counters["writer_cpu_ms_per_encoded_frame"] = encoded > 0 ? writerCpu * 1000.0 / encoded : 0;
        state.counters["writer_core_share_pct"] = wall > 0 ? 100.0 * writerCpu / wall : 0;
        // The worker thread alone, for comparison: the encoder's slice threads are not in it.
        state.counters["worker_thread_only_cpu_ms_per_frame"] = encoded > 0 ? workerCpu * 1000.0 / encoded : 0;
        state.counters["peak_rise_MB"] = static_cast<double>(peakRise) / 1024.0;
        state.counters["offer_cpu_ms_per_frame"] =
            last.queued ? static_cast<double>(last.offerCpuNanoseconds) / 1e6 / static_cast<double>(last.queued) : 0;

        // The same paced run with the whole process on two cores (the threads the writer
        // starts inherit the mask of the thread that feeds it).
        cpu_set_t before;
        CPU_ZERO(&before);
        if (::sched_getaffinity(0, sizeof before, &before) == 0 && CPU_COUNT(&before) >= 2) {
            cpu_set_t two;
            CPU_ZERO(&two);
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
                if (CPU_ISSET(cpu, &before)) {
                    CPU_SET(cpu, &two);
                    ++taken;
                }
            ::sched_setaffinity(0, sizeof two, &two);
            const WriterRun confined = feed(true, scratch.path / "two-core.mp4");
            ::sched_setaffinity(0, sizeof before, &before);
            fs::remove(scratch.path / "two-core.mp4");
            const MovieCapturer::Statistics& c = confined.statistics;
            state.counters["two_core_encoded_over_offered"] =
                c.offered ? static_cast<double>(c.encoded) / static_cast<double>(c.offered) : 0;
            // Dropped: the queue was full (the writer fell behind). Refused: two offers fell in
            // one thirtieth because the feeding thread woke late (the recording thread offers
            // once per thirtieth instead).
            state.counters["two_core_dropped"] = static_cast<double>(c.droppedQueueFull);
            state.counters["two_core_refused_stamp"] = static_cast<double>(c.refusedStamp);
        }
    }
}
BENCHMARK(BM_Record1080pAt30fps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// As fast as the writer takes frames, beside `ffmpeg -c:v mpeg4` with the writer's settings
// (mpeg4 at its default 200 kb/s and 12-frame group, no B-frames, as many slice threads as the
// writer gives its encoder, BGRA turned into 4:2:0 by the fast bilinear scaler) reading the same
// frames from a file. ffmpeg with the threads it picks by itself runs beside, for reference.
ChildRun runFfmpeg(const fs::path& source, const fs::path& movie, const fs::path& folder, const std::string& threads) {
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    for (const auto& argument : sourceInput(source)) arguments.push_back(argument);
    arguments.push_back("-frames:v");
    arguments.push_back(std::to_string(frameCount()));
    for (const char* argument : {"-sws_flags", "fast_bilinear", "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-b:v", "200k",
                                 "-g", "12", "-bf", "0"})
        arguments.push_back(argument);
    if (!threads.empty()) {
        arguments.push_back("-threads");
        arguments.push_back(threads);
    }
    arguments.push_back(movie.string());
    return runChild(arguments, folder / "ffmpeg.txt");
}

// The CPU of one side of a round: milliseconds per encoded frame.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Rounds of this comparison: each round runs the writer and ffmpeg one right after the other,
// and the ratio printed is the median of the rounds' own ratios, so that a slow spell of the
// machine falls on both sides of a round or on one round alone.
int comparisonRounds() { return benchsupport::quickOr(1, 5); }

void BM_Encode1080pBesideFfmpeg(benchmark::State& state) {
    pictures();
    testsupport::ScratchFolder scratch("lumetra-movie-bench");
    const bool ffmpeg = haveFfmpeg();
    const fs::path source = ffmpeg ? writeSource(scratch.path) : fs::path();
    const fs::path ours = scratch.path / "ours.mp4";
    const fs::path theirs = scratch.path / "theirs.mp4";
    const fs::path theirsAuto = scratch.path / "theirs-auto.mp4";
    const int encoderThreads = MovieCapturer::encoderThreadsFor(kWidth, kHeight);
    const std::string threads = std::to_string(encoderThreads);
    for (auto _ : state) {
        std::vector<double> ourMs, theirMs, theirAutoMs, ratios, autoRatios;
        double ourWall = 0;
        WriterRun last;
        for (int round = 0; round < comparisonRounds(); ++round) {
            const WriterRun idle = feed(false, {});
            fs::remove(ours);
            const WriterRun run = feed(false, ours);
            if (!run.published || run.statistics.encoded == 0) {
                state.SkipWithError("movie not published");
                break;
            }
            const double ourPerFrame =
                (run.cpuSeconds - idle.cpuSeconds) * 1000.0 / static_cast<double>(run.statistics.encoded);
            ourMs.push_back(ourPerFrame);
            ourWall += run.wallSeconds;
            last = run;
            if (!ffmpeg) continue;
            if (const ChildRun child = runFfmpeg(source, theirs, scratch.path, threads); child.ok) {
                theirMs.push_back(child.cpuSeconds * 1000.0 / frameCount());
                ratios.push_back(ourPerFrame / theirMs.back());
            }
            if (const ChildRun child = runFfmpeg(source, theirsAuto, scratch.path, {}); child.ok) {
                theirAutoMs.push_back(child.cpuSeconds * 1000.0 / frameCount());
                autoRatios.push_back(ourPerFrame / theirAutoMs.back());
            }
        }
        reportCounts(state, last.statistics);
        state.counters["encoder_threads"] = encoderThreads;
        state.counters["cpu_ms_per_frame"] = median(ourMs);
        state.counters["frames_per_wall_second"] =
            ourWall > 0 ? static_cast<double>(last.statistics.encoded) * double(ourMs.size()) / ourWall : 0;
        state.counters["bytes"] = static_cast<double>(last.bytes);
        if (ffmpeg) state.counters["psnr_dB"] = psnrAgainstSource(ours, source, scratch.path);
        if (!ratios.empty()) {
            state.counters["ffmpeg_cpu_ms_per_frame"] = median(theirMs);
            state.counters["cpu_over_ffmpeg"] = median(ratios);
            state.counters["cpu_over_ffmpeg_lowest"] = *std::min_element(ratios.begin(), ratios.end());
            state.counters["cpu_over_ffmpeg_highest"] = *std::max_element(ratios.begin(), ratios.end());
            std::error_code error;
            state.counters["ffmpeg_bytes"] = static_cast<double>(fs::file_size(theirs, error));
            state.counters["ffmpeg_psnr_dB"] = psnrAgainstSource(theirs, source, scratch.path);
        }
        if (!autoRatios.empty()) {
            state.counters["ffmpeg_auto_threads_cpu_ms_per_frame"] = median(theirAutoMs);
            state.counters["cpu_over_ffmpeg_auto_threads"] = median(autoRatios);
        }
    }
}
BENCHMARK(BM_Encode1080pBesideFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 1080p frame turned into planar 4:2:0: as the writer did before (swscale, fast bilinear)
// and as it does now (libyuv), each read back into BGRA by the same converter and compared
// with the source (PSNR over B, G and R), with the CPU time per conversion.
double psnrOfBgra(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c) {
            const double d = double(a[i + c]) - double(b[i + c]);
            sum += d * d;
            ++n;
        }
    const double mse = sum / double(n);
    return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

void BM_ConversionBeforeAndNow(benchmark::State& state) {
    const auto& source = pictures()[3];
    const int cw = (kWidth + 1) / 2, ch = (kHeight + 1) / 2;
    std::vector<std::uint8_t> y(std::size_t(kWidth) * kHeight), u(std::size_t(cw) * ch), v(u.size());
    std::vector<std::uint8_t> back(source.size());
    auto readBack = [&] {
        libyuv::I420ToARGB(y.data(), kWidth, u.data(), cw, v.data(), cw, back.data(), kWidth * 4, kWidth, kHeight);
        return psnrOfBgra(source, back);
    };
    const int repeats = benchsupport::quickOr(3, 30);
    for (auto _ : state) {
        SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                         SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        const std::uint8_t* const in[4] = {source.data(), nullptr, nullptr, nullptr};
        const int inStride[4] = {kWidth * 4, 0, 0, 0};
        std::uint8_t* const out[4] = {y.data(), u.data(), v.data(), nullptr};
        const int outStride[4] = {kWidth, cw, cw, 0};
        std::uint64_t t0 = platform::threadCpuNanoseconds();
        for (int i = 0; i < repeats; ++i) sws_scale(sws, in, inStride, 0, kHeight, out, outStride);
        const double swsMs = double(platform::threadCpuNanoseconds() - t0) / 1e6 / repeats;
        sws_freeContext(sws);
        state.counters["before_swscale_psnr_dB"] = readBack();
        state.counters["before_swscale_ms"] = swsMs;

        t0 = platform::threadCpuNanoseconds();
        for (int i = 0; i < repeats; ++i)
            libyuv::ARGBToI420(source.data(), kWidth * 4, y.data(), kWidth, u.data(), cw, v.data(), cw, kWidth,
                               kHeight);
        const double yuvMs = double(platform::threadCpuNanoseconds() - t0) / 1e6 / repeats;
        state.counters["now_libyuv_psnr_dB"] = readBack();
        state.counters["now_libyuv_ms"] = yuvMs;
    }
}
BENCHMARK(BM_ConversionBeforeAndNow)->Iterations(1)->Unit(benchmark::kMillisecond);

// What an offer costs on the recording thread: a picture of the movie's own size (converted
// straight into the queued picture), and pictures of another camera chosen while recording
// (converted at their size, then scaled into the part of the movie with their proportions, the
// rest filled black). CPU time per queued picture, from the writer's own count.
void BM_OfferSameSizeAndFitted(benchmark::State& state) {
    pictures();
    testsupport::ScratchFolder scratch("lumetra-movie-bench");
    struct Source {
        const char* counter;
        int width, height;
    };
    // Views of the 1080p pictures: their rows keep the 1080p stride.
    const Source sources[] = {{"same_size_1920x1080", kWidth, kHeight},
                              {"fitted_4x3_1440x1080", 1440, 1080},
                              {"fitted_4x3_640x480", 640, 480},
                              {"scaled_16x9_1280x720", 1280, 720}};
    const int offers = benchsupport::quickOr(8, 60);
    for (auto _ : state) {
        for (const Source& source : sources) {
            std::atomic<double> clockMs{1.7e6};
            const auto oldClock = platform::setMonotonicClock([&clockMs] { return clockMs.load(); });
            {
                MovieCapturer writer(kWidth, kHeight);
                writer.setFilePath((scratch.path / "offers.mp4").string());
                writer.startRecording();
                for (int i = 0; i < offers; ++i) {
                    clockMs = 1.7e6 + i * 1000.0 / 30.0;
                    while (writer.queuedFrameCount() >= MovieCapturer::kMaxQueuedFrames)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    const auto& p = pictures()[static_cast<std::size_t>(i % kDistinctPictures)];
                    writer.addImageToMovie(
                        MovieImage{p.data(), source.width, source.height, kWidth * 4, p.size(), MoviePixelOrder::BGRA});
                }
                const MovieCapturer::Statistics s = writer.statistics();
                state.counters[std::string("offer_cpu_ms_") + source.counter] =
                    s.queued ? static_cast<double>(s.offerCpuNanoseconds) / 1e6 / static_cast<double>(s.queued) : 0;
            }
            platform::setMonotonicClock(oldClock);
            fs::remove(scratch.path / "offers.mp4");
        }
    }
}
BENCHMARK(BM_OfferSameSizeAndFitted)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return benchsupport::runBenchmarks(argc, argv); }
