// Recording 300 frames of 1920 x 1080: once fed at 30 frames a second on the real clock (what
// a camera does), once as fast as the worker takes them, the latter beside the ffmpeg command
// line encoding the same frames to MPEG-4 Part 2.
#include "movie/MovieCapturer.h"

#include "platform/foundation/System.h"
#include "tests/support/ScratchFiles.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 300;
constexpr int kDistinctPictures = 8;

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

void reportWriter(benchmark::State& state, const MovieCapturer::Statistics& s, double seconds, long baselineKb) {
    const double cpuSeconds = static_cast<double>(s.workerCpuNanoseconds) / 1e9;
    state.counters["offered"] = static_cast<double>(s.offered);
    state.counters["encoded"] = static_cast<double>(s.encoded);
    state.counters["dropped"] = static_cast<double>(s.droppedQueueFull + s.droppedBadImage);
    state.counters["refused"] = static_cast<double>(s.refusedStamp);
    state.counters["worker_cpu_ms_per_frame"] = s.encoded ? cpuSeconds * 1000.0 / static_cast<double>(s.encoded) : 0;
    state.counters["worker_core_share_pct"] = seconds > 0 ? 100.0 * cpuSeconds / seconds : 0;
    state.counters["peak_rss_MB"] = static_cast<double>(residentKb("VmHWM")) / 1024.0;
    state.counters["peak_rise_MB"] = static_cast<double>(residentKb("VmHWM") - baselineKb) / 1024.0;
}

// Fed on the real clock at 30 frames a second, as the recording thread offers each new frame.
void BM_Record1080pAt30fps(benchmark::State& state) {
    pictures();
    testsupport::ScratchFolder scratch("lumetra-movie-bench");
    for (auto _ : state) {
        const long baseline = residentKb("VmRSS");
        resetPeakResident();
        const auto begin = std::chrono::steady_clock::now();
        MovieCapturer writer(kWidth, kHeight);
        writer.setFilePath((scratch.path / "paced.mp4").string());
        writer.startRecording();
        for (int i = 0; i < kFrames; ++i) {
            std::this_thread::sleep_until(begin + std::chrono::microseconds(i * 1000000LL / 30));
            writer.addImageToMovie(imageOf(i));
        }
        const auto result = writer.endRecording();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (result.status != MovieSaveResult::Status::Published) state.SkipWithError("movie not published");
        reportWriter(state, writer.statistics(), seconds, baseline);
        state.counters["megabytes"] = static_cast<double>(writer.savingFileSize()) / 1e6;
        fs::remove(scratch.path / "paced.mp4");
    }
}
BENCHMARK(BM_Record1080pAt30fps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Seconds the ffmpeg command line takes for the same frames, or a negative number when it
// cannot be run.
double ffmpegSeconds(const fs::path& folder) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return -1;
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgba -s " +
                                std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                " -i - -c:v mpeg4 " + (folder / "reference.mp4").string();
    const auto begin = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "w");
    if (pipe == nullptr) return -1;
    bool fed = true;
    for (int i = 0; i < kFrames && fed; ++i) {
        const auto& p = pictures()[static_cast<std::size_t>(i % kDistinctPictures)];
        fed = std::fwrite(p.data(), 1, p.size(), pipe) == p.size();
    }
    const int rc = ::pclose(pipe);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return fed && rc == 0 ? seconds : -1;
}

// As fast as the worker takes frames: a fake clock moves one thirtieth per frame, and a frame
// that finds the queue full is offered again once there is room.
void BM_Encode1080pThroughput(benchmark::State& state) {
    pictures();
    testsupport::ScratchFolder scratch("lumetra-movie-bench");
    for (auto _ : state) {
        double clockMs = 1.7e12;
        auto oldClock = platform::setWallClock([&clockMs] { return clockMs; });
        const long baseline = residentKb("VmRSS");
        resetPeakResident();
        const auto begin = std::chrono::steady_clock::now();
        MovieCapturer writer(kWidth, kHeight);
        writer.setFilePath((scratch.path / "fast.mp4").string());
        writer.startRecording();
        for (int i = 0; i < kFrames; ++i) {
            clockMs = 1.7e12 + i * 1000.0 / 30.0;
            while (writer.queuedFrameCount() >= MovieCapturer::kMaxQueuedFrames)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            writer.addImageToMovie(imageOf(i));
        }
        const auto result = writer.endRecording();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        platform::setWallClock(oldClock);
        if (result.status != MovieSaveResult::Status::Published) state.SkipWithError("movie not published");
        reportWriter(state, writer.statistics(), seconds, baseline);
        state.counters["seconds"] = seconds;
        state.counters["frames_per_second"] = kFrames / seconds;

        const double reference = ffmpegSeconds(scratch.path);
        state.counters["ffmpeg_cli_seconds"] = reference;
        state.counters["ratio_to_ffmpeg_cli"] = reference > 0 ? seconds / reference : 0;
        fs::remove(scratch.path / "fast.mp4");
        fs::remove(scratch.path / "reference.mp4");
    }
}
BENCHMARK(BM_Encode1080pThroughput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
