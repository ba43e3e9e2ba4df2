// Runs the descriptor parser over guarded bytes and keeps the lines it printed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/System.h"
#include "tests/usbcamera/GuardedBytes.h"
#include "usbcamera/confdesc.h"

// Collects every diagnostic line while it lives.
class LogCapture {
public:
    LogCapture() {
        previous_ = platform::setLogSink([this](const std::string& line) { lines_.push_back(line); });
    }
    ~LogCapture() { platform::setLogSink(std::move(previous_)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    const std::vector<std::string>& lines() const { return lines_; }

private:
    platform::LogSink previous_;
    std::vector<std::string> lines_;
};

struct Parsed {
    std::unique_ptr<confdesc> desc = std::make_unique<confdesc>();
    std::vector<std::string> lines;
};

// Parses `bytes` under a declared total length of `length`; the bytes sit against an
// inaccessible page so that any read past them faults.
inline Parsed parseGuarded(std::span<const std::uint8_t> bytes, std::uint16_t length) {
    GuardedBytes guarded(bytes);
    Parsed result;
    LogCapture capture;
    result.desc->initConfdesc(guarded.span(), length);
    result.lines = capture.lines();
    return result;
}

inline Parsed parseGuarded(const std::vector<std::uint8_t>& bytes) {
    return parseGuarded(bytes, static_cast<std::uint16_t>(bytes.size()));
}

// The declared wTotalLength of a configuration descriptor (bytes 2-3), 0 when too short.
inline std::uint16_t declaredTotalLength(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 ? static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8)) : 0;
}
