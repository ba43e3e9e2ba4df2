// Parsing a configuration descriptor of about 4 KiB: a camera with six formats of 16 frames
// each and twelve alternate settings.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/QuickMode.h"
#include "tests/usbcamera/DescriptorBuilder.h"
#include "usbcamera/confdesc.h"

namespace {

// Builds the descriptor in one pass: a video control interface with a camera terminal, a
// processing unit and an output terminal, then streaming interface 1 with an input header for six
// formats, each followed by its frames and a colour descriptor, then twelve alternate settings,
// each with one isochronous IN endpoint.
std::vector<std::uint8_t> largeCamera() {
    constexpr std::uint8_t kFormats = 6;
    constexpr std::uint8_t kFramesPerFormat = 16;
    DescriptorBuilder b;
    b.config()
        .videoControl(0)
        .vcHeader(0x0110)
        .cameraTerminal(1, {0x0e, 0x20, 0x00})
        .processingUnit(2, 0x175b)
        .outputTerminal(3, 2)
        .videoStreaming(1, 0)
        .inputHeader(kFormats, 1);
    for (std::uint8_t f = 1; f <= kFormats; ++f) {
        // Odd formats are uncompressed and even ones MJPEG, so the six split three and three.
        const bool mjpeg = f % 2 == 0;
        if (mjpeg)
            b.mjpegFormat(f, kFramesPerFormat);
        else
            b.uncompressedFormat(f, kFramesPerFormat);
        for (std::uint8_t i = 1; i <= kFramesPerFormat; ++i) {
            // Frame i is 160·i by 90·i: frame 1 is 160×90 and frame 16 is 2560×1440, well inside
            // 16 bits.
            const auto width = static_cast<std::uint16_t>(160 * i);
            const auto height = static_cast<std::uint16_t>(90 * i);
            b.frame(mjpeg ? DescriptorBuilder::kMjpegFrame : DescriptorBuilder::kUncompressedFrame, i, width, height,
                    {333333, 666666, 1000000});
        }
        b.colour(1, 1, 4);
    }
    // Alternate setting n gets a packet size of 128·n, from 128 at setting 1 to 1536 at setting
    // 12.
    for (std::uint8_t alt = 1; alt <= 12; ++alt) b.videoStreaming(1, alt, 1).isoIn(static_cast<std::uint16_t>(128 * alt));
    return b.bytes();
}

void BM_ParseConfigurationDescriptor(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = largeCamera();
    const auto length = static_cast<std::uint16_t>(bytes.size());
    std::size_t frames = 0;
    for (auto _ : state) {
        // A fresh parser on each iteration, so every iteration times a whole parse from an empty
        // state.
        confdesc parser;
        parser.initConfdesc(bytes, length);
        // The first format's frame count is kept for a counter, so a parse that drops frames shows
        // in the report.
        frames = parser.getAt(0)->frames.size();
        benchmark::DoNotOptimize(parser.num_formats());
    }
    // The total bytes parsed over all iterations, from which the report gives a throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
    state.counters["descriptor_bytes"] = static_cast<double>(length);
    state.counters["frames_per_format"] = static_cast<double>(frames);
}
BENCHMARK(BM_ParseConfigurationDescriptor);

}  // namespace

int main(int argc, char** argv) { return benchsupport::runBenchmarks(argc, argv); }
