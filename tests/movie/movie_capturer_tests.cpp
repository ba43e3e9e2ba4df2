// MovieCapturer against the real FFmpeg: every movie is read back with libavformat (and
// decoded with libavcodec where the picture matters). The clock is the only thing replaced.
#include "movie/MovieCapturer.h"
#include "movie/MovieFile.h"
#include "movie/StreamHeader.h"

#include "platform/foundation/Files.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/ScratchFiles.h"
#include "tests/support/StandardErrorCapture.h"
#include "platform/foundation/System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr double kThirtieth = 1000.0 / 30.0;

// ---- pictures --------------------------------------------------------------------------

struct Rgb {
    int r, g, b;
};
// Four quadrants of distinct colours: a picture read with the wrong row width or the wrong
// byte order no longer shows them where they belong.
constexpr Rgb kTopLeft{255, 0, 0}, kTopRight{0, 255, 0}, kBottomLeft{0, 0, 255}, kBottomRight{255, 255, 255};

struct Bitmap {
    std::vector<std::uint8_t> bytes;
    int width = 0, height = 0, stride = 0;
    MoviePixelOrder order = MoviePixelOrder::BGRA;

    MovieImage image() const {
        return MovieImage{bytes.data(), width, height, stride, bytes.size(), order};
    }
};

void putPixel(Bitmap& b, int x, int y, Rgb c) {
    std::uint8_t* p = b.bytes.data() + static_cast<std::size_t>(y) * b.stride + static_cast<std::size_t>(x) * 4;
    if (b.order == MoviePixelOrder::BGRA) {
        p[0] = static_cast<std::uint8_t>(c.b), p[1] = static_cast<std::uint8_t>(c.g), p[2] = static_cast<std::uint8_t>(c.r);
    } else {
        p[0] = static_cast<std::uint8_t>(c.r), p[1] = static_cast<std::uint8_t>(c.g), p[2] = static_cast<std::uint8_t>(c.b);
    }
    p[3] = 255;
}

Bitmap quadrants(int width, int height, int padding = 0, MoviePixelOrder order = MoviePixelOrder::BGRA) {
    Bitmap b;
    b.width = width, b.height = height, b.stride = width * 4 + padding, b.order = order;
    b.bytes.assign(static_cast<std::size_t>(b.stride) * height, 0x5A);  // padding holds junk
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool left = x < width / 2, top = y < height / 2;
            putPixel(b, x, y, top ? (left ? kTopLeft : kTopRight) : (left ? kBottomLeft : kBottomRight));
        }
    return b;
}

Bitmap noise(int width, int height, unsigned seed) {
    Bitmap b;
    b.width = width, b.height = height, b.stride = width * 4;
    b.bytes.resize(static_cast<std::size_t>(b.stride) * height);
    std::mt19937 random(seed);
    for (auto& byte : b.bytes) byte = static_cast<std::uint8_t>(random());
    return b;
}

// ---- reading movies back ---------------------------------------------------------------

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using InputPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

InputPtr openMovie(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    return InputPtr(raw);
}

struct MovieInfo {
    std::string demuxer;
    std::string majorBrand;
    int streams = 0;
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::uint32_t codecTag = 0;
    int width = 0, height = 0;
    int extradataSize = 0;
    std::vector<std::int64_t> stampsInThirtieths;
    std::uint64_t packetBytes = 0;
    std::vector<std::uint8_t> firstPacket;
};

std::optional<MovieInfo> readMovie(const std::string& path) {
    InputPtr in = openMovie(path);
    if (!in) return std::nullopt;
    MovieInfo info;
    info.demuxer = in->iformat->name;
    if (auto* e = av_dict_get(in->metadata, "major_brand", nullptr, 0)) info.majorBrand = e->value;
    info.streams = static_cast<int>(in->nb_streams);
    if (info.streams < 1) return info;
    // Codec, tag and global header as the container's header holds them, before probing
    // the stream could fill in extradata from the first packet.
    AVStream* st = in->streams[0];
    info.codec = st->codecpar->codec_id;
    info.codecTag = st->codecpar->codec_tag;
    info.extradataSize = st->codecpar->extradata_size;
    // The QuickTime reader leaves an MPEG-4 stream's size to probing.
    if (avformat_find_stream_info(in.get(), nullptr) < 0) return std::nullopt;
    info.width = st->codecpar->width;
    info.height = st->codecpar->height;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(in.get(), pkt) == 0) {
        const std::int64_t stamp = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        info.stampsInThirtieths.push_back(av_rescale_q(stamp, st->time_base, AVRational{1, 30}));
        info.packetBytes += static_cast<std::uint64_t>(pkt->size);
        if (info.firstPacket.empty()) info.firstPacket.assign(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return info;
}

// The first (or the last) picture of a movie as RGB24 rows of its stream's size.
std::optional<std::vector<std::uint8_t>> pictureRgb(const std::string& path, int& width, int& height, bool last) {
    InputPtr in = openMovie(path);
    if (!in || in->nb_streams < 1) return std::nullopt;
    AVStream* st = in->streams[0];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (decoder == nullptr) return std::nullopt;
    AVCodecContext* ctx = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(ctx, st->codecpar);
    std::optional<std::vector<std::uint8_t>> rgb;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(ctx, decoder, nullptr) == 0) {
        bool got = false;
        AVFrame* received = av_frame_alloc();
        while ((!got || last) && av_read_frame(in.get(), pkt) == 0) {
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            while ((!got || last) && avcodec_receive_frame(ctx, received) == 0) {
                av_frame_unref(frame);
                av_frame_move_ref(frame, received);
                got = true;
            }
        }
        avcodec_send_packet(ctx, nullptr);
        while ((!got || last) && avcodec_receive_frame(ctx, received) == 0) {
            av_frame_unref(frame);
            av_frame_move_ref(frame, received);
            got = true;
        }
        av_frame_free(&received);
        if (got) {
            width = frame->width, height = frame->height;
            std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3);
            SwsContext* sws = sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                                             AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
            std::uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
            int dstStride[4] = {width * 3, 0, 0, 0};
            sws_scale(sws, frame->data, frame->linesize, 0, height, dst, dstStride);
            sws_freeContext(sws);
            rgb = std::move(out);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return rgb;
}

// Mean colour of a 6 x 6 block centred on (cx, cy).
Rgb meanAround(const std::vector<std::uint8_t>& rgb, int width, int cx, int cy) {
    long r = 0, g = 0, b = 0;
    for (int y = cy - 3; y < cy + 3; ++y)
        for (int x = cx - 3; x < cx + 3; ++x) {
            const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            r += p[0], g += p[1], b += p[2];
        }
    return Rgb{static_cast<int>(r / 36), static_cast<int>(g / 36), static_cast<int>(b / 36)};
}

::testing::AssertionResult near(Rgb got, Rgb want, const char* where) {
    const int tolerance = 48;
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << where << ": got (" << got.r << "," << got.g << "," << got.b
                                         << ") want (" << want.r << "," << want.g << "," << want.b << ")";
}

// The types of the top-level boxes of an MP4 or QuickTime file, read without FFmpeg.
std::vector<std::string> topLevelBoxes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> types;
    unsigned char head[16];
    std::uint64_t at = 0;
    while (in.seekg(static_cast<std::streamoff>(at)) && in.read(reinterpret_cast<char*>(head), 8)) {
        std::uint64_t size = (std::uint64_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        if (size == 1 && in.read(reinterpret_cast<char*>(head + 8), 8)) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | head[i];
        }
        types.emplace_back(reinterpret_cast<const char*>(head + 4), 4);
        if (size < 8) break;
        at += size;
    }
    return types;
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// One entry ("format=duration", "stream=color_range") of a movie as the ffprobe tool reads
// it; absent when it cannot.
std::optional<std::string> ffprobeEntry(const std::string& path, const std::string& entry) {
    const std::string command = std::string(LUMETRA_FFPROBE) + " -v error -show_entries " + entry +
                                " -of default=noprint_wrappers=1:nokey=1 '" + path + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return std::nullopt;
    char line[128] = {};
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr) return std::nullopt;
    std::string value = line;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

// The duration of a movie in seconds as the ffprobe tool reads it; absent when it cannot.
std::optional<double> ffprobeDuration(const std::string& path) {
    const std::optional<std::string> text = ffprobeEntry(path, "format=duration");
    if (!text) return std::nullopt;
    char* end = nullptr;
    const double seconds = std::strtod(text->c_str(), &end);
    if (end == text->c_str()) return std::nullopt;
    return seconds;
}

std::vector<std::string> tempFilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind(".NorviqueLumetra-", 0) == 0) names.push_back(e.path().string());
    return names;
}

// ---- fixture ---------------------------------------------------------------------------

// Each test gets a folder of its own with a "tmp" folder that stands in for the system's
// temporary folder, and a clock that moves only when the test says so.
class MovieCapturerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "lumetra-movie-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        useTemporaryFolder(root_ / "tmp");
        oldClock_ = platform::setMonotonicClock([this] { return kEpochMs + nowMs_; });
    }
    void TearDown() override {
        platform::setMonotonicClock(oldClock_);
        if (oldTmpdir_) ::setenv("TMPDIR", oldTmpdir_->c_str(), 1);
        else ::unsetenv("TMPDIR");
        std::error_code ec;
        fs::remove_all(root_, ec);
        if (!extraFolder_.empty()) fs::remove_all(extraFolder_, ec);
    }

    void useTemporaryFolder(const fs::path& folder) {
        if (!savedTmpdir_) {
            savedTmpdir_ = true;
            if (const char* t = std::getenv("TMPDIR")) oldTmpdir_ = t;
        }
        fs::create_directories(folder);
        tmp_ = folder;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }

    std::string moviePath(const std::string& name) const { return (root_ / name).string(); }

    // Offers a picture with the clock at `ms` after the first offer.
    void offerAt(MovieCapturer& writer, double ms, const MovieImage& image) {
        nowMs_ = ms;
        writer.addImageToMovie(image);
    }

    // Records `count` copies of a picture, one every thirtieth of a second, and ends.
    MovieSaveResult record(MovieCapturer& writer, const std::string& path, int count, const Bitmap& picture) {
        writer.setFilePath(path);
        writer.startRecording();
        for (int i = 0; i < count; ++i) offerAt(writer, i * kThirtieth, picture.image());
        return writer.endRecording();
    }

    static constexpr double kEpochMs = 1.7e12;
    // Read by the writer's threads as well (the flushes to the disk keep to it).
    std::atomic<double> nowMs_{0};
    fs::path root_, tmp_, extraFolder_;
    platform::WallClock oldClock_;
    bool savedTmpdir_ = false;
    std::optional<std::string> oldTmpdir_;
};

// ---- tests -----------------------------------------------------------------------------

// The permission bits of a file; 0 when it cannot be read.
unsigned fileMode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
}

// The mode of a new file under the process's umask.
unsigned ordinaryMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~unsigned(mask);
}

TEST_F(MovieCapturerTest, ContainerFollowsThePathsEnding) {
    struct Case {
        const char* name;
        const char* demuxer;
        const char* brand;  // MP4 and QuickTime differ in their file-type box
        bool globalHeader;
    };
    const Case cases[] = {
        {"a.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "isom", true},
        {"b.mov", "mov,mp4,m4a,3gp,3g2,mj2", "qt  ", true},
        {"c.MP4", "mov,mp4,m4a,3gp,3g2,mj2", "qt  ", true},  // compared case-sensitively
        {"d.avi", "avi", "", false},
        {"eavi", "avi", "", false},  // no dot needed
    };
    const Bitmap picture = quadrants(kWidth, kHeight);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieCapturer writer(kWidth, kHeight);
        const auto result = record(writer, moviePath(c.name), 5, picture);
        ASSERT_EQ(result.status, MovieSaveResult::Status::Published);
        EXPECT_FALSE(result.leftoverPath);
        // A published movie is an ordinary file of the user's, like a photo.
        EXPECT_EQ(fileMode(moviePath(c.name)), ordinaryMode());

        auto info = readMovie(moviePath(c.name));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->demuxer, c.demuxer);
        EXPECT_EQ(info->majorBrand, c.brand);
        ASSERT_EQ(info->streams, 1);
        EXPECT_EQ(info->codec, AV_CODEC_ID_MPEG4);
        EXPECT_EQ(info->width, kWidth);
        EXPECT_EQ(info->height, kHeight);
        EXPECT_EQ(info->stampsInThirtieths, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
        EXPECT_EQ(writer.savingFileSize(), info->packetBytes);
        if (c.globalHeader) {
            EXPECT_GT(info->extradataSize, 0);
            // Written in fragments, published as one ordinary movie that ffprobe reads whole.
            const std::vector<std::string> boxes = topLevelBoxes(moviePath(c.name));
            EXPECT_TRUE(contains(boxes, "moov"));
            EXPECT_FALSE(contains(boxes, "moof"));
            const std::optional<double> seconds = ffprobeDuration(moviePath(c.name));
            ASSERT_TRUE(seconds);
            EXPECT_NEAR(*seconds, 5.0 / 30, 0.002);
            // The colours libyuv's conversion gives, declared in either container (QuickTime's
            // colour box has no range: the stream's own header carries it).
            EXPECT_EQ(ffprobeEntry(moviePath(c.name), "stream=color_range"), "tv");
            EXPECT_EQ(ffprobeEntry(moviePath(c.name), "stream=color_space"), "smpte170m");
            EXPECT_EQ(ffprobeEntry(moviePath(c.name), "stream=color_primaries"), "smpte170m");
        } else {
            EXPECT_EQ(info->codecTag, MKTAG('X', 'V', 'I', 'D'));
            EXPECT_EQ(info->extradataSize, 0);
            // The stream headers travel inside the first packet instead.
            ASSERT_GE(info->firstPacket.size(), 4u);
            EXPECT_EQ(info->firstPacket[0], 0);
            EXPECT_EQ(info->firstPacket[1], 0);
            EXPECT_EQ(info->firstPacket[2], 1);
        }
        EXPECT_TRUE(tempFilesIn(tmp_).empty());
    }
}

// FFmpeg's own lines (its description of the container being written) are the program's
// diagnostic lines: none reaches a terminal, each names the movie it is about and is whole on
// one line, with the terminal controls of a hostile temporary folder's name escaped.
TEST_F(MovieCapturerTest, FFmpegLogGoesToTheSystemLogEscaped) {
    useTemporaryFolder(root_ / "tmp\r\b\n\x9b[2J");
    testsupport::LogCapture log;
    std::string terminal;
    {
        testsupport::StandardErrorCapture err;
        MovieCapturer writer(kWidth, kHeight);
        ASSERT_EQ(record(writer, moviePath("hostile.mov"), 3, quadrants(kWidth, kHeight)).status,
                  MovieSaveResult::Status::Published);
        terminal = err.text();
    }
    EXPECT_EQ(terminal, "");
    const std::string dump =
        "FFmpeg: " + moviePath("hostile.mov") + ": Output #0, mov, to '" + platform::escapeControlCharacters(tmp_.string());
    EXPECT_EQ(log.count(dump), 1);
    for (const std::string& line : log.lines()) EXPECT_EQ(line, platform::escapeControlCharacters(line));
}

// The colours go into the stream's header only where it is laid out as the encoder writes it;
// any other header is kept as it is.
TEST(StreamHeader, OnlyTheEncodersOwnVisualObjectHeaderIsRewritten) {
    using Bytes = std::vector<std::uint8_t>;
    // Sequence header, visual object header (identified, version 1, priority 1, a video object,
    // no signal type, stuffing), then the video object's start code.
    const Bytes encoders = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x89, 0x13, 0, 0, 1, 0x00};
    const std::optional<Bytes> declared = movie_header::withVideoSignal(encoders.data(), encoders.size(), {});
    ASSERT_TRUE(declared);
    // Signal type: unspecified format, limited range, BT.601 primaries, transfer and matrix.
    EXPECT_EQ(*declared, (Bytes{0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x89, 0x1D, 0x41, 0x81, 0x81, 0x9F, 0, 0, 1, 0x00}));
    const struct {
        const char* name;
        Bytes header;
    } refused[] = {
        {"no visual object header", {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0x00}},
        {"already declares a signal type", *declared},
        {"a still texture, not a video object", {0, 0, 1, 0xB5, 0x89, 0x23, 0, 0, 1, 0x00}},
        {"no start code after it", {0, 0, 1, 0xB5, 0x89, 0x13, 0x55, 0, 0, 1, 0x00}},
        {"cut short", {0, 0, 1, 0xB5, 0x89}},
    };
    for (const auto& c : refused) EXPECT_FALSE(movie_header::withVideoSignal(c.header.data(), c.header.size(), {})) << c.name;
}

TEST_F(MovieCapturerTest, StampsCountThirtiethsAndOnlyRisingOnesAreEncoded) {
    // Offer times in ms after the first offer, with the frame number each one gets:
    // 0 ->0, 10 ->0, 20 ->1, 40 ->1, 30 ->1, 100 ->3, -50 ->-2 (halves away from zero), 200 ->6.
    const double offers[] = {0, 10, 20, 40, 30, 100, -50, 200};
    const Bitmap picture = quadrants(kWidth, kHeight);
    MovieCapturer writer(kWidth, kHeight);
    writer.setFilePath(moviePath("m.mov"));
    writer.startRecording();
    for (double ms : offers) offerAt(writer, ms, picture.image());
    ASSERT_EQ(writer.endRecording().status, MovieSaveResult::Status::Published);

    auto info = readMovie(moviePath("m.mov"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->stampsInThirtieths, (std::vector<std::int64_t>{0, 1, 3, 6}));
    const auto stats = writer.statistics();
    EXPECT_EQ(stats.queued, 8u);
    EXPECT_EQ(stats.refusedStamp, 4u);
    EXPECT_EQ(stats.encoded, 4u);
}

TEST_F(MovieCapturerTest, WhatIsOnDiskPlaysWhileTheRecordingRuns) {
    // A kill at any moment leaves the temporary file as it is on disk now: a copy of it must
    // be a movie of every whole picture group written so far.
    const Bitmap picture = quadrants(kWidth, kHeight);
    for (const char* name : {"running.mp4", "running.mov"}) {
        SCOPED_TRACE(name);
        MovieCapturer writer(kWidth, kHeight);
        writer.setFilePath(moviePath(name));
        writer.startRecording();
        for (int i = 0; i < 30; ++i) {
            offerAt(writer, i * kThirtieth, picture.image());
            while (writer.queuedFrameCount() > 0) std::this_thread::yield();
        }
        // The running recording holds its file: nobody may take it for a leftover.
        platform::UniqueFd other(::open(writer.temporaryPath().c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(other);
        EXPECT_FALSE(platform::lockFile(other.get()));

        const std::string snapshot = moviePath(std::string("snapshot-") + name);
        fs::copy_file(writer.temporaryPath(), snapshot);
        EXPECT_TRUE(contains(topLevelBoxes(snapshot), "moof"));
        auto info = readMovie(snapshot);
        ASSERT_TRUE(info);
        std::vector<std::int64_t> groups(24);
        for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = std::int64_t(i);
        EXPECT_EQ(info->stampsInThirtieths, groups);
        ASSERT_EQ(writer.endRecording().status, MovieSaveResult::Status::Published);
        EXPECT_EQ(readMovie(moviePath(name))->stampsInThirtieths.size(), 30u);
    }
}

TEST_F(MovieCapturerTest, LeftoversOfKilledRecordingsAreRescuedIntoTheMovies) {
    // What a killed recording leaves: its temporary file as it was on disk at that moment.
    // Snapshots of a running recording's file after the header and after 30 pictures serve.
    std::string headerOnly, twoGroups, aviBytes;
    {
        const Bitmap picture = quadrants(kWidth, kHeight);
        MovieCapturer writer(kWidth, kHeight);
        writer.setFilePath(moviePath("source.mov"));
        writer.startRecording();
        for (int i = 0; i < 30; ++i) {
            offerAt(writer, i * kThirtieth, picture.image());
            while (writer.queuedFrameCount() > 0) std::this_thread::yield();
            if (i == 0) headerOnly = *platform::readWholeFile(writer.temporaryPath(), 1 << 20);
        }
        twoGroups = *platform::readWholeFile(writer.temporaryPath(), 1 << 20);
        MovieCapturer avi(kWidth, kHeight);
        ASSERT_EQ(record(avi, moviePath("source.avi"), 4, picture).status, MovieSaveResult::Status::Published);
        aviBytes = *platform::readWholeFile(moviePath("source.avi"), 1 << 20);
    }
    ASSERT_LT(headerOnly.size(), twoGroups.size());

    const fs::path leftovers = root_ / "left";
    fs::create_directories(leftovers);
    const std::time_t anHourAgo = std::time(nullptr) - 3600;
    auto plant = [&](const std::string& name, const std::string& bytes, bool young = false) {
        std::ofstream((leftovers / name).string(), std::ios::binary) << bytes;
        ::chmod((leftovers / name).c_str(), 0600);
        if (!young) testsupport::setModificationTime((leftovers / name).string(), anHourAgo);
        return (leftovers / name).string();
    };
    const std::string own = ".NorviqueLumetra-recording-";
    plant(own + "Whole00001", twoGroups);
    plant(own + "Cut0000001", twoGroups.substr(0, twoGroups.size() - 100));  // killed mid-fragment
    plant(own + "Empty00001", headerOnly);                                   // killed before a picture
    plant(own + "Avi0000001", aviBytes);
    plant(own + "Nothing001", "");                                           // killed before the header
    plant(own + "Young00001", twoGroups, true);  // its recording may still be writing it
    plant("tempfile.Whole1", twoGroups);         // another program's
    plant(own + "Busy000001", twoGroups);        // a recording still running holds it
    fs::create_symlink(leftovers / (own + "Whole00001"), leftovers / (own + "Link000001"));
    platform::UniqueFd busy(::open((leftovers / (own + "Busy000001")).c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(platform::lockFile(busy.get()));

    const fs::path movies = root_ / "Movies";
    fs::create_directories(movies);
    std::ofstream((movies / "Movie0000.mov").string()) << "taken";
    int next = 0;
    auto nextMoviePath = [&](const std::string& extension) {
        char name[32];
        std::snprintf(name, sizeof name, "Movie%04d.%s", next++, extension.c_str());
        return std::optional<std::string>((movies / name).string());
    };
    testsupport::LogCapture log;
    std::vector<std::string> rescued = movie_file::recoverLeftoverMovies(leftovers.string(), nextMoviePath);
    std::sort(rescued.begin(), rescued.end());

    std::vector<std::int64_t> groupOne(12), groupsOneAndTwo(24);
    for (std::size_t i = 0; i < groupsOneAndTwo.size(); ++i) groupsOneAndTwo[i] = std::int64_t(i);
    for (std::size_t i = 0; i < groupOne.size(); ++i) groupOne[i] = std::int64_t(i);
    ASSERT_EQ(rescued.size(), 3u);
    std::vector<std::size_t> pictures;
    for (const std::string& movie : rescued) {
        SCOPED_TRACE(movie);
        auto info = readMovie(movie);
        ASSERT_TRUE(info);
        pictures.push_back(info->stampsInThirtieths.size());
        if (fs::path(movie).extension() == ".avi") continue;
        EXPECT_EQ(fs::path(movie).extension(), ".mov");
        EXPECT_TRUE(info->stampsInThirtieths == groupOne || info->stampsInThirtieths == groupsOneAndTwo);
        EXPECT_EQ(fileMode(movie), ordinaryMode());
        EXPECT_TRUE(log.contains(movie));
    }
    std::sort(pictures.begin(), pictures.end());
    EXPECT_EQ(pictures, (std::vector<std::size_t>{4, 12, 24}));
    EXPECT_EQ(platform::readWholeFile((movies / "Movie0000.mov").string(), 10), std::optional<std::string>("taken"));

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(leftovers)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{own + "Busy000001", own + "Link000001", own + "Young00001",
                                              "tempfile.Whole1"}));
}

// An encoder that holds pictures back (B-frames) hands the last of them out only at the end,
// where they complete a fragment that asks for a flush to the disk like any other. The end
// writes every picture and leaves no thread of its own running; a flushing thread started
// after the end had stopped the last one would never be joined, and the writer's release would
// end the process ("terminate called without an active exception").
TEST_F(MovieCapturerTest, PicturesTheEncoderHeldBackAreWrittenAtTheEnd) {
    const Bitmap picture = quadrants(kWidth, kHeight);
    constexpr int kPictures = 24;  // two picture groups: the second one's key picture is held
    {
        MovieCapturer writer(kWidth, kHeight);
        writer.setMaxBFrames(2);
        writer.setFilePath(moviePath("held.mp4"));
        writer.startRecording();
        for (int i = 0; i < kPictures; ++i) {
            offerAt(writer, i * kThirtieth, picture.image());
            while (writer.queuedFrameCount() > 0) std::this_thread::yield();
        }
        // Long after the last flush: the fragment the end completes asks for one.
        nowMs_ = nowMs_ + 10000;
        ASSERT_EQ(writer.endRecording().status, MovieSaveResult::Status::Published);
        EXPECT_EQ(writer.statistics().encoded, std::uint64_t(kPictures));
    }
    auto info = readMovie(moviePath("held.mp4"));
    ASSERT_TRUE(info);
    // Stored in the order the encoder made them, which is not the order they are shown in:
    // it held pictures back.
    std::vector<std::int64_t> stamps = info->stampsInThirtieths;
    EXPECT_FALSE(std::is_sorted(stamps.begin(), stamps.end()));
    std::sort(stamps.begin(), stamps.end());
    // Every picture at its own thirtieth, counted from the first (B-frames shift the stamps
    // the container shows by the encoder's delay).
    ASSERT_EQ(stamps.size(), std::size_t(kPictures));
    for (int i = 0; i < kPictures; ++i) EXPECT_EQ(stamps[std::size_t(i)] - stamps[0], i);
}

TEST_F(MovieCapturerTest, QueueHoldsElevenFramesAndAllAreWrittenAtTheEnd) {
    // The worker is not started yet, so nothing leaves the queue while it is offered to.
    const Bitmap picture = quadrants(kWidth, kHeight);
    MovieCapturer writer(kWidth, kHeight);
    writer.setFilePath(moviePath("q.mp4"));
    for (int i = 0; i < 15; ++i) offerAt(writer, i * kThirtieth, picture.image());
    EXPECT_EQ(writer.queuedFrameCount(), MovieCapturer::kMaxQueuedFrames);
    EXPECT_EQ(writer.statistics().droppedQueueFull, 4u);
    EXPECT_EQ(writer.savingFileSize(), 0u);

    writer.startRecording();
    ASSERT_EQ(writer.endRecording().status, MovieSaveResult::Status::Published);
    EXPECT_EQ(writer.queuedFrameCount(), 0u);
    auto info = readMovie(moviePath("q.mp4"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->stampsInThirtieths, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// A 1080p recording takes tens of megabytes (the queued pictures, the encoder's pictures and
// its packet buffer), on threads that each recording starts anew: its offers come from a thread
// of their own, as the application's recording thread does. Once the writer is gone, what it
// took is given back, so recording after recording the process does not grow. (The first
// recording brings in what stays for good: the encoder's code, the allocator's first arenas.)
// Under the sanitizers, whose allocator holds on to memory, the recordings still run and their
// memory is not judged.
TEST_F(MovieCapturerTest, RecordingsGiveTheirMemoryBackWhenTheyEnd) {
    const Bitmap picture = quadrants(1920, 1080);
    long afterFirst = 0;
    for (int recording = 1; recording <= 3; ++recording) {
        SCOPED_TRACE(recording);
        auto writer = std::make_unique<MovieCapturer>(0, 0);
        writer->setFilePath(moviePath("m" + std::to_string(recording) + ".mp4"));
        writer->startRecording();
        std::thread offers([&] {
            for (int i = 0; i < 30; ++i) {
                while (writer->queuedFrameCount() >= MovieCapturer::kMaxQueuedFrames) std::this_thread::yield();
                offerAt(*writer, i * kThirtieth, picture.image());
            }
        });
        offers.join();
        ASSERT_EQ(writer->endRecording().status, MovieSaveResult::Status::Published);
        EXPECT_EQ(writer->statistics().encoded, 30u);
        writer.reset();
        const long now = static_cast<long>(testsupport::residentBytes() / 1024);
        if (recording == 1) afterFirst = now;
        if (testsupport::kResidentMemoryFollowsTheProgram) {
            EXPECT_LE(now - afterFirst, 10 * 1024) << "kilobytes kept since the first recording ended";
        }
    }
}

TEST_F(MovieCapturerTest, PicturesOfAnySizeAndOrderAreScaledToTheMovie) {
    struct Case {
        const char* name;
        int width, height, padding;
        MoviePixelOrder order;
    };
    const Case cases[] = {
        {"same size, camera order", kWidth, kHeight, 0, MoviePixelOrder::BGRA},
        {"same size, RGBA", kWidth, kHeight, 0, MoviePixelOrder::RGBA},
        {"padded rows", kWidth, kHeight, 40, MoviePixelOrder::BGRA},
        {"larger frame", 2 * kWidth, 2 * kHeight, 0, MoviePixelOrder::BGRA},
        {"larger, padded", 3 * kWidth / 2, 3 * kHeight / 2, 12, MoviePixelOrder::RGBA},
        {"smaller frame", kWidth / 2, kHeight / 2, 0, MoviePixelOrder::BGRA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = moviePath(std::string("p-") + std::to_string(&c - cases) + ".mp4");
        MovieCapturer writer(kWidth, kHeight);
        ASSERT_EQ(record(writer, path, 2, quadrants(c.width, c.height, c.padding, c.order)).status,
                  MovieSaveResult::Status::Published);
        int w = 0, h = 0;
        auto rgb = pictureRgb(path, w, h, false);
        ASSERT_TRUE(rgb);
        ASSERT_EQ(w, kWidth);
        ASSERT_EQ(h, kHeight);
        EXPECT_TRUE(near(meanAround(*rgb, w, w / 4, h / 4), kTopLeft, "top left"));
        EXPECT_TRUE(near(meanAround(*rgb, w, 3 * w / 4, h / 4), kTopRight, "top right"));
        EXPECT_TRUE(near(meanAround(*rgb, w, w / 4, 3 * h / 4), kBottomLeft, "bottom left"));
        EXPECT_TRUE(near(meanAround(*rgb, w, 3 * w / 4, 3 * h / 4), kBottomRight, "bottom right"));
    }
}

// Another camera chosen while recording sends pictures of other proportions: they keep theirs,
// centred in the movie with black bars, read back from the decoded movie.
TEST_F(MovieCapturerTest, PicturesOfOtherProportionsKeepThemWithBlackBars) {
    struct Area {
        int x, y, width, height;
    };
    struct Case {
        const char* name;
        int movieWidth, movieHeight, pictureWidth, pictureHeight;
        Area picture;  // where the picture lands; the rest of the movie is black
    };
    const Case cases[] = {
        {"4:3 camera in a 16:9 movie: bars left and right", 320, 180, 160, 120, {40, 0, 240, 180}},
        {"16:9 camera in a 4:3 movie: bars above and below", 320, 240, 640, 360, {0, 30, 320, 180}},
        {"same proportions, other size: no bars", 320, 180, 640, 360, {0, 0, 320, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = moviePath(std::string("fit-") + std::to_string(&c - cases) + ".mp4");
        MovieCapturer writer(0, 0);
        writer.setFilePath(path);
        writer.startRecording();
        // The first camera's picture makes the movie's size; its colours fill the whole movie.
        offerAt(writer, 0, quadrants(c.movieWidth, c.movieHeight).image());
        for (int i = 1; i <= 4; ++i) offerAt(writer, i * kThirtieth, quadrants(c.pictureWidth, c.pictureHeight).image());
        ASSERT_EQ(writer.endRecording().status, MovieSaveResult::Status::Published);
        EXPECT_EQ(writer.statistics().encoded, 5u);

        int w = 0, h = 0;
        auto rgb = pictureRgb(path, w, h, true);
        ASSERT_TRUE(rgb);
        ASSERT_EQ(w, c.movieWidth);
        ASSERT_EQ(h, c.movieHeight);
        const Area& a = c.picture;
        EXPECT_TRUE(near(meanAround(*rgb, w, a.x + a.width / 4, a.y + a.height / 4), kTopLeft, "top left"));
        EXPECT_TRUE(near(meanAround(*rgb, w, a.x + 3 * a.width / 4, a.y + a.height / 4), kTopRight, "top right"));
        EXPECT_TRUE(near(meanAround(*rgb, w, a.x + a.width / 4, a.y + 3 * a.height / 4), kBottomLeft, "bottom left"));
        EXPECT_TRUE(
            near(meanAround(*rgb, w, a.x + 3 * a.width / 4, a.y + 3 * a.height / 4), kBottomRight, "bottom right"));
        // Every pixel outside the picture's area is black.
        int notBlack = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inside = x >= a.x - 2 && x < a.x + a.width + 2 && y >= a.y - 2 && y < a.y + a.height + 2;
                const std::uint8_t* p = rgb->data() + (static_cast<std::size_t>(y) * w + x) * 3;
                if (!inside && (p[0] > 24 || p[1] > 24 || p[2] > 24)) ++notBlack;
            }
        EXPECT_EQ(notBlack, 0);
    }
}

TEST_F(MovieCapturerTest, IncompleteBitmapsAreNotEncoded) {
    const Bitmap good = quadrants(kWidth, kHeight);
    const Bitmap padded = quadrants(kWidth, kHeight, 16);
    struct Case {
        const char* name;
        MovieImage image;
    };
    const Case cases[] = {
        {"no bytes", MovieImage{nullptr, kWidth, kHeight, kWidth * 4, good.bytes.size(), MoviePixelOrder::BGRA}},
        {"one byte short", MovieImage{good.bytes.data(), kWidth, kHeight, kWidth * 4, good.bytes.size() - 1,
                                      MoviePixelOrder::BGRA}},
        {"rows narrower than the width",
         MovieImage{good.bytes.data(), kWidth, kHeight, kWidth * 4 - 4, good.bytes.size(), MoviePixelOrder::BGRA}},
        {"enough for the width but not the stride",
         MovieImage{padded.bytes.data(), kWidth, kHeight, padded.stride, good.bytes.size(), MoviePixelOrder::BGRA}},
    };
    MovieCapturer writer(kWidth, kHeight);
    writer.setFilePath(moviePath("s.mp4"));
    writer.startRecording();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = writer.statistics().droppedBadImage;
        offerAt(writer, 0, c.image);
        EXPECT_EQ(writer.statistics().droppedBadImage, before + 1);
    }
    EXPECT_EQ(writer.statistics().queued, 0u);
    offerAt(writer, kThirtieth, good.image());
    ASSERT_EQ(writer.endRecording().status, MovieSaveResult::Status::Published);
    auto info = readMovie(moviePath("s.mp4"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->stampsInThirtieths, (std::vector<std::int64_t>{1}));
}

// A writer given no size of its own is made at the first picture's size (the size the camera
// streams), so the movie keeps its proportions; a later picture of another size is fitted into it.
// The colours are those the movie declares (BT.601, limited range) in every case.
TEST_F(MovieCapturerTest, WriterWithoutASizeTakesTheFirstPicturesSize) {
    struct Case {
        const char* name;
        int firstWidth, firstHeight, laterWidth, laterHeight;
        MoviePixelOrder order;
    };
    const Case cases[] = {
        {"16:9 stream", 1280, 720, 1280, 720, MoviePixelOrder::BGRA},
        {"4:3 stream, RGBA", 640, 480, 640, 480, MoviePixelOrder::RGBA},
        {"4:3 stream, then a 16:9 picture", 320, 240, 640, 360, MoviePixelOrder::BGRA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = moviePath(std::string("s-") + std::to_string(&c - cases) + ".mp4");
        MovieCapturer writer(0, 0);
        writer.setFilePath(path);
        writer.startRecording();
        offerAt(writer, 0, quadrants(c.firstWidth, c.firstHeight, 0, c.order).image());
        EXPECT_EQ(writer.movieWidth(), c.firstWidth);
        EXPECT_EQ(writer.movieHeight(), c.firstHeight);
        offerAt(writer, kThirtieth, quadrants(c.laterWidth, c.laterHeight, 0, c.order).image());
        ASSERT_EQ(writer.endRecording().status, MovieSaveResult::Status::Published);
        EXPECT_EQ(writer.statistics().encoded, 2u);

        InputPtr in = openMovie(path);
        ASSERT_TRUE(in);
        EXPECT_EQ(in->streams[0]->codecpar->color_space, AVCOL_SPC_SMPTE170M);
        EXPECT_EQ(in->streams[0]->codecpar->color_range, AVCOL_RANGE_MPEG);
        int w = 0, h = 0;
        auto rgb = pictureRgb(path, w, h, false);
        ASSERT_TRUE(rgb);
        ASSERT_EQ(w, c.firstWidth);
        ASSERT_EQ(h, c.firstHeight);
        EXPECT_TRUE(near(meanAround(*rgb, w, w / 4, h / 4), kTopLeft, "top left"));
        EXPECT_TRUE(near(meanAround(*rgb, w, 3 * w / 4, h / 4), kTopRight, "top right"));
        EXPECT_TRUE(near(meanAround(*rgb, w, w / 4, 3 * h / 4), kBottomLeft, "bottom left"));
        EXPECT_TRUE(near(meanAround(*rgb, w, 3 * w / 4, 3 * h / 4), kBottomRight, "bottom right"));
    }
}

TEST_F(MovieCapturerTest, WriterThatCannotOpenWritesNothing) {
    // A size the encoder refuses.
    MovieCapturer writer(100000, 100000);
    const std::string path = moviePath("zero.mp4");
    const auto result = record(writer, path, 3, quadrants(kWidth, kHeight));
    EXPECT_EQ(writer.lastError(), std::optional<std::string>("Codec not open codec"));
    EXPECT_EQ(writer.statistics().offered, 0u);  // the failed opening is not retried
    EXPECT_EQ(writer.savingFileSize(), 0u);
    EXPECT_EQ(result.status, MovieSaveResult::Status::NothingWritten);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(tempFilesIn(tmp_).empty());
}

TEST_F(MovieCapturerTest, EndWithoutAnyPictureLeavesNoMovie) {
    // Opened by a picture that is then refused: a container without frames is no movie.
    MovieCapturer writer(kWidth, kHeight);
    const std::string path = moviePath("empty.mov");
    writer.setFilePath(path);
    writer.startRecording();
    offerAt(writer, 0, MovieImage{nullptr, kWidth, kHeight, kWidth * 4, 0, MoviePixelOrder::BGRA});
    EXPECT_EQ(writer.endRecording().status, MovieSaveResult::Status::NothingWritten);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(tempFilesIn(tmp_).empty());
}

TEST_F(MovieCapturerTest, TemporaryFileIsPrivateAndGoesWithAReleaseWithoutEnd) {
    for (int offers : {0, 3}) {
        SCOPED_TRACE(offers);
        const std::string path = moviePath("released.mp4");
        std::string temp;
        {
            MovieCapturer writer(kWidth, kHeight);
            writer.setFilePath(path);
            temp = writer.temporaryPath();
            EXPECT_EQ(fs::path(temp).parent_path(), tmp_);
            EXPECT_TRUE(platform::isOwnFileName("recording", fs::path(temp).filename().string())) << temp;
            struct stat st {};
            ASSERT_EQ(::stat(temp.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            writer.startRecording();
            const Bitmap picture = quadrants(kWidth, kHeight);
            for (int i = 0; i < offers; ++i) offerAt(writer, i * kThirtieth, picture.image());
        }
        EXPECT_FALSE(fs::exists(temp));
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(MovieCapturerTest, PublishingNeverReplacesAnExistingFile) {
    const std::string path = moviePath("taken.mp4");
    std::ofstream(path) << "keep me";
    MovieCapturer writer(kWidth, kHeight);
    const auto result = record(writer, path, 3, quadrants(kWidth, kHeight));
    ASSERT_EQ(result.status, MovieSaveResult::Status::Failed);
    EXPECT_EQ(result.failure, "something lies at " + path + " already");
    ASSERT_TRUE(result.leftoverPath);
    EXPECT_EQ(*result.leftoverPath, writer.temporaryPath());
    EXPECT_EQ(platform::readWholeFile(path, 100), std::optional<std::string>("keep me"));
    // The movie itself is whole, under the temporary name, and still private there.
    EXPECT_EQ(fileMode(*result.leftoverPath), 0600u);
    auto info = readMovie(*result.leftoverPath);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->stampsInThirtieths.size(), 3u);
}

TEST_F(MovieCapturerTest, TakenNameGivesTheNextFreeOne) {
    // What lies at the movie's name stays as it is; the movie goes under the next free name
    // that the caller gives, however many of them are taken too.
    const std::string outside = moviePath("outside.txt");
    std::ofstream(outside) << "not yours";
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        int alsoTaken;  // further names taken by plain files
    };
    const std::vector<Case> cases = {
        {"link to a file elsewhere", [&](const std::string& p) { fs::create_symlink(outside, p); }, 0},
        {"dangling link", [&](const std::string& p) { fs::create_symlink(moviePath("nowhere"), p); }, 0},
        {"file, and the next name too", [&](const std::string& p) { std::ofstream(p) << "x"; }, 1},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stem = moviePath("taken" + std::to_string(round++));
        c.plant(stem + ".mp4");
        for (int i = 1; i <= c.alsoTaken; ++i) std::ofstream(stem + "-" + std::to_string(i) + ".mp4") << "x";
        int asked = 0;
        MovieCapturer writer(kWidth, kHeight);
        writer.setFilePath(stem + ".mp4");
        writer.startRecording();
        for (int i = 0; i < 3; ++i) offerAt(writer, i * kThirtieth, quadrants(kWidth, kHeight).image());
        const auto result = writer.endRecording([&] { return std::optional<std::string>(stem + "-" + std::to_string(++asked) + ".mp4"); });
        ASSERT_EQ(result.status, MovieSaveResult::Status::Published);
        const std::string expected = stem + "-" + std::to_string(c.alsoTaken + 1) + ".mp4";
        EXPECT_EQ(writer.moviePath(), expected);
        ASSERT_TRUE(readMovie(expected));
        EXPECT_EQ(readMovie(expected)->stampsInThirtieths.size(), 3u);
        // The planted entry is left as it was.
        if (c.alsoTaken == 0) EXPECT_TRUE(fs::is_symlink(fs::symlink_status(stem + ".mp4")));
        else EXPECT_EQ(platform::readWholeFile(stem + ".mp4", 10), std::optional<std::string>("x"));
        EXPECT_TRUE(tempFilesIn(tmp_).empty());
    }
    EXPECT_EQ(platform::readWholeFile(outside, 100), std::optional<std::string>("not yours"));
}

TEST_F(MovieCapturerTest, MovieIsCopiedAcrossFileSystems) {
    // RAM-backed temporary folder, movie on the disk: a rename cannot cross, so it is copied.
    struct stat shm {}, disk {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(root_.c_str(), &disk) != 0 || shm.st_dev == disk.st_dev)
        GTEST_SKIP() << "no second file system for the temporary folder";
    std::string tmpl = "/dev/shm/lumetra-movie-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    extraFolder_ = tmpl;
    useTemporaryFolder(extraFolder_);

    const std::string path = moviePath("across.mp4");
    MovieCapturer writer(kWidth, kHeight);
    ASSERT_EQ(record(writer, path, 4, quadrants(kWidth, kHeight)).status, MovieSaveResult::Status::Published);
    auto info = readMovie(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->stampsInThirtieths.size(), 4u);
    EXPECT_EQ(fileMode(path), ordinaryMode());
    EXPECT_TRUE(tempFilesIn(extraFolder_).empty());
    EXPECT_TRUE(tempFilesIn(root_).empty());

    // And across file systems an existing movie is not replaced either.
    MovieCapturer second(kWidth, kHeight);
    const auto result = record(second, path, 2, quadrants(kWidth, kHeight));
    EXPECT_EQ(result.status, MovieSaveResult::Status::Failed);
    EXPECT_EQ(readMovie(path)->stampsInThirtieths.size(), 4u);
    EXPECT_TRUE(tempFilesIn(root_).empty());
    ASSERT_TRUE(result.leftoverPath);
    EXPECT_TRUE(fs::exists(*result.leftoverPath));
}

TEST_F(MovieCapturerTest, FailedWriteKeepsTheWholeFragmentsWrittenBeforeIt) {
    // A file-size limit makes the temporary file refuse bytes as a full disk would.
    struct Case {
        const char* name;
        rlim_t limit;
        bool keepsMovie;
    };
    const Case cases[] = {
        {"full after some picture groups", 48 * 1024, true},
        {"full before the first picture group", 2 * 1024, false},
    };
    constexpr int kOffers = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = moviePath(std::string("full-") + std::to_string(c.limit) + ".mp4");
        MovieSaveResult result;
        {
            MovieCapturer writer(kWidth, kHeight);
            writer.setFilePath(path);
            writer.startRecording();
            {
                testsupport::FileSizeLimit full(c.limit);
                for (int i = 0; i < kOffers; ++i) {
                    offerAt(writer, i * kThirtieth, noise(kWidth, kHeight, 7u + i).image());
                    while (writer.queuedFrameCount() > 0) std::this_thread::yield();
                }
                result = writer.endRecording();
            }
            EXPECT_TRUE(writer.writeFailed());
            EXPECT_GT(writer.savingFileSize(), c.limit);
        }
        EXPECT_TRUE(result.cutShort);
        // What failed, on which file, for the caller's one line.
        EXPECT_NE(result.failure.find(tmp_.string() + "/.NorviqueLumetra-recording-"), std::string::npos)
            << result.failure;
        EXPECT_NE(result.failure.find("File too large"), std::string::npos) << result.failure;
        // Nothing half-written stays behind, neither under the movie's name nor as a
        // temporary file.
        EXPECT_TRUE(tempFilesIn(tmp_).empty());
        EXPECT_FALSE(result.leftoverPath);
        if (!c.keepsMovie) {
            EXPECT_EQ(result.status, MovieSaveResult::Status::Failed);
            EXPECT_FALSE(fs::exists(path));
            continue;
        }
        ASSERT_EQ(result.status, MovieSaveResult::Status::Published);
        auto info = readMovie(path);
        ASSERT_TRUE(info);
        // The pictures up to the last whole fragment, from the first one on, in order.
        const std::vector<std::int64_t>& stamps = info->stampsInThirtieths;
        ASSERT_FALSE(stamps.empty());
        EXPECT_LT(stamps.size(), std::size_t(kOffers));
        EXPECT_EQ(stamps[0], 0);
        EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
        EXPECT_LE(fs::file_size(path), c.limit);
    }
}

}  // namespace
