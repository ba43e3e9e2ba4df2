// Runs the descriptor parser over guarded bytes and keeps the lines it printed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/usbcamera/GuardedBytes.h"
#include "usbcamera/confdesc.h"

using testsupport::LogCapture;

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
