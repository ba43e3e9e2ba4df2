#include "platform/imaging/MovieFrame.h"

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace platform {

namespace {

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
constexpr int kMaxMovieSide = 16384;

Frame firstPicture(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) != 0) return nullptr;
    FormatContext format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return nullptr;
    const AVCodec* codec = nullptr;
    int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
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
        int rc = av_read_frame(format.get(), packet.get());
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
    if (frame.width > kMaxMovieSide || frame.height > kMaxMovieSide) return std::nullopt;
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
