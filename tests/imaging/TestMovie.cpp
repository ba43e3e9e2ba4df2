#include "TestMovie.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace testing_movie {

namespace {

bool drain(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVPacket* packet) {
    for (;;) {
        int rc = avcodec_receive_packet(codec, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(format, packet) < 0) return false;
    }
}

}  // namespace

bool writeFlatMovie(const std::string& path, int width, int height, int frames, Yuv colour, Codec kind) {
    const bool mjpeg = kind == Codec::Mjpeg;
    const AVPixelFormat pixels = mjpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, mjpeg ? "mov" : "mp4", path.c_str()) < 0) return false;
    const AVCodec* encoder = avcodec_find_encoder(mjpeg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_MPEG4);
    AVCodecContext* codec = encoder ? avcodec_alloc_context3(encoder) : nullptr;
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = codec && stream && frame && packet;
    if (ok) {
        codec->width = width;
        codec->height = height;
        codec->time_base = AVRational{1, 30};
        codec->framerate = AVRational{30, 1};
        codec->pix_fmt = pixels;
        codec->gop_size = 10;
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(codec, encoder, nullptr) == 0 &&
             avcodec_parameters_from_context(stream->codecpar, codec) >= 0;
    }
    if (ok) {
        stream->time_base = codec->time_base;
        ok = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(format, nullptr) >= 0;
    }
    if (ok) {
        frame->format = pixels;
        frame->width = width;
        frame->height = height;
        ok = av_frame_get_buffer(frame, 0) == 0;
    }
    for (int i = 0; ok && i < frames; ++i) {
        ok = av_frame_make_writable(frame) == 0;
        for (int y = 0; ok && y < height; ++y) std::memset(frame->data[0] + y * frame->linesize[0], colour.y, width);
        for (int y = 0; ok && y < height / 2; ++y) {
            std::memset(frame->data[1] + y * frame->linesize[1], colour.u, width / 2);
            std::memset(frame->data[2] + y * frame->linesize[2], colour.v, width / 2);
        }
        frame->pts = i;
        ok = ok && avcodec_send_frame(codec, frame) == 0 && drain(codec, format, stream, packet);
    }
    if (ok) ok = avcodec_send_frame(codec, nullptr) == 0 && drain(codec, format, stream, packet);
    if (ok) ok = av_write_trailer(format) == 0;
    if (format && format->pb) avio_closep(&format->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    avformat_free_context(format);
    return ok;
}

}  // namespace testing_movie
