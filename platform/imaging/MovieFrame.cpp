#include "platform/imaging/MovieFrame.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/System.h"

#include <cerrno>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace platform {

namespace {

// ---- FFmpeg's log ----------------------------------------------------------------------

// A line longer than this (a pathological file name) is written in pieces of this size.
constexpr std::size_t kMaxFFmpegLineBytes = 4096;

// FFmpeg hands a line over in pieces (the format dump writes one stream's description in
// several calls); each thread gathers its own until the piece that ends the line.
struct FFmpegLogThread {
    const std::string* file = nullptr;  // the innermost FFmpegLogSubject's file
    std::string pending;
    int printPrefix = 1;
};
thread_local FFmpegLogThread tLog;

void writeFFmpegLine(const std::string& line) {
    if (line.empty()) return;
    if (tLog.file != nullptr)
        systemLog("FFmpeg: %s: %s", tLog.file->c_str(), line.c_str());
    else
        systemLog("FFmpeg: %s", line.c_str());
}

void ffmpegLogCallback(void* context, int level, const char* format, va_list args) {
    if ((level & 0xff) > av_log_get_level()) return;
    const int prefixBefore = tLog.printPrefix;
    char small[1024];
    va_list copy;
    va_copy(copy, args);
    const int length = av_log_format_line2(context, level, format, copy, small, sizeof small, &tLog.printPrefix);
    va_end(copy);
    if (length < 0) return;
    if (static_cast<std::size_t>(length) < sizeof small) {
        tLog.pending.append(small, static_cast<std::size_t>(length));
    } else {
        std::string whole(static_cast<std::size_t>(length) + 1, '\0');
        tLog.printPrefix = prefixBefore;
        av_log_format_line2(context, level, format, args, whole.data(), static_cast<int>(whole.size()),
                            &tLog.printPrefix);
        whole.resize(static_cast<std::size_t>(length));
        tLog.pending += whole;
    }
    // Only the newline that ends a piece ends the line: one inside it came from a name and is
    // escaped with the rest of the line.
    if (!tLog.pending.empty() && tLog.pending.back() == '\n') {
        tLog.pending.pop_back();
        writeFFmpegLine(tLog.pending);
        tLog.pending.clear();
    }
    while (tLog.pending.size() > kMaxFFmpegLineBytes) {
        writeFFmpegLine(tLog.pending.substr(0, kMaxFFmpegLineBytes));
        tLog.pending.erase(0, kMaxFFmpegLineBytes);
    }
}

// Before main, so that no thread can be inside FFmpeg while the callback is changed.
[[maybe_unused]] const bool gFFmpegLogRouted = (routeFFmpegLog(), true);

// ---- one picture of a movie ------------------------------------------------------------

struct FormatContextDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct SwsDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using ScaleContext = std::unique_ptr<SwsContext, SwsDeleter>;

// A damaged file must not keep the reader busy: after this many packets without a picture the
// movie counts as having none.
constexpr int kMaxPacketsForFirstPicture = 600;
constexpr std::size_t kReadBufferBytes = 64 * 1024;

// The movie is read through a descriptor opened here, so that only a regular file is ever
// read and the open never waits (a named pipe would wait for a writer).
struct FileInput {
    platform::UniqueFd fd;
};

int readInput(void* opaque, uint8_t* buffer, int size) {
    auto* input = static_cast<FileInput*>(opaque);
    for (;;) {
        const ssize_t n = ::read(input->fd.get(), buffer, static_cast<std::size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

int64_t seekInput(void* opaque, int64_t offset, int whence) {
    auto* input = static_cast<FileInput*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(input->fd.get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(input->fd.get(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

struct IoContextDeleter {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
using IoContext = std::unique_ptr<AVIOContext, IoContextDeleter>;

// What stays open while a movie is read: the file, FFmpeg's reader of it and the demuxer, closed
// in the opposite order.
struct OpenMovie {
    std::unique_ptr<FileInput> input;
    IoContext io;
    FormatContext format;
};

std::optional<OpenMovie> openMovie(const std::string& path) {
    OpenMovie movie;
    movie.input = std::make_unique<FileInput>();
    movie.input->fd = platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!movie.input->fd || ::fstat(movie.input->fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferBytes));
    if (!buffer) return std::nullopt;
    movie.io.reset(avio_alloc_context(buffer, static_cast<int>(kReadBufferBytes), 0, movie.input.get(), readInput,
                                      nullptr, seekInput));
    if (!movie.io) {
        av_free(buffer);
        return std::nullopt;
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return std::nullopt;
    raw->pb = movie.io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Movies are MP4 or QuickTime files, which one demuxer reads: it is named rather than
    // guessed, so that no other of the formats FFmpeg knows gets to parse what a file holds (and
    // their probes' code is not brought into memory). The path is not opened again.
    const AVInputFormat* isoMedia = av_find_input_format("mov");
    if (!isoMedia) {
        avformat_free_context(raw);
        return std::nullopt;
    }
    if (avformat_open_input(&raw, path.c_str(), isoMedia, nullptr) != 0) return std::nullopt;
    movie.format.reset(raw);
    return movie;
}

Frame firstPicture(const std::string& path) {
    const FFmpegLogSubject subject(path);
    std::optional<OpenMovie> movie = openMovie(path);
    if (!movie) return nullptr;
    AVFormatContext* format = movie->format.get();
    if (avformat_find_stream_info(format, nullptr) < 0) return nullptr;
    const AVCodec* codec = nullptr;
    int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return nullptr;
    CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder) return nullptr;
    if (avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar) < 0) return nullptr;
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;

    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    if (!packet || !frame) return nullptr;
    auto receive = [&]() -> bool {
        int rc = avcodec_receive_frame(decoder.get(), frame.get());
        return rc == 0 && frame->width > 0 && frame->height > 0;
    };
    for (int packets = 0; packets < kMaxPacketsForFirstPicture; ++packets) {
        int rc = av_read_frame(format, packet.get());
        if (rc < 0) break;
        if (packet->stream_index == stream) {
            int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) continue;  // a damaged packet: try the next
            if (receive()) return frame;
        } else {
            av_packet_unref(packet.get());
        }
    }
    // Drain what the decoder still holds (a movie of a single picture, say).
    if (avcodec_send_packet(decoder.get(), nullptr) >= 0 && receive()) return frame;
    return nullptr;
}

std::optional<BgraImage> convert(const AVFrame& frame, int width, int height) {
    BgraImage image = BgraImage::allocate(width, height);
    if (image.empty()) return std::nullopt;
    ScaleContext scaler(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width,
                                       height, AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) return std::nullopt;
    uint8_t* planes[4] = {image.bytes.data(), nullptr, nullptr, nullptr};
    int strides[4] = {image.stride, 0, 0, 0};
    int rows = sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
    if (rows != height) return std::nullopt;
    return image;
}

}  // namespace

void routeFFmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(ffmpegLogCallback); });
}

FFmpegLogSubject::FFmpegLogSubject(std::string file) : file_(std::move(file)), outer_(tLog.file) {
    tLog.file = &file_;
}

FFmpegLogSubject::~FFmpegLogSubject() {
    // A line FFmpeg left unfinished is about this file.
    writeFFmpegLine(tLog.pending);
    tLog.pending.clear();
    tLog.file = outer_;
}

std::optional<BgraImage> movieFrame(const std::string& path) {
    if (path.empty()) return std::nullopt;
    Frame frame = firstPicture(path);
    if (!frame) return std::nullopt;
    return convert(*frame, frame->width, frame->height);
}

std::optional<BgraImage> movieThumbnail(const std::string& path, int maxPixelSize) {
    if (path.empty() || maxPixelSize <= 0) return std::nullopt;
    Frame frame = firstPicture(path);
    if (!frame) return std::nullopt;
    PixelSize size = fitInside(frame->width, frame->height, maxPixelSize);
    return convert(*frame, size.width, size.height);
}

}  // namespace platform
