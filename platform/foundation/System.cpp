#include "platform/foundation/System.h"

#include <chrono>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex gLogMutex;
LogSink gLogSink;

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

void toSink(const std::string& line) {
    LogSink sink;
    {
        std::lock_guard lock(gLogMutex);
        sink = gLogSink;
    }
    if (sink) sink(line);
}

struct PasswordEntry {
    std::string name;
    std::string home;
};

std::optional<PasswordEntry> passwordEntry() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384u, '\0');
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr)
        return std::nullopt;
    return PasswordEntry{pw.pw_name ? pw.pw_name : "", pw.pw_dir ? pw.pw_dir : ""};
}

std::mutex gLanguagesMutex;
std::optional<std::vector<std::string>> gTestLanguages;

std::mutex gBundleMutex;
std::string gBundlePath;

// The bundle around the running executable: <bundle>/Contents/MacOS/<exe>, up three components.
std::string executableBundlePath() {
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    std::string path(exe, static_cast<std::size_t>(n));
    for (int i = 0; i < 3; ++i) {
        auto slash = path.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return "/";
        path.resize(slash);
    }
    return path;
}

std::mutex gClockMutex;
WallClock gClock;
MonotonicClock gMonotonicClock;

}  // namespace

std::string quotedForLog(const std::string& text) {
    if (text.size() <= kMaxQuotedBytes) return "\"" + text + "\"";
    std::size_t cut = kMaxQuotedBytes;
    // Not inside a character of several bytes: back to the byte that starts one.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return "\"" + text.substr(0, cut) + "\"... (" + std::to_string(text.size()) + " bytes)";
}

void systemLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = escapeControlCharacters(vformat(format, args));
    va_end(args);
    ::syslog(LOG_USER | LOG_DEBUG, "%s", line.c_str());
    toSink(line);
}

void systemWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = escapeControlCharacters(vformat(format, args));
    va_end(args);
    ::syslog(LOG_USER | LOG_WARNING, "%s", line.c_str());
    // A person who started the program from a terminal sees it there too. One write per line,
    // so lines of several threads do not interleave.
    const std::string withNewline = line + '\n';
    std::fwrite(withNewline.data(), 1, withNewline.size(), stderr);
    toSink(line);
}

void standardOutputLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = escapeControlCharacters(vformat(format, args));
    va_end(args);
    std::fprintf(stdout, "%s\n", line.c_str());
    toSink(line);
}

std::string escapeControlCharacters(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto isContinuation = [&](std::size_t i) { return i < text.size() && (byteAt(i) & 0xC0) == 0x80; };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = byteAt(i);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here (no overlong forms, no
        // surrogates, nothing past U+10FFFF), or 0.
        std::size_t length = 0;
        if (c >= 0xC2 && c <= 0xDF && isContinuation(i + 1)) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF && isContinuation(i + 1) && isContinuation(i + 2)) {
            const unsigned char second = byteAt(i + 1);
            if (!(c == 0xE0 && second < 0xA0) && !(c == 0xED && second >= 0xA0)) length = 3;
        } else if (c >= 0xF0 && c <= 0xF4 && isContinuation(i + 1) && isContinuation(i + 2) && isContinuation(i + 3)) {
            const unsigned char second = byteAt(i + 1);
            if (!(c == 0xF0 && second < 0x90) && !(c == 0xF4 && second >= 0x90)) length = 4;
        }
        if (length == 2 && c == 0xC2 && byteAt(i + 1) <= 0x9F) {
            // A C1 control, which terminals obey like the C0 ones.
            const unsigned char code = byteAt(i + 1);
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 0xF];
            i += 2;
        } else if (length > 0) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            ++i;
        }
    }
    return out;
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(gLogMutex);
    std::swap(sink, gLogSink);
    return sink;
}

std::string currentUserName() {
    if (auto e = passwordEntry(); e && !e->name.empty()) return e->name;
    for (const char* var : {"USER", "LOGNAME"}) {
        if (const char* v = std::getenv(var); v && *v) return v;
    }
    return "";
}

std::string currentUserHomeFolder() {
    // $HOME wins when it names an absolute folder, as every desktop program reads it; a
    // relative or empty value is ignored.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (auto e = passwordEntry(); e && !e->home.empty()) return e->home;
    return "/";
}

std::string languageTagFromLocaleName(const std::string& locale) {
    std::string name = locale;
    // Drop the codeset and the modifier: "en_US.UTF-8@euro" -> "en_US".
    if (auto cut = name.find_first_of(".@"); cut != std::string::npos) name.resize(cut);
    if (name.empty() || name == "C" || name == "POSIX") return "";
    std::string lang = name, region;
    if (auto us = name.find_first_of("_-"); us != std::string::npos) {
        lang = name.substr(0, us);
        region = name.substr(us + 1);
    }
    if (lang.empty()) return "";
    for (auto& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lang == "zh") {
        if (region.rfind("Hans", 0) == 0 || region.rfind("Hant", 0) == 0) return "zh-" + region;
        if (region == "TW" || region == "HK" || region == "MO") return "zh-Hant-" + region;
        if (region.empty()) return "zh-Hans";
        return "zh-Hans-" + region;
    }
    return region.empty() ? lang : lang + "-" + region;
}

std::vector<std::string> preferredLanguages() {
    {
        std::lock_guard lock(gLanguagesMutex);
        if (gTestLanguages) return *gTestLanguages;
    }
    std::vector<std::string> out;
    const char* language = std::getenv("LANGUAGE");
    if (language && *language) {
        std::string all = language;
        std::size_t start = 0;
        while (start <= all.size()) {
            auto end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            std::string tag = languageTagFromLocaleName(all.substr(start, end - start));
            if (!tag.empty()) out.push_back(tag);
            start = end + 1;
        }
        if (!out.empty()) return out;
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            std::string tag = languageTagFromLocaleName(v);
            if (!tag.empty()) out.push_back(tag);
            break;  // the first one set decides, even when it is "C"
        }
    }
    return out;
}

void setPreferredLanguagesForTesting(std::vector<std::string> languages) {
    std::lock_guard lock(gLanguagesMutex);
    gTestLanguages = std::move(languages);
}

void clearPreferredLanguagesForTesting() {
    std::lock_guard lock(gLanguagesMutex);
    gTestLanguages.reset();
}

std::string bundlePath() {
    {
        std::lock_guard lock(gBundleMutex);
        if (!gBundlePath.empty()) return gBundlePath;
    }
    // The executable stays where it is for the life of the process, so its link is read once.
    static const std::string fromExecutable = executableBundlePath();
    return fromExecutable;
}

void setBundlePath(const std::string& path) {
    std::lock_guard lock(gBundleMutex);
    gBundlePath = path;
}

void setCurrentThreadName(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

namespace {
std::uint64_t cpuNanoseconds(clockid_t clock) {
    timespec now{};
    if (::clock_gettime(clock, &now) != 0) return 0;
    return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
}
}  // namespace

std::uint64_t threadCpuNanoseconds() { return cpuNanoseconds(CLOCK_THREAD_CPUTIME_ID); }

std::uint64_t processCpuNanoseconds() { return cpuNanoseconds(CLOCK_PROCESS_CPUTIME_ID); }

double wallClockMilliseconds() {
    {
        std::lock_guard lock(gClockMutex);
        if (gClock) return gClock();
    }
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) /
           1000.0;
}

WallClock setWallClock(WallClock clock) {
    std::lock_guard lock(gClockMutex);
    std::swap(clock, gClock);
    return clock;
}

double monotonicMilliseconds() {
    {
        std::lock_guard lock(gClockMutex);
        if (gMonotonicClock) return gMonotonicClock();
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

MonotonicClock setMonotonicClock(MonotonicClock clock) {
    std::lock_guard lock(gClockMutex);
    std::swap(clock, gMonotonicClock);
    return clock;
}

namespace {

// Blocks from this size up are mapped from the system on their own and given back when freed:
// a thumbnail's decoded picture (20 MB for a large photo at an eighth), the encoder's packet
// buffer (26 MB at 1080p), pictures larger than 1080p. A 1080p picture of a recording (3.1 MB)
// stays below: the encoder ran about a tenth slower on pictures that each had a mapping of their
// own (they all begin at the same place within a page), and the arenas give such blocks back at
// the end of a recording (see below).
constexpr int kLargeBlockBytes = 4 * 1024 * 1024;
// Free memory above this size at the top of any arena goes back (the allocator's own default
// before it starts raising it): the thumbnail threads and a recording's threads each have an
// arena.
constexpr int kArenaTopKeptBytes = 128 * 1024;

}  // namespace

// Left to itself the allocator raises its mapping threshold to the largest mapped block freed
// so far (up to 32 MB) and its trimming threshold to twice that, so from then on the largest
// blocks come from the arenas of the threads that ask, and an arena's free top stays resident
// up to that threshold, which a trim does not reach outside the main arena: every recording kept
// tens of megabytes, more with each new arena. Fixed thresholds give an arena's free top back as
// soon as it passes 128 kB.
//
// Without fast bins: the allocator parks the smallest freed blocks there, unmerged, and merges
// them later in one sweep (at a large request, or at the trim) that can join megabytes of free
// space to an arena's top without giving them back; the encoder's arena kept about 5 MB after
// every recording. Freed at once instead, a block joins its neighbours as it is freed, and a
// top that grows past the threshold goes back then.
void keepLargeBlocksOutOfArenas() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
        ::mallopt(M_TRIM_THRESHOLD, kArenaTopKeptBytes);
        ::mallopt(M_MXFAST, 0);
    });
}

}  // namespace platform
