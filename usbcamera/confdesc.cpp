#include "usbcamera/confdesc.h"

#include <algorithm>
#include <cstddef>

#include "platform/foundation/System.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

// Standard descriptor types.
constexpr std::uint8_t kInterfaceDescriptor = 4;
constexpr std::uint8_t kEndpointDescriptor = 5;
constexpr std::uint8_t kClassSpecificInterface = 0x24;

constexpr std::uint8_t kVideoClass = 14;
constexpr std::uint8_t kVideoControlSubclass = 1;
constexpr std::uint8_t kVideoStreamingSubclass = 2;

// Class-specific video-control subtypes.
constexpr std::uint8_t kVcHeader = 1;
constexpr std::uint8_t kVcInputTerminal = 2;
constexpr std::uint8_t kVcProcessingUnit = 5;

// Class-specific video-streaming subtypes.
constexpr std::uint8_t kVsInputHeader = 1;
constexpr std::uint8_t kVsFormatUncompressed = 4;
constexpr std::uint8_t kVsFrameUncompressed = 5;
constexpr std::uint8_t kVsFormatMjpeg = 6;
constexpr std::uint8_t kVsFrameMjpeg = 7;
constexpr std::uint8_t kVsColorFormat = 13;

// bFormatIndex is one byte from 1: no format descriptor can name a format past this position.
constexpr std::size_t kNameableFormats = 255;

// Shortest descriptors the parser takes fields from; a shorter one is passed over unread.
// An interface descriptor needs bytes 3 (alternate), 5 (class) and 6 (subclass).
constexpr std::size_t kMinInterface = 7;
constexpr std::size_t kMinEndpoint = 6;            // bEndpointAddress .. wMaxPacketSize
constexpr std::size_t kMinVcHeader = 5;            // bcdUVC
constexpr std::size_t kMinInputTerminal = 4;       // bTerminalID
constexpr std::size_t kCameraTerminalControls = 15;  // bControlSize at 14, bmControls from 15
constexpr std::size_t kMinProcessingUnit = 10;     // first two bytes of bmControls
constexpr std::size_t kMinInputHeader = 13;        // fixed part before bmaControls
constexpr std::size_t kMinFormat = 4;              // bFormatIndex
constexpr std::size_t kBitsPerPixelAt = 21;        // uncompressed formats only
constexpr std::size_t kFrameFixedPart = 26;        // up to and including bFrameIntervalType
constexpr std::size_t kMinColorFormat = 6;

std::uint16_t le16(Bytes d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

std::uint32_t le32(Bytes d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
           (static_cast<std::uint32_t>(d[at + 2]) << 16) |
           (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// The descriptor at the start of `rest`, or an empty span when its bLength is 0 or runs past
// the bytes that remain; either ends the parse.
Bytes descriptorAt(Bytes rest) {
    if (rest.empty()) return {};
    const std::size_t bLength = rest[0];
    if (bLength == 0 || bLength > rest.size()) return {};
    return rest.first(bLength);
}

bool isInterfaceDescriptor(Bytes desc) {
    return desc.size() >= 2 && desc[1] == kInterfaceDescriptor;
}

bool isClassSpecific(Bytes desc, std::uint8_t subtype) {
    return desc.size() >= 3 && desc[1] == kClassSpecificInterface && desc[2] == subtype;
}

// The bytes a walk may look at: what is declared, but no more than what is held.
Bytes heldPart(Bytes bytes, std::uint16_t len) {
    return bytes.first(std::min<std::size_t>(len, bytes.size()));
}

// Walks the class-specific descriptors that follow an interface descriptor, handing each to
// `visit` until the next interface descriptor, the end, or a descriptor whose length does not
// fit. `visit` returns false to end the interface's parse with 0. Gives the bytes consumed.
template <typename Visit>
std::uint16_t walkInterface(Bytes held, Visit visit) {
    const Bytes head = descriptorAt(held);
    if (head.empty()) return 0;
    std::size_t pos = head.size();
    while (held.size() - pos > 2) {
        const Bytes desc = descriptorAt(held.subspan(pos));
        if (desc.empty() || isInterfaceDescriptor(desc)) break;
        if (!visit(desc)) return 0;
        pos += desc.size();
    }
    return static_cast<std::uint16_t>(pos);
}

}  // namespace

void confdesc::resetParse() {
    vdc_ = 0;
    input_terminal_controls_ = 0;
    processing_unit_controls_ = 0;
    terminal_unit_id_ = 0;
    processing_unit_id_ = 0;
    mIsSupportHandwareTrigger_ = false;
    video_formats_.clear();
    formatCount_ = 0;
    reportedSecondHeader_ = false;
    stream_eps_.clear();
    formatRecords_.clear();
    frameRecords_.clear();
    endpointRecords_.clear();
}

void confdesc::initConfdesc(std::span<const std::uint8_t> bytes, std::uint16_t length) {
    resetParse();
    const Bytes held = heldPart(bytes, length);
    std::size_t pos = 0;
    while (held.size() - pos > 2) {
        const Bytes desc = descriptorAt(held.subspan(pos));
        if (desc.empty()) break;
        if (!isInterfaceDescriptor(desc) || desc.size() < kMinInterface || desc[5] != kVideoClass) {
            pos += desc.size();
            continue;
        }
        const auto remaining = static_cast<std::uint16_t>(held.size() - pos);
        std::uint16_t consumed = 0;
        switch (desc[6]) {
        case kVideoControlSubclass:
            consumed = parse_videocontrol(held.subspan(pos), remaining);
            break;
        case kVideoStreamingSubclass:
            consumed = parse_videostream(held.subspan(pos), remaining, desc[3]);
            break;
        default:
            platform::standardOutputLog("unexpected sub-class");
            break;
        }
        pos += consumed != 0 ? consumed : desc.size();
    }
}

std::uint16_t confdesc::parse_videocontrol(std::span<const std::uint8_t> bytes, std::uint16_t len) {
    return walkInterface(heldPart(bytes, len), [this](Bytes desc) {
        if (isClassSpecific(desc, kVcHeader)) {
            if (desc.size() >= kMinVcHeader) vdc_ = le16(desc, 3);
        } else if (isClassSpecific(desc, kVcInputTerminal)) {
            if (desc.size() >= kMinInputTerminal) {
                terminal_unit_id_ = desc[3];
                // Only a camera terminal carries bmControls; others have none.
                std::uint32_t controls = 0;
                if (desc.size() >= kCameraTerminalControls) {
                    const std::size_t count = std::min<std::size_t>(
                        {desc[14], 4, desc.size() - kCameraTerminalControls});
                    for (std::size_t i = 0; i < count; ++i)
                        controls |= static_cast<std::uint32_t>(desc[kCameraTerminalControls + i]) << (8 * i);
                }
                input_terminal_controls_ = controls;
            }
        } else if (isClassSpecific(desc, kVcProcessingUnit)) {
            if (desc.size() >= kMinProcessingUnit) {
                processing_unit_id_ = desc[3];
                processing_unit_controls_ = le16(desc, 8);
            }
        }
        return true;
    });
}

void confdesc::readInputHeader(Bytes desc) {
    const std::uint8_t bNumFormats = desc[3];
    const std::uint8_t bTriggerSupport = desc[10];
    const std::uint8_t bControlSize = desc[12];
    mIsSupportHandwareTrigger_ = bTriggerSupport != 0;
    if (formatCount_ != 0 && !reportedSecondHeader_) {
        platform::standardOutputLog("ARGH! This should not happen");
        // A descriptor can hold thousands of headers; one line tells as much as all of them.
        reportedSecondHeader_ = true;
    }
    for (std::size_t i = 0; i < bNumFormats; ++i) {
        ++formatCount_;
        // A format descriptor names its format with one byte, so one past the last nameable
        // position is only counted: keeping it would let a hostile descriptor of many headers
        // hold millions of records that nothing can ever fill.
        if (video_formats_.size() >= kNameableFormats) continue;
        ::video_format_t& format = formatRecords_.emplace_back();
        format.index = static_cast<std::uint8_t>(i + 1);
        const std::size_t at = kMinInputHeader + i * bControlSize;
        format.controls = at < desc.size() ? desc[at] : 0;
        mydata holder;
        holder.setVideo_format_t(&format);
        video_formats_.push_back(holder);
    }
}

void confdesc::readFormat(Bytes desc, ::video_format_t*& current) {
    if (formatCount_ == 0) {
        platform::standardOutputLog("ARGH! SHOULD not happen");
        return;
    }
    if (desc.size() < kMinFormat || desc[3] < 1 || desc[3] > video_formats_.size()) {
        platform::standardOutputLog("Unexpected format!");
        current = nullptr;
        return;
    }
    const bool uncompressed = desc[2] == kVsFormatUncompressed;
    current = video_formats_[desc[3] - 1].video_format_t();
    current->name = uncompressed ? "YUV" : "MJPEG";
    current->bFormatIndex = desc[3];
    current->bBitsPerPixel = uncompressed && desc.size() > kBitsPerPixelAt ? desc[kBitsPerPixelAt] : 0;
}

std::uint16_t confdesc::parse_videostream(std::span<const std::uint8_t> bytes, std::uint16_t len,
                                          std::uint8_t alternate) {
    ::video_format_t* current = nullptr;
    return walkInterface(heldPart(bytes, len), [&](Bytes desc) {
        if (desc.size() >= 2 && desc[1] == kEndpointDescriptor) {
            const bool in = desc.size() >= kMinEndpoint && (desc[2] & 0x80) != 0;
            if (in && (desc[3] & 0x03) == 1) {
                ::stream_ep_t& ep = endpointRecords_.emplace_back();
                ep.alternate = alternate;
                ep.address = desc[2];
                ep.wMaxPacketSize = le16(desc, 4);
                mydata holder;
                holder.setStream_ep_t(&ep);
                stream_eps_.push_back(holder);
            }
            return true;
        }
        if (desc.size() < 3 || desc[1] != kClassSpecificInterface) return true;

        switch (desc[2]) {
        case kVsInputHeader:
            if (desc.size() >= kMinInputHeader) readInputHeader(desc);
            return true;
        case kVsFormatUncompressed:
        case kVsFormatMjpeg:
            readFormat(desc, current);
            return true;
        case kVsFrameUncompressed:
        case kVsFrameMjpeg: {
            if (desc.size() < kFrameFixedPart) return true;
            const std::uint8_t type = desc[25];
            const std::size_t intervalWords = type == 0 ? 3 : type;
            if (desc.size() < kFrameFixedPart + 4 * intervalWords) return true;
            if (video_formats_.empty()) return false;
            if (current == nullptr) return true;

            ::video_frame_t& frame = frameRecords_.emplace_back();
            frame.bFrameIndex = desc[3];
            frame.bmCapabilities = desc[4];
            frame.wWidth = le16(desc, 5);
            frame.wHeight = le16(desc, 7);
            frame.dwMinBitRate = le32(desc, 9);
            frame.dwMaxBitRate = le32(desc, 13);
            frame.dwMaxVideoFrameBufferSize = le32(desc, 17);
            frame.dwDefaultFrameInterval = le32(desc, 21);
            frame.bFrameIntervalType = type;
            if (type == 0) {
                frame.dwMinFrameInterval = le32(desc, 26);
                frame.dwMaxFrameInterval = le32(desc, 30);
                frame.dwFrameIntervalStep = le32(desc, 34);
            } else {
                std::vector<std::uint32_t>& intervals = frame.intervals.emplace();
                intervals.reserve(type);
                for (std::size_t i = 0; i < type; ++i) intervals.push_back(le32(desc, kFrameFixedPart + 4 * i));
            }
            mydata holder;
            holder.setVideo_frame_t(&frame);
            current->frames.push_back(holder);
            return true;
        }
        case kVsColorFormat:
            if (desc.size() < kMinColorFormat) return true;
            if (video_formats_.empty()) return false;
            if (current != nullptr) current->colour = std::array<std::uint8_t, 3>{desc[3], desc[4], desc[5]};
            return true;
        default:
            return true;
        }
    });
}

std::uint8_t confdesc::num_formats() const {
    return static_cast<std::uint8_t>(formatCount_);
}

const ::video_format_t* confdesc::getAt(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= video_formats_.size()) return nullptr;
    return video_formats_[static_cast<std::size_t>(index)].video_format_t();
}

std::uint8_t confdesc::alternate_for_size(std::uint32_t size) const {
    // Widened so that a size near the top of the range cannot wrap around.
    const std::uint64_t threshold = static_cast<std::uint64_t>(size) + 64;
    for (const mydata& holder : stream_eps_) {
        const ::stream_ep_t* ep = holder.stream_ep_t();
        if (ep->wMaxPacketSize > threshold) return ep->alternate;
    }
    return 255;
}
