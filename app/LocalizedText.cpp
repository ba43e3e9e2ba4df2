/*
 * Turns printf-like format texts into strings and caches the language tables read from disk.
 * readDirective parses one "%" directive, and formatSignature walks a whole format with it to get
 * the order of text and number placeholders. formatText fills a format only after formatSignature
 * accepts it, and formatLocalized compares two signatures to choose between the translated text
 * and the built-in one. LocalizedTables keeps each path's table, or null, in a map under a mutex,
 * so each path is read once until clear is called.
 */
#include "app/LocalizedText.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/System.h"

#include <cerrno>
#include <string>

#include <sys/stat.h>

namespace {

// Widths above this are refused: a table must not make one text take megabytes.
constexpr int kMaxWidthDigits = 3;

// One directive after a "%": its flags, width and conversion character.
struct Directive {
    bool leftAlign = false;
    bool zeroPad = false;
    int width = 0;
    char conversion = 0;
    std::size_t length = 0;  // characters from the "%" on
};

// Reads the directive starting at format[at] (a "%"); absent when it is none we fill.
std::optional<Directive> readDirective(std::string_view format, std::size_t at) {
    Directive d;
    std::size_t i = at + 1;
    // Flags come before the width, so in "%05d" the 0 is a flag and the 5 is the width; "%-0" sets
    // both flags.
    while (i < format.size() && (format[i] == '-' || format[i] == '0')) {
        if (format[i] == '-')
            d.leftAlign = true;
        else
            d.zeroPad = true;
        ++i;
    }
    int digits = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        // A fourth digit refuses the whole directive, so the widest width is 999.
        if (++digits > kMaxWidthDigits) return std::nullopt;
        d.width = d.width * 10 + (format[i] - '0');
        ++i;
    }
    if (i >= format.size()) return std::nullopt;
    const char c = format[i];
    if (c != '@' && c != 's' && c != 'd' && c != 'i' && c != '%') return std::nullopt;
    if (c == '%' && i != at + 1) return std::nullopt;  // "%%" takes no flags or width
    d.conversion = c;
    d.length = i + 1 - at;
    return d;
}

std::string padded(std::string body, const Directive& d) {
    // A width no larger than the body changes nothing: "%3d" on 12345 prints all five digits.
    if (d.width <= 0 || static_cast<int>(body.size()) >= d.width) return body;
    const std::size_t fill = static_cast<std::size_t>(d.width) - body.size();
    // Left alignment wins over the zero flag: "%-05d" of 7 gives "7" followed by four spaces.
    if (d.leftAlign) return body + std::string(fill, ' ');
    const bool numeric = d.conversion == 'd' || d.conversion == 'i';
    if (d.zeroPad && numeric) {
        // The zeros go after a leading minus, so "%05d" of -42 gives "-0042" and not "00-42".
        const std::size_t signLength = (!body.empty() && body[0] == '-') ? 1 : 0;
        return body.substr(0, signLength) + std::string(fill, '0') + body.substr(signLength);
    }
    return std::string(fill, ' ') + body;
}

}  // namespace

std::string TextArg::text() const {
    if (const auto* t = std::get_if<std::string>(&value_)) return *t;
    return std::to_string(std::get<std::int64_t>(value_));
}

std::int64_t TextArg::number() const {
    if (const auto* n = std::get_if<std::int64_t>(&value_)) return *n;
    return platform::leadingInteger64(std::get<std::string>(value_));
}

std::optional<std::string> formatSignature(std::string_view format) {
    std::string kinds;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        const std::optional<Directive> d = readDirective(format, i);
        if (!d) return std::nullopt;
        if (d->conversion == '@' || d->conversion == 's')
            kinds += 'T';
        else if (d->conversion == 'd' || d->conversion == 'i')
            kinds += 'N';
        // Skips the rest of the directive so its flag and width characters are not read again;
        // "%%" adds no kind but is skipped all the same.
        i += d->length - 1;
    }
    return kinds;
}

std::string formatText(std::string_view format, const std::vector<TextArg>& args) {
    // Checked first, so that the dereference of readDirective in the loop below never meets a
    // refused directive.
    if (!formatSignature(format)) return std::string(format);
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        const Directive d = *readDirective(format, i);
        i += d.length - 1;
        if (d.conversion == '%') {
            out += '%';
            continue;
        }
        std::string body;
        if (next < args.size()) {
            const TextArg& arg = args[next];
            body = (d.conversion == 'd' || d.conversion == 'i') ? std::to_string(arg.number()) : arg.text();
        }
        // next advances even past the last argument, so "%@ %@" with one argument prints that
        // argument and then nothing.
        ++next;
        out += padded(std::move(body), d);
    }
    return out;
}

std::string formatLocalized(const std::string& text, const std::string& fallback, const std::vector<TextArg>& args) {
    const std::optional<std::string> kinds = formatSignature(text);
    // Both signatures must exist and match in order. A translation "%d %@" for a built-in "%@ %d"
    // gives "NT" against "TN", so the fallback is filled instead.
    if (kinds && kinds == formatSignature(fallback)) return formatText(text, args);
    return formatText(fallback, args);
}

std::shared_ptr<const TextTable> LocalizedTables::table(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = tables_.find(path); found != tables_.end()) return found->second;
    // The read happens while the lock is held, so two threads asking for one path read it once. A
    // null result is stored too, so a missing file is not looked for again.
    std::shared_ptr<const TextTable> result = readTable(path);
    tables_.emplace(path, result);
    return result;
}

std::shared_ptr<const TextTable> LocalizedTables::readTable(const std::string& path) {
    // A language without a table is no fault: its texts are the built-in ones, silently.
    struct stat st {};
    // Only a path that does not exist returns here silently. Any other stat failure goes on to the
    // read, and to the warning below if that yields no dictionary.
    if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return nullptr;
    const std::optional<std::string> bytes = platform::readWholeFile(path, kMaxTableBytes);
    const std::optional<platform::PlistValue> value = bytes ? platform::parsePropertyList(*bytes) : std::nullopt;
    const platform::PlistDictionary* dict = value ? value->dictionary() : nullptr;
    if (dict == nullptr) {
        platform::systemWarning("Localized texts: %s is no table of texts; the built-in texts are used", path.c_str());
        return nullptr;
    }
    auto texts = std::make_shared<TextTable>();
    std::size_t leftOut = 0;
    for (const auto& [key, entry] : *dict) {
        std::optional<std::string> text = entry.string();
        // Leaving out one entry rather than refusing the table keeps the rest of the translation.
        if (!text || text->size() > kMaxTextBytes) {
            ++leftOut;
            continue;
        }
        texts->emplace(key, std::move(*text));
    }
    if (leftOut > 0)
        platform::systemWarning(
            "Localized texts: %s: entries left out (no text, or longer than %zu bytes): %zu; their built-in texts "
            "are used",
            path.c_str(), kMaxTextBytes, leftOut);
    return texts;
}

void LocalizedTables::clear() {
    // Tables already handed out stay alive through their shared_ptr; only later lookups read the
    // files again.
    std::lock_guard<std::mutex> lock(mutex_);
    tables_.clear();
}
