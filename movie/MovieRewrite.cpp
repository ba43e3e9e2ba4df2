// Rewrites a fragmented movie as an ordinary one: the same packets, copied without decoding,
// into a container with one index.
#include "movie/FFmpegHandles.h"
#include "movie/MovieFile.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/System.h"

#include <cerrno>
#include <cstdint>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

namespace movie_file {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// An open file read or written through positioned calls, so that the descriptor's own offset
// is left alone.
struct FileStream {
    int fd = -1;
    std::int64_t position = 0;
    int error = 0;

    static int read(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<FileStream*>(opaque);
        for (;;) {
            const ssize_t n = ::pread(self->fd, buffer, static_cast<std::size_t>(size), self->position);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return self->error = AVERROR(errno);
            if (n == 0) return AVERROR_EOF;
            self->position += n;
            return static_cast<int>(n);
        }
    }
    static int write(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<FileStream*>(opaque);
        std::int64_t at = self->position;
        const std::uint8_t* p = buffer;
        std::size_t left = static_cast<std::size_t>(size);
        while (left > 0) {
            const ssize_t n = ::pwrite(self->fd, p, left, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return self->error = AVERROR(n < 0 ? errno : EIO);
            p += n, left -= static_cast<std::size_t>(n), at += n;
        }
        self->position = at;
        return size;
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<FileStream*>(opaque);
        struct stat st {};
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return ::fstat(self->fd, &st) == 0 ? st.st_size : AVERROR(errno);
            case SEEK_SET: self->position = offset; break;
            case SEEK_CUR: self->position += offset; break;
            case SEEK_END:
                if (::fstat(self->fd, &st) != 0) return AVERROR(errno);
                self->position = st.st_size + offset;
                break;
            default: return AVERROR(EINVAL);
        }
        return self->position;
    }
};

movie_ffmpeg::IoContextPtr makeIo(FileStream& stream, bool writable) {
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) return nullptr;
    AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, writable ? 1 : 0, &stream,
                                         writable ? nullptr : &FileStream::read, writable ? &FileStream::write : nullptr,
                                         &FileStream::seek);
    if (io == nullptr) av_free(buffer);
    return movie_ffmpeg::IoContextPtr(io);
}

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

}  // namespace

bool rewriteAsOrdinaryMovie(int fromFd, int toFd, const OrdinaryRewrite& rewrite) {
    FileStream from{fromFd}, to{toFd};
    movie_ffmpeg::IoContextPtr inIo = makeIo(from, false);
    movie_ffmpeg::IoContextPtr outIo = makeIo(to, true);
    if (!inIo || !outIo) return false;

    AVFormatContext* rawInput = avformat_alloc_context();
    if (rawInput == nullptr) return false;
    rawInput->pb = inIo.get();
    // The file is the writer's own fragmented MP4 or QuickTime movie, which one demuxer reads:
    // it is named rather than guessed, since guessing runs the probe of every format FFmpeg
    // knows and brings their code into memory. On failure the context is freed by the call.
    const AVInputFormat* isoMedia = av_find_input_format("mov");
    if (isoMedia == nullptr) {
        avformat_free_context(rawInput);
        return false;
    }
    if (avformat_open_input(&rawInput, nullptr, isoMedia, nullptr) < 0) return false;
    std::unique_ptr<AVFormatContext, InputCloser> input(rawInput);
    // The picture size of an MPEG-4 stream comes from its first packets, not the header.
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return false;
    if (input->nb_streams != 1 || input->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return false;
    const AVStream* in = input->streams[0];

    AVFormatContext* rawOutput = nullptr;
    const AVOutputFormat* format = av_guess_format(muxerNameOf(rewrite.container), nullptr, nullptr);
    if (format == nullptr || avformat_alloc_output_context2(&rawOutput, format, nullptr, nullptr) < 0) return false;
    movie_ffmpeg::FormatContextPtr output(rawOutput);
    AVStream* out = avformat_new_stream(output.get(), nullptr);
    if (out == nullptr || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) return false;
    out->codecpar->codec_tag = 0;  // the output container names the codec its own way
    out->time_base = in->time_base;
    output->pb = outIo.get();

    // The ordinary container keeps a late first picture late (with an edit list).
    const std::int64_t shift =
        rewrite.firstPictureThirtieths > 0 ? av_rescale_q(rewrite.firstPictureThirtieths, AVRational{1, 30}, in->time_base)
                                           : 0;
    bool ok = avformat_write_header(output.get(), nullptr) >= 0;
    std::int64_t packets = 0;
    movie_ffmpeg::PacketPtr packet(av_packet_alloc());
    if (!packet) ok = false;
    while (ok) {
        const int rc = av_read_frame(input.get(), packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            ok = false;
            break;
        }
        packet->stream_index = out->index;
        packet->pos = -1;
        if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
        av_packet_rescale_ts(packet.get(), in->time_base, out->time_base);
        ok = av_write_frame(output.get(), packet.get()) >= 0;
        av_packet_unref(packet.get());
        ++packets;
    }
    ok = ok && packets > 0 && av_write_trailer(output.get()) >= 0;
    avio_flush(outIo.get());
    ok = ok && outIo->error >= 0 && to.error == 0;
    if (!ok && to.error != 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(to.error, text, sizeof text);
        platform::systemLog("Movie: writing the ordinary movie failed: %s", text);
    }
    output->pb = nullptr;
    return ok;
}

}  // namespace movie_file
