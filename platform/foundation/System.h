// The process's view of the system: log, user, languages, bundle, clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Writes one diagnostic line to the system log (syslog, facility user, debug priority); a
// terminal does not see it. printf-style. Control characters in the line are escaped
// (escapeControlCharacters), so that a name from a camera or a file cannot drive a terminal.
void systemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes one line about a warning or a failure to the system log (warning priority) and to
// standard error, escaped the same way. printf-style.
void systemWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes one diagnostic line to standard output, escaped the same way. printf-style.
void standardOutputLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text with every control character written as an escape: the C0 controls and DEL as
// "\xNN", the C1 controls (U+0080 to U+009F) as "\u00NN", and each byte that is not part of
// valid UTF-8 as "\xNN". Printable text, other languages' letters included, stays as it is.
std::string escapeControlCharacters(const std::string& text);

// A text as a line shows it: in double quotes, and when it is long (a damaged settings file
// may hold a path of thousands of characters) cut to its first kMaxQuotedBytes bytes, on a
// character boundary, followed by "... (N bytes)".
inline constexpr std::size_t kMaxQuotedBytes = 80;
std::string quotedForLog(const std::string& text);

// Lets tests see the diagnostic lines: every line of systemLog, systemWarning and
// standardOutputLog, as written, is also handed to the sink while one is installed. Returns the sink it replaces.
using LogSink = std::function<void(const std::string& line)>;
LogSink setLogSink(LogSink sink);

// The login name of the user running the program, from the password database (the
// environment's USER or LOGNAME when the database has no entry).
std::string currentUserName();
// The home folder: $HOME when it is set and absolute, else the password database's entry for
// the user, else "/".
std::string currentUserHomeFolder();

// The system's preferred languages, most preferred first, as tags such as "en-US" or
// "zh-Hans": from LANGUAGE (a ":"-separated list), else LC_ALL, LC_MESSAGES, LANG. "C" and
// "POSIX" name no language. Empty when none is set.
std::vector<std::string> preferredLanguages();
// One locale name ("zh_CN.UTF-8", "en_US@euro", "pt") as a language tag ("zh-Hans-CN" for
// Chinese of the mainland and Singapore, "zh-Hant-TW" for Taiwan, Hong Kong and Macau,
// otherwise language-REGION); empty for "C", "POSIX" or an empty name.
std::string languageTagFromLocaleName(const std::string& locale);
// Tests replace the languages the system reports; an empty optional goes back to the
// environment.
void setPreferredLanguagesForTesting(std::vector<std::string> languages);
void clearPreferredLanguagesForTesting();

// The application bundle: the folder two levels above the running executable
// (<bundle>/Contents/MacOS/<exe>), found from /proc/self/exe, never from the working folder.
std::string bundlePath();
// Tests and tools point the bundle elsewhere; an empty path goes back to the executable's.
void setBundlePath(const std::string& path);

// Names the calling thread for debuggers, top and per-thread accounting (at most 15
// characters are kept).
void setCurrentThreadName(const std::string& name);

// Sets the allocator's thresholds for the whole process, once: blocks of megabytes (a decoded
// picture, a recording's pictures and packets) that threads come and go with are given back to
// the system when freed, instead of staying resident in the arena of the thread that freed them.
// Called by the parts that make such blocks before they make them; later calls change nothing.
void keepLargeBlocksOutOfArenas();

// CPU time used so far by the calling thread, or by the whole process, in nanoseconds (0 when
// the clock cannot be read). Each read is a system call.
std::uint64_t threadCpuNanoseconds();
std::uint64_t processCpuNanoseconds();

// Milliseconds since 1970 as a double: for dates and the names made of them. It can step
// (the user setting the time, time synchronisation), so no duration is measured on it. Tests
// install a clock of their own.
double wallClockMilliseconds();
using WallClock = std::function<double()>;
WallClock setWallClock(WallClock clock);

// Milliseconds on a clock that never steps (CLOCK_MONOTONIC; its origin means nothing), for
// every duration: frame pacing, picture times, intervals. Tests install a clock of their own.
double monotonicMilliseconds();
using MonotonicClock = std::function<double()>;
MonotonicClock setMonotonicClock(MonotonicClock clock);

}  // namespace platform
