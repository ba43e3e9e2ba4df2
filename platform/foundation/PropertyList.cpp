#include "platform/foundation/PropertyList.h"

#include "platform/foundation/Files.h"

#include <plist/plist++.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <limits>

namespace platform {

namespace {

constexpr std::size_t kMaxPlistBytes = 64u * 1024u * 1024u;  // no settings file is this large

PlistValue fromNode(const PList::Node* node, int depth);

PlistValue fromNode(const PList::Node* node, int depth) {
    if (node == nullptr || depth > 256) return {};
    switch (node->GetType()) {
    case PLIST_BOOLEAN:
        return PlistValue(static_cast<const PList::Boolean*>(node)->GetValue());
    case PLIST_UINT:
        // libplist keeps every integer as 64 unsigned bits; negative values come back wrapped.
        return PlistValue(static_cast<std::int64_t>(static_cast<const PList::Integer*>(node)->GetValue()));
    case PLIST_REAL:
        return PlistValue(static_cast<const PList::Real*>(node)->GetValue());
    case PLIST_STRING:
        return PlistValue(static_cast<const PList::String*>(node)->GetValue());
    case PLIST_KEY:
        return PlistValue(static_cast<const PList::Key*>(node)->GetValue());
    case PLIST_DATA: {
        auto raw = static_cast<const PList::Data*>(node)->GetValue();
        return PlistValue(PlistData(raw.begin(), raw.end()));
    }
    case PLIST_DATE: {
        timeval tv = static_cast<const PList::Date*>(node)->GetValue();
        return PlistValue(static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6);
    }
    case PLIST_UID:
        return PlistValue(static_cast<std::int64_t>(static_cast<const PList::Uid*>(node)->GetValue()));
    case PLIST_ARRAY: {
        // The C++ binding's index operator misses children of parsed arrays; walk the C nodes.
        plist_t raw = node->GetPlist();
        PlistArray out;
        const std::uint32_t n = plist_array_get_size(raw);
        out.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::unique_ptr<PList::Node> child(PList::Node::FromPlist(plist_copy(plist_array_get_item(raw, i))));
            out.push_back(fromNode(child.get(), depth + 1));
        }
        return PlistValue(std::move(out));
    }
    case PLIST_DICT: {
        const auto* dict = static_cast<const PList::Dictionary*>(node);
        PlistDictionary out;
        for (auto it = dict->Begin(); it != dict->End(); ++it) out[it->first] = fromNode(it->second, depth + 1);
        return PlistValue(std::move(out));
    }
    default:
        return {};
    }
}

std::unique_ptr<PList::Node> toNode(const PlistValue& value, int depth) {
    if (depth > 256) return nullptr;
    const auto& s = value.storage();
    if (auto* b = std::get_if<bool>(&s)) return std::make_unique<PList::Boolean>(*b);
    if (auto* i = std::get_if<std::int64_t>(&s))
        return std::make_unique<PList::Integer>(static_cast<std::uint64_t>(*i));
    if (auto* d = std::get_if<double>(&s)) return std::make_unique<PList::Real>(*d);
    if (auto* t = std::get_if<std::string>(&s)) return std::make_unique<PList::String>(*t);
    if (auto* data = std::get_if<PlistData>(&s))
        return std::make_unique<PList::Data>(std::vector<char>(data->begin(), data->end()));
    if (auto* arr = std::get_if<std::shared_ptr<PlistArray>>(&s)) {
        auto out = std::make_unique<PList::Array>();
        for (const auto& item : **arr) {
            auto child = toNode(item, depth + 1);
            if (!child) return nullptr;
            out->Append(child.release());
        }
        return out;
    }
    if (auto* dict = std::get_if<std::shared_ptr<PlistDictionary>>(&s)) {
        auto out = std::make_unique<PList::Dictionary>();
        for (const auto& [key, item] : **dict) {
            auto child = toNode(item, depth + 1);
            if (!child) return nullptr;
            out->Set(key, child.get());  // Set clones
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
    std::unique_ptr<PList::Structure> root;
    try {
        if (bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist00", 8) == 0) {
            root.reset(PList::Structure::FromBin(std::vector<char>(bytes.begin(), bytes.end())));
        } else {
            root.reset(PList::Structure::FromXml(bytes));
        }
    } catch (...) {
        return std::nullopt;
    }
    if (!root) return std::nullopt;
    return fromNode(root.get(), 0);
}

std::optional<PlistDictionary> readPlistDictionary(const std::string& path) {
    auto bytes = readWholeFile(path, kMaxPlistBytes);
    if (!bytes) return std::nullopt;
    auto value = parsePropertyList(*bytes);
    if (!value || !value->dictionary()) return std::nullopt;
    return *value->dictionary();
}

std::optional<std::string> serializePropertyList(const PlistValue& value, PlistFormat format) {
    auto node = toNode(value, 0);
    auto* structure = dynamic_cast<PList::Structure*>(node.get());
    if (!structure) return std::nullopt;
    if (format == PlistFormat::Xml) return structure->ToXml();
    auto bin = structure->ToBin();
    return std::string(bin.begin(), bin.end());
}

bool writePlistDictionaryAtomically(const std::string& path, const PlistDictionary& dict, PlistFormat format) {
    auto bytes = serializePropertyList(PlistValue(dict), format);
    if (!bytes) return false;
    return writeFileAtomically(path, *bytes);
}

}  // namespace platform
