// Test data read whole from files beside the project (camera descriptors, expected results).
#pragma once

#include "platform/foundation/Files.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The whole content of the file; empty when it cannot be read, which is also said on standard
// error with the path, so that a missing fixture is named beside the check that fails on it.
inline std::string readText(const std::filesystem::path& path) {
    const std::optional<std::string> bytes = platform::readWholeFile(path.string(), std::size_t{64} << 20);
    if (!bytes) {
        std::fprintf(stderr, "test data cannot be read: %s\n", path.c_str());
        return {};
    }
    return *bytes;
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    const std::string text = readText(path);
    return {text.begin(), text.end()};
}

}  // namespace testsupport
