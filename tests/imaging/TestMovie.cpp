/*
 * Encodes a movie of identical flat pictures with FFmpeg. writeFlatMovie takes the codec, pixel
 * format and container from kindOf and opens the encoder and the output file. For each picture it
 * refills one reused frame with fill and sends it, and drain moves every finished packet into the
 * file. A null frame then flushes the pictures the encoder still holds, and the trailer is
 * written. Any failed step makes the result false, and the cleanup at the end runs on every path.
 */
#include "TestMovie.h"

#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace testing_movie {

namespace {

// Writes every packet the encoder has ready. EAGAIN means it wants more input and EOF means it is
// fully flushed, so both end the loop as success; any other negative code is a failure. Timestamps
// are rescaled because avformat_write_header may change the stream's time base away from the
// codec's 1/30.
bool drain(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVPacket* packet) {
    for (;;) {
        int rc = avcodec_receive_packet(codec, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        // Each picture lasts a frame, so that a movie of one picture has a length.
        if (packet->duration == 0) packet->duration = 1;
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(format, packet) < 0) return false;
    }
}

}  // namespace

namespace {

struct Kind {
    AVCodecID codec;
    AVPixelFormat pixels;
    const char* container;
};

// A value the switch does not list falls back to MPEG-4 in MP4. MJPEG gets the full-range J
// formats.
Kind kindOf(Codec codec) {
    switch (codec) {
        case Codec::Mpeg4: return {AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P, "mp4"};
        case Codec::Mjpeg: return {AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, "mov"};
        case Codec::H264: return {AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, "mp4"};
        case Codec::Mjpeg444: return {AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ444P, "mov"};
        case Codec::Png16: return {AV_CODEC_ID_PNG, AV_PIX_FMT_RGB48BE, "mov"};
    }
    return {AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P, "mp4"};
}

// Fills every plane of the picture: planar YUV with the colour, anything else with one byte.
void fill(AVFrame* frame, Yuv colour) {
    const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    // Planes 1 and 2 of planar YUV are chroma, shrunk by ceiling shifts: at 4:2:0, 161x121 gives
    // 81x61. A packed RGB format such as RGB48BE gets its one plane set to 0x80 bytes over the
    // whole linesize, not the colour.
    const bool yuv = !(pixels->flags & AV_PIX_FMT_FLAG_RGB) && (pixels->flags & AV_PIX_FMT_FLAG_PLANAR);
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
        const bool chroma = plane == 1 || plane == 2;
        const int rows = chroma ? AV_CEIL_RSHIFT(frame->height, pixels->log2_chroma_h) : frame->height;
        const int bytes = yuv ? (chroma ? AV_CEIL_RSHIFT(frame->width, pixels->log2_chroma_w) : frame->width)
                              : frame->linesize[plane];
        const int value = !yuv ? 0x80 : plane == 0 ? colour.y : plane == 1 ? colour.u : colour.v;
        for (int y = 0; y < rows; ++y) std::memset(frame->data[plane] + y * frame->linesize[plane], value, bytes);
    }
}

}  // namespace

bool writeFlatMovie(const std::string& path, int width, int height, int frames, Yuv colour, Codec codecKind) {
    const Kind kind = kindOf(codecKind);
    const AVPixelFormat pixels = kind.pixels;
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, kind.container, path.c_str()) < 0) return false;
    const AVCodec* encoder = avcodec_find_encoder(kind.codec);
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
        // Containers that need the codec's headers up front get them in extradata rather than
        // inside the packets.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The H.264 encoder tells of its work at length: tests want none of it.
        if (kind.codec == AV_CODEC_ID_H264) av_opt_set(codec->priv_data, "x264-params", "log=-1", 0);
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
        // The frame is reused, and the encoder may still hold a reference to its buffer. Making it
        // writable first keeps the refill from altering a picture already sent.
        ok = av_frame_make_writable(frame) == 0;
        if (ok) fill(frame, colour);
        // With a time base of 1/30, picture i is shown at i thirtieths of a second.
        frame->pts = i;
        ok = ok && avcodec_send_frame(codec, frame) == 0 && drain(codec, format, stream, packet);
    }
    // The null frame puts the encoder in draining mode, so drain then returns the held pictures
    // until EOF.
    if (ok) ok = avcodec_send_frame(codec, nullptr) == 0 && drain(codec, format, stream, packet);
    if (ok) ok = av_write_trailer(format) == 0;
    // pb is set only when avio_open succeeded.
    if (format && format->pb) avio_closep(&format->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    avformat_free_context(format);
    return ok;
}

}  // namespace testing_movie
