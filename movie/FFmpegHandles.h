// Owning handles for the FFmpeg objects the movie writer uses, so that every early return
// frees what was made before it.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace movie_ffmpeg {

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// Frees the format context only; its byte I/O context is owned by an IoContextPtr.
struct FormatContextDeleter {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

// A byte I/O context made by avio_alloc_context, with the buffer it currently holds.
struct IoContextDeleter {
    void operator()(AVIOContext* c) const {
        av_freep(&c->buffer);
        avio_context_free(&c);
    }
};
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

struct ScalerDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using ScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;

// Equal buffers handed out again once their last user let them go; the pool's own reference
// goes with the handle, the buffers with the last frame that holds one.
struct BufferPoolDeleter {
    void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;

// Memory from av_malloc: aligned for the scaler's vector code.
struct AvMemoryDeleter {
    void operator()(void* p) const { av_free(p); }
};
using AvBytesPtr = std::unique_ptr<uint8_t[], AvMemoryDeleter>;

}  // namespace movie_ffmpeg
