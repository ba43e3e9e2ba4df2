#include "platform/foundation/PropertyList.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/System.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kMaxPlistBytes = 64u * 1024u * 1024u;  // no settings file is this large

bool isBinaryPropertyList(std::string_view bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist00", 8) == 0;
}

// Everything goes through libplist's C nodes: its C++ wrappers (2.2) lose the children of
// parsed arrays and leak while copying arrays.
PlistValue fromNode(plist_t node, int depth) {
    if (node == nullptr || depth > kMaxPlistNesting) return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return PlistValue(b != 0);
    }
    case PLIST_UINT: {
        // libplist keeps every integer as 64 unsigned bits: a negative one wrapped, in the
        // signed form that plist_new_uint makes too, and one past the signed range (a binary
        // list's 16-byte integer) in an unsigned form that compares unequal to it. That one
        // reads as the greatest signed number, never as a negative.
        std::uint64_t v = 0;
        plist_get_uint_val(node, &v);
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            const std::unique_ptr<void, void (*)(plist_t)> signedForm(plist_new_uint(v), plist_free);
            if (!plist_compare_node_value(node, signedForm.get()))
                return PlistValue(std::numeric_limits<std::int64_t>::max());
        }
        return PlistValue(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return PlistValue(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* text = nullptr;
        if (plist_get_node_type(node) == PLIST_STRING) plist_get_string_val(node, &text);
        else plist_get_key_val(node, &text);
        std::string out = text ? text : "";
        std::free(text);
        return PlistValue(std::move(out));
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        PlistData out(reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + (bytes ? length : 0));
        std::free(bytes);
        return PlistValue(std::move(out));
    }
    case PLIST_DATE: {
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return PlistValue(static_cast<double>(sec) + static_cast<double>(usec) / 1e6);
    }
    case PLIST_UID: {
        std::uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return PlistValue(static_cast<std::int64_t>(v));
    }
    case PLIST_ARRAY: {
        PlistArray out;
        const std::uint32_t n = plist_array_get_size(node);
        out.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) out.push_back(fromNode(plist_array_get_item(node, i), depth + 1));
        return PlistValue(std::move(out));
    }
    case PLIST_DICT: {
        PlistDictionary out;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (key == nullptr) break;
            out[key] = fromNode(item, depth + 1);
            std::free(key);
        }
        std::free(it);
        return PlistValue(std::move(out));
    }
    default:
        return {};
    }
}

// --- Checks made before libplist sees a list ------------------------------------------------
//
// libplist 2.2 aborts on a text or key that holds a NUL (an assertion in its getters), frees
// its trees recursively (deep nesting overflows the stack), unfolds every reference to a
// shared binary object into a copy of its own (a few hundred bytes can stand for billions of
// values) and reads an XML <integer> with strtoull's base 0 (0500 is 320, 08 is 0). Every list
// is checked for the first three before it is parsed, and its integers are rewritten as plain
// decimal numbers.

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the comment, CDATA section, processing instruction or declaration that begins at
// `at`; 0 when none begins there. One that is never closed runs to the end of the text.
std::size_t endOfMarkupWithoutElements(std::string_view xml, std::size_t at) {
    const auto until = [&](std::size_t from, std::string_view close) {
        const std::size_t found = xml.find(close, from);
        return found == std::string_view::npos ? xml.size() : found + close.size();
    };
    if (startsWith(xml, at, "<!--")) return until(at + 4, "-->");
    if (startsWith(xml, at, "<![CDATA[")) return until(at + 9, "]]>");
    if (startsWith(xml, at, "<?")) return until(at + 2, "?>");
    if (startsWith(xml, at, "<!")) {
        // A document type declaration may hold an internal subset in brackets.
        const std::size_t close = until(at + 2, ">");
        const std::size_t bracket = xml.substr(0, close).find('[', at);
        if (bracket != std::string_view::npos) return until(until(bracket, "]"), ">");
        return close;
    }
    return 0;
}

// The element name of the tag at `at` ("<name" or "</name"), up to white space, "/", ">" or
// the next "<".
std::string_view tagName(std::string_view xml, std::size_t at) {
    std::size_t from = at + 1;
    if (from < xml.size() && xml[from] == '/') ++from;
    std::size_t to = from;
    while (to < xml.size() && !isXmlSpace(xml[to]) && xml[to] != '/' && xml[to] != '>' && xml[to] != '<') ++to;
    return xml.substr(from, to - from);
}

bool isContainerName(std::string_view name) { return name == "array" || name == "dict"; }

// The nesting of arrays and dictionaries, counted so that it is never below what the parser
// builds: an opening tag counts wherever it stands (inside a comment as well), a closing tag
// only in the open and only in its plain form "</array>" (white space before the ">").
bool xmlNestingWithin(std::string_view xml, int limit) {
    int depth = 0;
    std::size_t quietUntil = 0;  // end of the comment or like markup the scan is in
    for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
        if (at >= quietUntil) {
            if (const std::size_t end = endOfMarkupWithoutElements(xml, at)) {
                quietUntil = end;
                continue;
            }
        }
        const bool closing = at + 1 < xml.size() && xml[at + 1] == '/';
        const std::string_view name = tagName(xml, at);
        if (!isContainerName(name)) continue;
        std::size_t after = (name.data() - xml.data()) + name.size();
        while (after < xml.size() && isXmlSpace(xml[after])) ++after;
        if (closing) {
            if (at >= quietUntil && after < xml.size() && xml[after] == '>' && depth > 0) --depth;
        } else if (!startsWith(xml, after, "/>")) {
            if (++depth > limit) return false;
        }
    }
    return true;
}

// The content of an <integer> as the decimal number it means, where libplist would read it
// otherwise: one that begins with a zero it takes for an octal or hexadecimal prefix ("0500"
// gives "500", "-08" gives "-8", "0x1F" gives "0"), and one beyond the signed 64-bit range,
// which it wraps or keeps as an unsigned number (a value of a settings file is never that
// large): that one gives the nearest bound. Absent when the content reads the same either way.
std::optional<std::string> decimalIntegerText(std::string_view text) {
    const auto skipSpace = [&](std::size_t i) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        return i;
    };
    std::size_t i = skipSpace(0);
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) i = skipSpace(i + 1);
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    const bool prefixed = text[i] == '0' && i + 1 < text.size() &&
                          (std::isdigit(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == 'x' ||
                           text[i + 1] == 'X');
    std::size_t digits = i;
    while (digits < text.size() && text[digits] == '0') ++digits;
    std::size_t end = digits;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view significant = text.substr(digits, end - digits);
    const std::string_view bound = negative ? "9223372036854775808" : "9223372036854775807";
    if (significant.size() > bound.size() || (significant.size() == bound.size() && significant > bound))
        return std::string(negative ? "-" : "") + std::string(bound);
    if (!prefixed) return std::nullopt;
    return std::string(negative ? "-" : "") + (significant.empty() ? std::string("0") : std::string(significant));
}

// The XML with the content of every <integer> that decimalIntegerText rewrites written as it
// gives it. The content is read as the parser reads it: its texts and CDATA sections
// joined, comments left out.
std::string withDecimalIntegers(std::string_view xml) {
    if (xml.find("<integer") == std::string_view::npos) return std::string(xml);
    std::string out;
    std::size_t copied = 0;
    std::size_t at = xml.find('<');
    while (at != std::string_view::npos) {
        if (const std::size_t end = endOfMarkupWithoutElements(xml, at)) {
            at = xml.find('<', end);
            continue;
        }
        const std::size_t tagEnd = xml.find('>', at);
        if (tagEnd == std::string_view::npos) break;
        if (startsWith(xml, at, "</") || tagName(xml, at) != "integer" || xml[tagEnd - 1] == '/') {
            at = xml.find('<', tagEnd);
            continue;
        }
        // Gather the content up to the next tag that is not a comment or CDATA section.
        const std::size_t contentStart = tagEnd + 1;
        std::string content;
        std::size_t pos = contentStart;
        bool closed = false;
        for (;;) {
            const std::size_t lt = xml.find('<', pos);
            if (lt == std::string_view::npos) {
                pos = xml.size();
                break;
            }
            content.append(xml.substr(pos, lt - pos));
            if (startsWith(xml, lt, "<!--") || startsWith(xml, lt, "<![CDATA[")) {
                const std::size_t end = endOfMarkupWithoutElements(xml, lt);
                if (startsWith(xml, lt, "<![CDATA[")) {
                    const bool ended = end >= lt + 12 && startsWith(xml, end - 3, "]]>");
                    content.append(xml.substr(lt + 9, end - (ended ? 3 : 0) - (lt + 9)));
                }
                pos = end;
                continue;
            }
            closed = startsWith(xml, lt, "</");
            pos = lt;
            break;
        }
        if (pos >= xml.size()) break;
        if (closed) {
            if (const auto decimal = decimalIntegerText(content)) {
                out.append(xml.substr(copied, contentStart - copied));
                out += *decimal;
                copied = pos;
            }
        }
        at = pos;
    }
    if (copied == 0) return std::string(xml);
    out.append(xml.substr(copied));
    return out;
}

// A big-endian unsigned number of `size` bytes; past 8 bytes only the last 8 count, as libplist
// reads them.
std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t size) {
    if (size > 8) {
        at += size - 8;
        size = 8;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Walks a binary list's objects from its top object the way libplist will, each object once:
// refuses texts and keys holding a NUL, nesting past `limit`, reference cycles, and shared
// objects that would unfold into more values than the list has bytes (a tree written out
// needs at least a byte for each). Anything libplist would refuse anyway may be refused here.
bool binaryListIsSound(std::string_view bin, int limit, std::string& why) {
    constexpr std::size_t kHeader = 8;
    constexpr std::size_t kTrailer = 32;
    if (bin.size() < kHeader + kTrailer) return false;
    const std::size_t trailer = bin.size() - kTrailer;
    const std::size_t offsetSize = static_cast<unsigned char>(bin[trailer + 6]);
    const std::size_t refSize = static_cast<unsigned char>(bin[trailer + 7]);
    const std::uint64_t objectCount = bigEndian(bin, trailer + 8, 8);
    const std::uint64_t top = bigEndian(bin, trailer + 16, 8);
    const std::uint64_t tableAt = bigEndian(bin, trailer + 24, 8);
    if (objectCount == 0 || offsetSize == 0 || refSize == 0 || top >= objectCount) return false;
    if (tableAt < kHeader || tableAt >= trailer) return false;
    if (objectCount > (trailer - tableAt) / offsetSize) return false;

    enum : std::uint8_t { kUnseen, kOnPath, kDone };
    struct Seen {
        std::uint8_t state = kUnseen;
        std::uint16_t height = 0;  // containers on the deepest path from here, this one included
        std::uint64_t values = 0;  // values it unfolds into, saturating
    };
    std::vector<Seen> seen(static_cast<std::size_t>(objectCount));
    const std::uint64_t valueLimit = bin.size();

    // One object: where its references start and how many there are (none for a value).
    struct Object {
        std::size_t refsAt = 0;
        std::uint64_t refCount = 0;
        bool container = false;
    };
    const auto objectAt = [&](std::uint64_t index, Object& object) {
        const std::size_t at = static_cast<std::size_t>(bigEndian(bin, tableAt + index * offsetSize, offsetSize));
        if (at >= tableAt) return false;
        const auto marker = static_cast<unsigned char>(bin[at]);
        const unsigned type = marker >> 4;
        std::uint64_t size = marker & 0x0F;
        std::size_t pos = at + 1;
        const bool sized = type == 0x4 || type == 0x5 || type == 0x6 || type == 0xA || type == 0xC || type == 0xD;
        if (sized && size == 0x0F) {
            if (pos >= tableAt || (static_cast<unsigned char>(bin[pos]) >> 4) != 0x1) return false;
            const std::size_t lengthBytes = std::size_t{1} << (static_cast<unsigned char>(bin[pos]) & 0x0F);
            ++pos;
            if (lengthBytes > tableAt - pos) return false;
            size = bigEndian(bin, pos, lengthBytes);
            pos += lengthBytes;
        }
        const std::uint64_t room = tableAt - pos;
        switch (type) {
        case 0x5:  // ASCII text
            if (size > room) return false;
            if (bin.substr(pos, static_cast<std::size_t>(size)).find('\0') != std::string_view::npos) {
                why = "a text holds a NUL character";
                return false;
            }
            return true;
        case 0x6:  // UTF-16 text
            if (size > room / 2) return false;
            for (std::uint64_t i = 0; i < size; ++i)
                if (bin[pos + 2 * i] == '\0' && bin[pos + 2 * i + 1] == '\0') {
                    why = "a text holds a NUL character";
                    return false;
                }
            return true;
        case 0xA:
        case 0xC:
        case 0xD: {
            const std::uint64_t refs = type == 0xD ? 2 * size : size;
            if (type == 0xD && size > std::numeric_limits<std::uint64_t>::max() / 2) return false;
            if (refs > room / refSize) return false;
            object = {pos, refs, true};
            return true;
        }
        case 0x0:
        case 0x1:
        case 0x2:
        case 0x3:
        case 0x4:
        case 0x8:
            return true;  // numbers, dates, data, booleans: libplist checks them itself
        default:
            return false;  // a kind libplist 2.2 does not read
        }
    };

    struct Step {
        std::uint64_t index;
        Object object;
        std::uint64_t next = 0;  // the next reference to follow
    };
    std::vector<Step> path;
    const auto enter = [&](std::uint64_t index) {
        if (index >= objectCount) return false;
        Seen& s = seen[static_cast<std::size_t>(index)];
        if (s.state == kOnPath) {
            why = "an object contains itself";
            return false;
        }
        if (s.state == kDone) return true;
        Object object;
        if (!objectAt(index, object)) return false;
        if (!object.container) {
            s = {kDone, 0, 1};
            return true;
        }
        if (path.size() >= static_cast<std::size_t>(limit)) {
            why = "containers nest deeper than " + std::to_string(limit);
            return false;
        }
        s.state = kOnPath;
        path.push_back({index, object});
        return true;
    };
    if (!enter(top)) return false;
    while (!path.empty()) {
        Step& step = path.back();
        if (step.next < step.object.refCount) {
            const std::uint64_t child = bigEndian(bin, step.object.refsAt + step.next * refSize, refSize);
            ++step.next;
            if (!enter(child)) return false;
            continue;
        }
        // Every reference followed: this container is done.
        Seen& s = seen[static_cast<std::size_t>(step.index)];
        std::uint16_t height = 0;
        std::uint64_t values = 1;
        for (std::uint64_t i = 0; i < step.object.refCount; ++i) {
            const Seen& c = seen[static_cast<std::size_t>(bigEndian(bin, step.object.refsAt + i * refSize, refSize))];
            height = std::max(height, c.height);
            values = std::min(valueLimit + 1, values + c.values);
        }
        s = {kDone, static_cast<std::uint16_t>(height + 1), values};
        if (values > valueLimit) {
            why = "shared objects unfold into more values than the list has bytes";
            return false;
        }
        path.pop_back();
    }
    return true;
}

// Owns a C node until it is handed to a parent or freed.
struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

NodePtr toNode(const PlistValue& value, int depth) {
    if (depth > kMaxPlistNesting) return nullptr;
    const auto& s = value.storage();
    if (auto* b = std::get_if<bool>(&s)) return NodePtr(plist_new_bool(*b ? 1 : 0));
    if (auto* i = std::get_if<std::int64_t>(&s)) return NodePtr(plist_new_uint(static_cast<std::uint64_t>(*i)));
    if (auto* d = std::get_if<double>(&s)) return NodePtr(plist_new_real(*d));
    if (auto* t = std::get_if<std::string>(&s)) return NodePtr(plist_new_string(t->c_str()));
    if (auto* data = std::get_if<PlistData>(&s))
        return NodePtr(plist_new_data(reinterpret_cast<const char*>(data->data()), data->size()));
    if (auto* arr = std::get_if<std::shared_ptr<PlistArray>>(&s)) {
        NodePtr out(plist_new_array());
        for (const auto& item : **arr) {
            NodePtr child = toNode(item, depth + 1);
            if (!child) return nullptr;
            plist_array_append_item(out.get(), child.release());  // the array owns it now
        }
        return out;
    }
    if (auto* dict = std::get_if<std::shared_ptr<PlistDictionary>>(&s)) {
        NodePtr out(plist_new_dict());
        for (const auto& [key, item] : **dict) {
            NodePtr child = toNode(item, depth + 1);
            if (!child) return nullptr;
            plist_dict_set_item(out.get(), key.c_str(), child.release());  // the dictionary owns it now
        }
        return out;
    }
    return nullptr;  // a null value has no property-list form
}

}  // namespace

std::int64_t leadingInteger64(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so that INT64_MIN is reachable without overflow.
    std::int64_t acc = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    bool saturated = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        if (saturated) continue;
        if (acc < (kMin + digit) / 10) {
            saturated = true;
            acc = kMin;
            continue;
        }
        acc = acc * 10 - digit;
    }
    if (negative) return acc;
    if (acc == kMin) return std::numeric_limits<std::int64_t>::max();
    return -acc;
}

std::int32_t leadingInteger32(const std::string& text) {
    const std::int64_t v = leadingInteger64(text);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

std::optional<std::string> PlistValue::string() const {
    if (auto* t = std::get_if<std::string>(&v_)) return *t;
    return std::nullopt;
}

std::int64_t PlistValue::longValue() const {
    if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    if (auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    if (auto* d = std::get_if<double>(&v_)) {
        if (*d != *d) return 0;
        if (*d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (*d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(*d);
    }
    if (auto* t = std::get_if<std::string>(&v_)) return leadingInteger64(*t);
    return 0;
}

std::int32_t PlistValue::intValue() const {
    const std::int64_t v = longValue();
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

double PlistValue::doubleValue() const {
    if (auto* d = std::get_if<double>(&v_)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    if (auto* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
    if (auto* t = std::get_if<std::string>(&v_)) return std::strtod(t->c_str(), nullptr);
    return 0.0;
}

bool PlistValue::boolValue() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    if (auto* i = std::get_if<std::int64_t>(&v_)) return *i != 0;
    if (auto* d = std::get_if<double>(&v_)) return *d != 0.0;
    if (auto* t = std::get_if<std::string>(&v_)) {
        std::size_t i = 0;
        while (i < t->size() && std::isspace(static_cast<unsigned char>((*t)[i]))) ++i;
        if (i == t->size()) return false;
        const char c = (*t)[i];
        if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
        return leadingInteger64(*t) != 0;
    }
    return false;
}

const PlistArray* PlistValue::array() const {
    if (auto* a = std::get_if<std::shared_ptr<PlistArray>>(&v_)) return a->get();
    return nullptr;
}

const PlistDictionary* PlistValue::dictionary() const {
    if (auto* d = std::get_if<std::shared_ptr<PlistDictionary>>(&v_)) return d->get();
    return nullptr;
}

bool PlistValue::operator==(const PlistValue& other) const {
    if (v_.index() != other.v_.index()) return false;
    if (auto* a = array()) return *a == *other.array();
    if (auto* d = dictionary()) return *d == *other.dictionary();
    return v_ == other.v_;
}

std::optional<std::string> vetPropertyListBytes(const std::string& bytes, std::string* why) {
    std::string reason;
    std::optional<std::string> out;
    if (bytes.empty() || bytes.size() > kMaxPlistBytes) {
        reason = "empty or too large";
    } else if (isBinaryPropertyList(bytes)) {
        if (binaryListIsSound(bytes, kMaxPlistNesting, reason)) out = bytes;
    } else if (bytes.find('\0') != std::string::npos) {
        // XML allows no NUL character anywhere.
        reason = "a NUL character";
    } else if (!xmlNestingWithin(bytes, kMaxPlistNesting)) {
        reason = "containers nest deeper than " + std::to_string(kMaxPlistNesting);
    } else {
        out = withDecimalIntegers(bytes);
    }
    if (!out && why) *why = reason.empty() ? "malformed" : reason;
    return out;
}

namespace {

std::optional<PlistValue> parseVetted(const std::string& bytes, std::string* why) {
    const std::optional<std::string> vetted = vetPropertyListBytes(bytes, why);
    if (!vetted) return std::nullopt;
    plist_t root = nullptr;
    if (isBinaryPropertyList(*vetted)) {
        plist_from_bin(vetted->data(), static_cast<std::uint32_t>(vetted->size()), &root);
    } else {
        plist_from_xml(vetted->data(), static_cast<std::uint32_t>(vetted->size()), &root);
    }
    if (!root) {
        if (why) *why = "malformed";
        return std::nullopt;
    }
    PlistValue value = fromNode(root, 0);
    plist_free(root);
    return value;
}

}  // namespace

std::optional<PlistValue> parsePropertyList(const std::string& bytes) { return parseVetted(bytes, nullptr); }

std::optional<PlistDictionary> readPlistDictionary(const std::string& path) {
    auto bytes = readWholeFile(path, kMaxPlistBytes);
    if (!bytes) return std::nullopt;
    std::string why;
    auto value = parseVetted(*bytes, &why);
    if (!value) {
        // The callers say what they do instead; this line says what was wrong.
        if (why != "malformed") systemWarning("property list %s refused: %s", path.c_str(), why.c_str());
        return std::nullopt;
    }
    if (!value->dictionary()) return std::nullopt;
    return *value->dictionary();
}

std::optional<std::string> serializePropertyList(const PlistValue& value, PlistFormat format) {
    NodePtr node = toNode(value, 0);
    if (!node) return std::nullopt;
    const plist_type type = plist_get_node_type(node.get());
    if (type != PLIST_DICT && type != PLIST_ARRAY) return std::nullopt;
    char* bytes = nullptr;
    std::uint32_t length = 0;
    if (format == PlistFormat::Xml)
        plist_to_xml(node.get(), &bytes, &length);
    else
        plist_to_bin(node.get(), &bytes, &length);
    if (!bytes) return std::nullopt;
    std::string out(bytes, length);
    std::free(bytes);
    return out;
}

bool writePlistDictionaryAtomically(const std::string& path, const PlistDictionary& dict, PlistFormat format) {
    auto bytes = serializePropertyList(PlistValue(dict), format);
    if (!bytes) return false;
    return writeFileAtomically(path, *bytes);
}

}  // namespace platform
