// The interface texts of each language and the small formatter that fills the texts used as
// formats. A table is a property-list dictionary from key to text, read once per path.
//
// A translated text is data: it may carry other placeholders than the text it stands for (a
// "%@" where the program passes a number, one placeholder too many). Such a text is never
// filled: the default text written at the call site is filled instead.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One argument of a format: a text (for %@ and %s) or a whole number (for %d).
class TextArg {
public:
    TextArg(std::string text) : value_(std::move(text)) {}
    TextArg(const char* text) : value_(std::string(text ? text : "")) {}
    TextArg(std::int64_t number) : value_(number) {}
    TextArg(std::int32_t number) : value_(static_cast<std::int64_t>(number)) {}

    bool isText() const { return std::holds_alternative<std::string>(value_); }
    // A number prints in decimal; a text read as a number gives 0.
    std::string text() const;
    std::int64_t number() const;

private:
    std::variant<std::string, std::int64_t> value_;
};

// The placeholders of a format in order: 'T' for a text (%@, %s), 'N' for a number (%d, %i).
// Flags "-" and "0" and a width of up to three digits are allowed; "%%" is a plain "%".
// Absent when the format holds anything else after a "%" (a lone "%" at the end included).
std::optional<std::string> formatSignature(std::string_view format);

// Fills a format. A missing argument prints as nothing, an argument of the other kind is
// converted; a format that formatSignature refuses comes back as it stands.
std::string formatText(std::string_view format, const std::vector<TextArg>& args);

// Fills the text when its placeholders agree with those of the fallback, else the fallback.
std::string formatLocalized(const std::string& text, const std::string& fallback, const std::vector<TextArg>& args);

using TextTable = std::map<std::string, std::string>;

// The language tables, each read from disk at its first use and kept. Thread-safe.
class LocalizedTables {
public:
    // The longest text a table may give (its longest shipped text is under 100 bytes): a
    // longer one is left out, so that its built-in text shows instead of megabytes of it.
    static constexpr std::size_t kMaxTextBytes = 1024;
    // A file larger than this is no table.
    static constexpr std::size_t kMaxTableBytes = 16u << 20;

    // The table at a path; null when the file is missing, unreadable, not a property list or
    // not a dictionary. Entries whose value is not a text, or a text longer than kMaxTextBytes,
    // are left out. A table that exists but is damaged in any of these ways is told of in one
    // line when it is read.
    std::shared_ptr<const TextTable> table(const std::string& path);
    // Forgets every table read so far.
    void clear();

private:
    static std::shared_ptr<const TextTable> readTable(const std::string& path);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const TextTable>> tables_;
};
