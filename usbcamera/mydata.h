// Records that the configuration-descriptor parser (confdesc) collects, and the holder that lets
// them sit in lists. The parser owns every record; a holder only points at one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct video_frame_t;
struct video_format_t;
struct stream_ep_t;

// Holds one pointer to a parsed record; only one of the three is set in a given holder.
// A holder does not own its record.
class mydata {
public:
    mydata() = default;

    ::video_format_t* video_format_t() const { return format_; }
    void setVideo_format_t(::video_format_t* value) { format_ = value; }

    ::video_frame_t* video_frame_t() const { return frame_; }
    void setVideo_frame_t(::video_frame_t* value) { frame_ = value; }

    ::stream_ep_t* stream_ep_t() const { return stream_ep_; }
    void setStream_ep_t(::stream_ep_t* value) { stream_ep_ = value; }

private:
    ::video_frame_t* frame_ = nullptr;
    ::video_format_t* format_ = nullptr;
    ::stream_ep_t* stream_ep_ = nullptr;
};

// One frame descriptor (uncompressed or MJPEG) of a video-streaming interface.
struct video_frame_t {
    std::uint8_t bFrameIndex = 0;
    std::uint8_t bmCapabilities = 0;
    std::uint16_t wWidth = 0;
    std::uint16_t wHeight = 0;
    std::uint32_t dwMinBitRate = 0;
    std::uint32_t dwMaxBitRate = 0;
    std::uint32_t dwMaxVideoFrameBufferSize = 0;
    std::uint32_t dwDefaultFrameInterval = 0;
    // 0 for a continuous range, else the number of discrete intervals.
    std::uint8_t bFrameIntervalType = 0;
    // The continuous range; all 0 for discrete intervals.
    std::uint32_t dwMinFrameInterval = 0;
    std::uint32_t dwMaxFrameInterval = 0;
    std::uint32_t dwFrameIntervalStep = 0;
    // The discrete intervals in descriptor order; none for a continuous range.
    std::optional<std::vector<std::uint32_t>> intervals;
};

// One format that an input header announces, filled in by its format descriptor.
struct video_format_t {
    // "YUV" (uncompressed) or "MJPEG"; none until the format's descriptor is seen.
    std::optional<std::string> name;
    // 1-based position in the input header.
    std::uint8_t index = 0;
    // First byte of the format's bmaControls entry in the input header.
    std::uint8_t controls = 0;
    std::uint8_t bFormatIndex = 0;
    // Bits per pixel of an uncompressed format; 0 for MJPEG, whose descriptor has no such field.
    std::uint8_t bBitsPerPixel = 0;
    // Holders of video_frame_t, in descriptor order.
    std::vector<mydata> frames;
    // bColorPrimaries, bTransferCharacteristics, bMatrixCoefficients.
    std::optional<std::array<std::uint8_t, 3>> colour;
};

// One isochronous IN endpoint of a video-streaming alternate setting.
struct stream_ep_t {
    std::uint8_t alternate = 0;
    std::uint8_t address = 0;
    std::uint16_t wMaxPacketSize = 0;
};
