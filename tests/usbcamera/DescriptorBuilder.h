// Builds USB video-class configuration descriptors byte by byte for tests and benchmarks.
// Each call appends one descriptor; bytes() patches wTotalLength of a leading configuration
// header to the size built so far.
#pragma once

#include <cstdint>
#include <vector>

// Every method appends to bytes_ and returns *this, so calls chain in descriptor order.
// Descriptors whose length varies are written with bLength 0 and go through addSized, which fills
// it in.
class DescriptorBuilder {
public:
    // Descriptor subtypes the builder uses for frames.
    static constexpr std::uint8_t kUncompressedFrame = 5;
    static constexpr std::uint8_t kMjpegFrame = 7;

    // Standard configuration descriptor (type 2). wTotalLength stays 0 here and bytes() patches it
    // later. 0x80 is bmAttributes and 250 is bMaxPower.
    DescriptorBuilder& config(std::uint8_t numInterfaces = 2) {
        return add({9, 2, 0, 0, numInterfaces, 1, 0, 0x80, 250});
    }

    // Standard interface descriptor (type 4), laid out as number, alternate, endpoint count,
    // class, subclass, then protocol 0 and iInterface 0.
    DescriptorBuilder& interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t cls,
                                 std::uint8_t subclass, std::uint8_t numEndpoints = 0) {
        return add({9, 4, number, alternate, numEndpoints, cls, subclass, 0, 0});
    }
    // Under USB video class codes, class 14 (0x0E) is video, subclass 1 is video control and
    // subclass 2 is video streaming.
    DescriptorBuilder& videoControl(std::uint8_t number = 0) { return interface(number, 0, 14, 1, 1); }
    DescriptorBuilder& videoStreaming(std::uint8_t number, std::uint8_t alternate, std::uint8_t numEndpoints = 0) {
        return interface(number, alternate, 14, 2, numEndpoints);
    }

    // Class-specific (0x24) header, subtype 1. bcdUVC is stored little-endian at bytes 3-4. The
    // last two bytes declare one streaming interface, numbered 1.
    DescriptorBuilder& vcHeader(std::uint16_t bcdUVC) {
        return add({13, 0x24, 1, lo(bcdUVC), hi(bcdUVC), 0x4d, 0, 0x80, 0xc3, 0xc9, 0x01, 1, 1});
    }
    // A camera terminal with bmControls of the given bytes.
    DescriptorBuilder& cameraTerminal(std::uint8_t id, std::vector<std::uint8_t> controls) {
        // Input terminal (subtype 2) with wTerminalType 0x0201 stored little-endian. Eight zero
        // bytes follow: bAssocTerminal, iTerminal and the three 16-bit focal-length fields.
        // bControlSize is the control count, cut to 8 bits.
        std::vector<std::uint8_t> d{0, 0x24, 2, id, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0,
                                    static_cast<std::uint8_t>(controls.size())};
        d.insert(d.end(), controls.begin(), controls.end());
        return addSized(std::move(d));
    }
    // Processing unit (subtype 5) with source ID 1, wMaxMultiplier 0, bControlSize 2 and the
    // controls in little-endian order, then iProcessing 0, for 11 bytes in all.
    DescriptorBuilder& processingUnit(std::uint8_t id, std::uint16_t controls) {
        return add({11, 0x24, 5, id, 1, 0, 0, 2, lo(controls), hi(controls), 0});
    }
    // Output terminal (subtype 3) of type 0x0101, fed from the unit or terminal given as source.
    DescriptorBuilder& outputTerminal(std::uint8_t id, std::uint8_t source) {
        return add({9, 0x24, 3, id, 0x01, 0x01, 0, source, 0});
    }
    DescriptorBuilder& endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacketSize) {
        // Standard endpoint descriptor (type 5). wMaxPacketSize is little-endian and bInterval is
        // fixed at 1.
        return add({7, 5, address, attributes, lo(maxPacketSize), hi(maxPacketSize), 1});
    }
    // 0x81 is endpoint 1 with the IN direction bit set. Attributes 0x05 mean an isochronous,
    // asynchronous endpoint.
    DescriptorBuilder& isoIn(std::uint16_t maxPacketSize) { return endpoint(0x81, 0x05, maxPacketSize); }

    // An input header of numFormats formats with one bmaControls byte each (controls[i], else 0).
    DescriptorBuilder& inputHeader(std::uint8_t numFormats, std::uint8_t triggerSupport,
                                   std::vector<std::uint8_t> controls = {}) {
        // Input header (subtype 1). Its wTotalLength stays 0, the endpoint is 0x81 and
        // bControlSize is 1, so exactly one bmaControls byte follows for each format.
        std::vector<std::uint8_t> d{0, 0x24, 1, numFormats, 0, 0, 0x81, 0, 0, 0, triggerSupport, 0, 1};
        // Missing control bytes are padded with 0 and extra ones are ignored. For example,
        // numFormats 2 with controls {0x00, 0x04} appends those two bytes.
        for (std::size_t i = 0; i < numFormats; ++i) d.push_back(i < controls.size() ? controls[i] : 0);
        return addSized(std::move(d));
    }
    DescriptorBuilder& uncompressedFormat(std::uint8_t index, std::uint8_t numFrames, std::uint8_t bitsPerPixel = 16) {
        // 27 bytes in total: a 5-byte head, a 16-byte GUID and 6 trailing bytes.
        std::vector<std::uint8_t> d{27, 0x24, 4, index, numFrames};
        const std::uint8_t yuy2[16] = {'Y', 'U', 'Y', '2', 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
        d.insert(d.end(), yuy2, yuy2 + 16);
        // bBitsPerPixel, bDefaultFrameIndex 1, aspect ratios 0, bmInterlaceFlags 0 and
        // bCopyProtect 0.
        d.insert(d.end(), {bitsPerPixel, 1, 0, 0, 0, 0});
        return add(d);
    }
    DescriptorBuilder& mjpegFormat(std::uint8_t index, std::uint8_t numFrames) {
        // MJPEG format (subtype 6) with bmFlags 1 and bDefaultFrameIndex 1, then zeroed aspect,
        // interlace and copy-protect bytes.
        return add({11, 0x24, 6, index, numFrames, 1, 1, 0, 0, 0, 0});
    }
    // A frame with discrete intervals (bFrameIntervalType = intervals.size()).
    DescriptorBuilder& frame(std::uint8_t subtype, std::uint8_t index, std::uint16_t width, std::uint16_t height,
                             std::vector<std::uint32_t> intervals) {
        // The first interval becomes dwDefaultFrameInterval. An empty list gives type 0 and
        // appends no interval fields at all.
        std::vector<std::uint8_t> d = frameFixedPart(subtype, index, width, height,
                                                     intervals.empty() ? 0 : intervals.front(),
                                                     static_cast<std::uint8_t>(intervals.size()));
        // Each interval adds 4 bytes, so bLength is 26 + 4n; three intervals give 38.
        for (std::uint32_t v : intervals) put32(d, v);
        return addSized(std::move(d));
    }
    DescriptorBuilder& continuousFrame(std::uint8_t subtype, std::uint8_t index, std::uint16_t width,
                                       std::uint16_t height, std::uint32_t min, std::uint32_t max, std::uint32_t step) {
        // Type 0 marks the frame as continuous. Min, max and step always follow, so bLength is 38,
        // and the default interval equals min.
        std::vector<std::uint8_t> d = frameFixedPart(subtype, index, width, height, min, 0);
        put32(d, min);
        put32(d, max);
        put32(d, step);
        return addSized(std::move(d));
    }
    DescriptorBuilder& colour(std::uint8_t primaries, std::uint8_t transfer, std::uint8_t matrix) {
        // Colour matching descriptor (subtype 13): primaries, transfer characteristics and matrix
        // coefficients.
        return add({6, 0x24, 13, primaries, transfer, matrix});
    }
    // Bytes appended as they stand (a broken descriptor, padding).
    DescriptorBuilder& raw(std::vector<std::uint8_t> bytes) { return add(bytes); }

    std::size_t size() const { return bytes_.size(); }

    // Returns a patched copy, so the builder can go on appending. The patch applies only when the
    // bytes open with a configuration header (length 9, type 2). Sizes above 65535 wrap in the
    // 16-bit cast.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out = bytes_;
        if (out.size() >= 4 && out[0] == 9 && out[1] == 2) {
            out[2] = lo(static_cast<std::uint16_t>(out.size()));
            out[3] = hi(static_cast<std::uint16_t>(out.size()));
        }
        return out;
    }

    // The typical single-stream camera: a video-control interface with header, camera
    // terminal, processing unit and output terminal; one streaming interface whose input header
    // announces an uncompressed format with three discrete frames and an MJPEG format with two,
    // then alternate settings 1 to 3 with one isochronous IN endpoint each (128, 256, 512 bytes).
    static DescriptorBuilder typicalCamera() {
        DescriptorBuilder b;
        // The interrupt endpoint 0x83 (attributes 0x03) is followed by a class-specific endpoint
        // descriptor (0x25, subtype 3) whose wMaxTransferSize is 16. Alternate 0 of interface 1
        // has no endpoints.
        b.config()
            .videoControl(0)
            .vcHeader(0x0110)
            .cameraTerminal(1, {0x0e, 0x20, 0x00})
            .processingUnit(2, 0x175b)
            .outputTerminal(3, 2)
            .endpoint(0x83, 0x03, 16)
            .raw({5, 0x25, 3, 16, 0})
            .videoStreaming(1, 0)
            .inputHeader(2, 0, {0x00, 0x04})
            .uncompressedFormat(1, 3)
            .frame(kUncompressedFrame, 1, 640, 480, {333333, 666666, 1000000})
            .frame(kUncompressedFrame, 2, 320, 240, {333333})
            .frame(kUncompressedFrame, 3, 1280, 720, {1000000, 2000000})
            .colour(1, 1, 4)
            .mjpegFormat(2, 2)
            .frame(kMjpegFrame, 1, 1920, 1080, {333333})
            .frame(kMjpegFrame, 2, 1280, 720, {333333, 666666})
            .videoStreaming(1, 1, 1)
            .isoIn(128)
            .videoStreaming(1, 2, 1)
            .isoIn(256)
            .videoStreaming(1, 3, 1)
            .isoIn(512);
        return b;
    }

private:
    static std::uint8_t lo(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xff); }
    static std::uint8_t hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
    // Little-endian: 333333 (0x00051615) is appended as 15 16 05 00.
    static void put32(std::vector<std::uint8_t>& d, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    static std::vector<std::uint8_t> frameFixedPart(std::uint8_t subtype, std::uint8_t index, std::uint16_t width,
                                                    std::uint16_t height, std::uint32_t defaultInterval,
                                                    std::uint8_t intervalType) {
        // bLength is left at 0 for addSized, followed by bmCapabilities 0 and the 16-bit width and
        // height. The whole fixed part is 9 + 16 + 1 = 26 bytes.
        std::vector<std::uint8_t> d{0, 0x24, subtype, index, 0, lo(width), hi(width), lo(height), hi(height)};
        // Taken as 16 bits per pixel at 30 frames per second. For 640x480 this gives 147456000 as
        // the maximum bit rate and 4915200 as the minimum. 1920x1080 still fits in 32 bits.
        const std::uint32_t bitRate = std::uint32_t{width} * height * 16 * 30;
        put32(d, bitRate / 30);
        put32(d, bitRate);
        // The frame buffer size is 2 bytes per pixel; for 640x480 that is 614400.
        put32(d, std::uint32_t{width} * height * 2);
        put32(d, defaultInterval);
        d.push_back(intervalType);
        return d;
    }
    // Appends a descriptor whose first byte becomes its own size.
    DescriptorBuilder& addSized(std::vector<std::uint8_t> d) {
        // The size is cut to 8 bits, so a descriptor longer than 255 bytes would record a wrapped
        // length.
        d[0] = static_cast<std::uint8_t>(d.size());
        return add(d);
    }
    DescriptorBuilder& add(const std::vector<std::uint8_t>& d) {
        bytes_.insert(bytes_.end(), d.begin(), d.end());
        return *this;
    }

    // Holds everything appended so far. The configuration header's wTotalLength stays 0 in here
    // and is patched only in the copy that bytes() returns.
    std::vector<std::uint8_t> bytes_;
};
