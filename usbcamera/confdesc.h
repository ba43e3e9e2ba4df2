// Parser of a USB video-class camera's configuration descriptor.
//
// It collects the video-control interface's bcdUVC, input terminal and processing unit, and from
// the video-streaming interfaces the uncompressed and MJPEG formats with their frames, colour
// matching and trigger support, and the isochronous IN endpoints of every alternate setting.
// Malformed input never makes it fail: the walk stops at the first descriptor whose length does
// not fit, keeping what it found, and no byte past a descriptor's own length or past the bytes
// held is ever read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "usbcamera/mydata.h"

class confdesc {
public:
    confdesc() = default;
    ~confdesc() = default;
    // Holders point into the parser's own storage, so a parser stays where it was made.
    confdesc(const confdesc&) = delete;
    confdesc& operator=(const confdesc&) = delete;

    // Walks the descriptor: `length` is its declared total length (wTotalLength); only as many
    // bytes as `bytes` holds are looked at when that is fewer. The bytes must stay alive while
    // the call runs. Anything found by an earlier call is dropped first.
    void initConfdesc(std::span<const std::uint8_t> bytes, std::uint16_t length);

    // `bytes` starts at a video-control interface descriptor and `len` bytes remain from there
    // (fewer if `bytes` holds fewer). Gives the bytes consumed up to the next interface
    // descriptor, the end, or the first descriptor whose length does not fit.
    std::uint16_t parse_videocontrol(std::span<const std::uint8_t> bytes, std::uint16_t len);
    // The same for a video-streaming interface descriptor with bAlternateSetting `alternate`.
    // Gives 0 when a frame or colour-matching descriptor comes before any input header.
    std::uint16_t parse_videostream(std::span<const std::uint8_t> bytes, std::uint16_t len,
                                    std::uint8_t alternate);

    // Number of formats, modulo 256.
    std::uint8_t num_formats() const;
    // Number of formats the input headers announced, not cut to a byte.
    std::size_t counted_formats() const { return formatCount_; }
    // The format at `index`, or nullptr when the index is negative or not below the count.
    // Only the first 255 formats, the ones a format descriptor can name, are kept: a later
    // position is counted but answers nullptr.
    const ::video_format_t* getAt(std::int32_t index) const;

    std::uint16_t vdc() const { return vdc_; }
    std::uint8_t terminal_unit_id() const { return terminal_unit_id_; }
    std::uint8_t processing_unit_id() const { return processing_unit_id_; }
    std::uint32_t input_terminal_controls() const { return input_terminal_controls_; }
    std::uint16_t processing_unit_controls() const { return processing_unit_controls_; }
    // Holders of stream_ep_t in the order the endpoints were found.
    const std::vector<mydata>& stream_eps() const { return stream_eps_; }

    bool mIsSupportHandwareTrigger() const { return mIsSupportHandwareTrigger_; }
    void setMIsSupportHandwareTrigger(bool value) { mIsSupportHandwareTrigger_ = value; }

    // The alternate setting of the first endpoint whose wMaxPacketSize exceeds size + 64, or 255.
    std::uint8_t alternate_for_size(std::uint32_t size) const;

private:
    void resetParse();
    void readInputHeader(std::span<const std::uint8_t> desc);
    void readFormat(std::span<const std::uint8_t> desc, ::video_format_t*& current);

    std::uint16_t vdc_ = 0;
    std::uint32_t input_terminal_controls_ = 0;
    std::uint16_t processing_unit_controls_ = 0;
    std::uint8_t terminal_unit_id_ = 0;
    std::uint8_t processing_unit_id_ = 0;
    std::vector<mydata> video_formats_;
    std::size_t formatCount_ = 0;
    // The line on a second input header is printed once a parse.
    bool reportedSecondHeader_ = false;
    std::vector<mydata> stream_eps_;
    bool mIsSupportHandwareTrigger_ = false;

    // Storage of every record the holders point at; a deque keeps addresses stable as it grows.
    std::deque<::video_format_t> formatRecords_;
    std::deque<::video_frame_t> frameRecords_;
    std::deque<::stream_ep_t> endpointRecords_;
};
