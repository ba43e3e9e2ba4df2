#include "platform/foundation/PropertyList.h"

#include "platform/foundation/Files.h"

#include <plist/plist.h>

#include <cstdlib>

#include <cctype>
#include <climits>
#include <cstring>
#include <limits>

namespace platform {

namespace {

constexpr std::size_t kMaxPlistBytes = 64u * 1024u * 1024u;  // no settings file is this large

// Everything goes through libplist's C nodes: its C++ wrappers (2.2) lose the children of
// parsed arrays and leak while copying arrays.
PlistValue fromNode(plist_t node, int depth) {
    if (node == nullptr || depth > 256) return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return PlistValue(b != 0);
    }
    case PLIST_UINT: {
        // libplist keeps every integer as 64 unsigned bits; negative values come back wrapped.
        std::uint64_t v = 0;
        plist_get_uint_val(node, &v);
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

// Owns a C node until it is handed to a parent or freed.
struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

NodePtr toNode(const PlistValue& value, int depth) {
    if (depth > 256) return nullptr;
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

std::optional<PlistValue> parsePropertyList(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > kMaxPlistBytes) return std::nullopt;
    plist_t root = nullptr;
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist00", 8) == 0) {
        plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    } else {
        plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    }
    if (!root) return std::nullopt;
    PlistValue value = fromNode(root, 0);
    plist_free(root);
    return value;
}

std::optional<PlistDictionary> readPlistDictionary(const std::string& path) {
    auto bytes = readWholeFile(path, kMaxPlistBytes);
    if (!bytes) return std::nullopt;
    auto value = parsePropertyList(*bytes);
    if (!value || !value->dictionary()) return std::nullopt;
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
