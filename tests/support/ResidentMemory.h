// The process's resident memory and its peak, from /proc/self: what the system really gave the
// process, allocator pages kept for later included.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace testsupport {

// Whether the resident memory follows what the program allocates and frees. Under the
// sanitizers the allocator is theirs: it pads every block, keeps freed ones in quarantine and
// keeps state for every thread that ran.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentMemoryFollowsTheProgram = false;
#else
inline constexpr bool kResidentMemoryFollowsTheProgram = true;
#endif

// A field of /proc/self/status given in kB ("VmRSS:", "VmHWM:"), in bytes; 0 when absent.
inline std::size_t statusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return static_cast<std::size_t>(std::stoull(line.substr(field.size()))) * 1024u;
    }
    return 0;
}

inline std::size_t residentBytes() { return statusBytes("VmRSS:"); }

// The highest resident memory since the last resetResidentPeak (or since the start).
inline std::size_t residentPeakBytes() { return statusBytes("VmHWM:"); }

// Starts the peak afresh from the memory resident now; false where the kernel does not allow it.
inline bool resetResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

inline double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace testsupport
