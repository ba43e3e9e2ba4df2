// Properties every parse result holds, whatever bytes it came from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "usbcamera/confdesc.h"

// Gives a description of the first broken property, or an empty text.
inline std::string brokenInvariant(const confdesc& d) {
    // The loop counts kept formats by calling getAt from 0 upward until it answers nullptr, so
    // this check relies on getAt ending the list with nullptr.
    std::size_t count = 0;
    for (; d.getAt(static_cast<std::int32_t>(count)) != nullptr; ++count) {
        const video_format_t& f = *d.getAt(static_cast<std::int32_t>(count));
        if (f.name && *f.name != "YUV" && *f.name != "MJPEG") return "format with an unknown name";
        // A named format kept at zero-based position count must carry bFormatIndex count + 1; for
        // example, the format at position 0 must say 1.
        if (f.name && f.bFormatIndex != count + 1) return "named format away from its bFormatIndex";
        if (f.index == 0) return "format without a header position";
        for (const mydata& holder : f.frames) {
            const video_frame_t* frame = holder.video_frame_t();
            // Each frame holder must answer only as a video_frame_t; answering also as a format or
            // an endpoint counts as broken.
            if (frame == nullptr || holder.video_format_t() != nullptr || holder.stream_ep_t() != nullptr)
                return "frame holder not holding exactly one frame";
            if (frame->bFrameIntervalType == 0 && frame->intervals) return "continuous frame with intervals";
            if (frame->bFrameIntervalType != 0 &&
                (!frame->intervals || frame->intervals->size() != frame->bFrameIntervalType))
                return "discrete frame with a wrong interval count";
        }
    }
    // At most 255 formats are kept. With 300 counted formats, 255 are kept and num_formats must
    // read 300 % 256 = 44.
    if (count != std::min<std::size_t>(d.counted_formats(), 255)) return "kept formats differ from the first 255 counted";
    if (d.counted_formats() % 256 != d.num_formats()) return "num_formats is not the count modulo 256";
    if (d.getAt(-1) != nullptr) return "negative index answered";
    for (const mydata& holder : d.stream_eps()) {
        const stream_ep_t* ep = holder.stream_ep_t();
        if (ep == nullptr || holder.video_frame_t() != nullptr) return "endpoint holder not holding one endpoint";
        if ((ep->address & 0x80) == 0) return "OUT endpoint collected";
    }
    // 255 is the answer this check expects when no alternate setting can serve the requested size.
    if (d.alternate_for_size(0xFFFFFFFFu) != 255) return "alternate for an impossible size";
    return {};
}
