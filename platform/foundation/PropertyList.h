// Property-list values and files (XML and binary), read and written with libplist.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

class PlistValue;
using PlistDictionary = std::map<std::string, PlistValue>;
using PlistArray = std::vector<PlistValue>;
using PlistData = std::vector<std::uint8_t>;

// One value of a property list. Dictionaries and arrays hold their children by value.
class PlistValue {
public:
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string,
                                 PlistData, std::shared_ptr<PlistArray>, std::shared_ptr<PlistDictionary>>;

    PlistValue() = default;
    PlistValue(bool b) : v_(b) {}
    PlistValue(int i) : v_(static_cast<std::int64_t>(i)) {}
    PlistValue(std::int64_t i) : v_(i) {}
    PlistValue(double d) : v_(d) {}
    PlistValue(const char* s) : v_(std::string(s)) {}
    PlistValue(std::string s) : v_(std::move(s)) {}
    PlistValue(PlistData d) : v_(std::move(d)) {}
    PlistValue(PlistArray a) : v_(std::make_shared<PlistArray>(std::move(a))) {}
    PlistValue(PlistDictionary d) : v_(std::make_shared<PlistDictionary>(std::move(d))) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    bool isBool() const { return std::holds_alternative<bool>(v_); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(v_); }
    bool isReal() const { return std::holds_alternative<double>(v_); }
    bool isString() const { return std::holds_alternative<std::string>(v_); }
    bool isData() const { return std::holds_alternative<PlistData>(v_); }
    bool isArray() const { return std::holds_alternative<std::shared_ptr<PlistArray>>(v_); }
    bool isDictionary() const { return std::holds_alternative<std::shared_ptr<PlistDictionary>>(v_); }

    // The text of a string value; absent for any other kind.
    std::optional<std::string> string() const;
    // Numbers, booleans and texts read as a signed 32-bit integer: a text reads its leading
    // decimal number (white space and a sign allowed), saturating at the 32-bit bounds;
    // anything else reads as 0.
    std::int32_t intValue() const;
    // The same, in 64 bits.
    std::int64_t longValue() const;
    double doubleValue() const;
    // YES for a true boolean, a non-zero number, or a text beginning with Y, y, T, t or a
    // non-zero number; NO for everything else.
    bool boolValue() const;

    const PlistArray* array() const;
    const PlistDictionary* dictionary() const;

    bool operator==(const PlistValue& other) const;

    const Storage& storage() const { return v_; }

private:
    Storage v_;
};

// Reads the leading decimal number of a text as an integer, the way a settings file or a file
// name is read: leading white space, an optional sign, then digits up to the first non-digit.
// No digits give 0; a number beyond the range saturates at the nearest bound.
std::int64_t leadingInteger64(const std::string& text);
std::int32_t leadingInteger32(const std::string& text);

// Containers (arrays and dictionaries) nested deeper than this make a property list malformed.
inline constexpr int kMaxPlistNesting = 256;

// Parses a property list held in memory (XML or binary); absent when it is malformed. Besides
// what the parser itself refuses, a list is malformed when a text or key holds a NUL character,
// when containers nest deeper than kMaxPlistNesting, or when a binary list's shared objects
// would unfold into more values than it has bytes. An XML <integer> is read as a decimal number:
// leading zeros do not make it octal, and "0x" does not make it hexadecimal. An integer beyond
// the signed 64-bit range, XML or binary, reads as the nearest bound.
std::optional<PlistValue> parsePropertyList(const std::string& bytes);

// What parsePropertyList hands the parser: the bytes checked and, for XML, with every <integer>
// written as a plain decimal number; absent (with the reason in `why`, when given) for a list
// that is refused before parsing.
std::optional<std::string> vetPropertyListBytes(const std::string& bytes, std::string* why = nullptr);

// Reads a property-list file whose top level is a dictionary. A file that is missing,
// unreadable, malformed or not a dictionary reads as absent.
std::optional<PlistDictionary> readPlistDictionary(const std::string& path);

enum class PlistFormat { Xml, Binary };

// The serialized form of a value.
std::optional<std::string> serializePropertyList(const PlistValue& value, PlistFormat format);

// Writes a dictionary as a property-list file atomically: a temporary file in the same
// folder, flushed to disk, then renamed over the target. False when any step fails; the
// old file is then left as it was.
bool writePlistDictionaryAtomically(const std::string& path, const PlistDictionary& dict,
                                    PlistFormat format = PlistFormat::Xml);

}  // namespace platform
