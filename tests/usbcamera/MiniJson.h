// Just enough JSON for the expected-result files of the descriptor fixtures: objects, arrays,
// strings without escapes beyond \" and \\, integers, true, false and null.
#pragma once

#include <cctype>
#include <cstdint>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

// A single node type for every JSON kind. Only the member that matches kind_ is filled: booleans
// are kept in number_ as 1 or 0, while objects keep their keys in file order.
class Json {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    // The whole text must be one value; anything but whitespace after it throws.
    static Json parse(const std::string& text) {
        std::size_t pos = 0;
        Json value = parseValue(text, pos);
        skipSpace(text, pos);
        if (pos != text.size()) throw std::runtime_error("trailing characters in JSON");
        return value;
    }

    Kind kind() const { return kind_; }
    bool has(const std::string& key) const { return find(key) != nullptr; }
    // Throws when the key is absent and also when this value is not an object. With duplicate
    // keys, the first one wins.
    const Json& operator[](const std::string& key) const {
        const Json* value = find(key);
        if (value == nullptr) throw std::runtime_error("no JSON key " + key);
        return *value;
    }
    const std::vector<Json>& items() const {
        if (kind_ != Kind::Array) throw std::runtime_error("JSON value is not an array");
        return array_;
    }
    std::int64_t number() const {
        if (kind_ != Kind::Number) throw std::runtime_error("JSON value is not a number");
        return number_;
    }
    const std::string& text() const {
        if (kind_ != Kind::String) throw std::runtime_error("JSON value is not a string");
        return string_;
    }
    // A number, or a string holding a "0x" hexadecimal number.
    std::int64_t integer() const {
        // Base 0 lets stoll read "0x81" as 129, but it also reads a leading 0 as octal. Text that
        // is not a number throws std::invalid_argument.
        if (kind_ == Kind::String) return static_cast<std::int64_t>(std::stoll(string_, nullptr, 0));
        return number();
    }

private:
    // A linear scan over the object's pairs in the order they were parsed.
    const Json* find(const std::string& key) const {
        if (kind_ != Kind::Object) return nullptr;
        for (const auto& [k, v] : object_)
            if (k == key) return &v;
        return nullptr;
    }
    static void skipSpace(const std::string& s, std::size_t& pos) {
        while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    }
    static void expect(const std::string& s, std::size_t& pos, char c) {
        skipSpace(s, pos);
        if (pos >= s.size() || s[pos] != c) throw std::runtime_error(std::string("JSON: expected ") + c);
        ++pos;
    }
    static std::string parseString(const std::string& s, std::size_t& pos) {
        expect(s, pos, '"');
        std::string out;
        while (pos < s.size() && s[pos] != '"') {
            // A backslash is dropped and the next character is kept literally, so \n becomes 'n'.
            // An unterminated string runs to the end of the text and then fails the closing
            // expect.
            if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
            out.push_back(s[pos++]);
        }
        expect(s, pos, '"');
        return out;
    }
    static Json parseValue(const std::string& s, std::size_t& pos) {
        skipSpace(s, pos);
        if (pos >= s.size()) throw std::runtime_error("JSON: unexpected end");
        Json v;
        const char c = s[pos];
        if (c == '{') {
            v.kind_ = Kind::Object;
            ++pos;
            skipSpace(s, pos);
            // The comma operator steps past '}' and returns an empty object.
            if (pos < s.size() && s[pos] == '}') return ++pos, v;
            for (;;) {
                std::string key = parseString(s, pos);
                expect(s, pos, ':');
                v.object_.emplace_back(std::move(key), parseValue(s, pos));
                skipSpace(s, pos);
                // After a comma the loop requires another key, so a trailing comma before '}'
                // throws in parseString.
                if (pos < s.size() && s[pos] == ',') { ++pos; continue; }
                expect(s, pos, '}');
                return v;
            }
        }
        if (c == '[') {
            v.kind_ = Kind::Array;
            ++pos;
            skipSpace(s, pos);
            if (pos < s.size() && s[pos] == ']') return ++pos, v;
            for (;;) {
                v.array_.push_back(parseValue(s, pos));
                skipSpace(s, pos);
                if (pos < s.size() && s[pos] == ',') { ++pos; continue; }
                expect(s, pos, ']');
                return v;
            }
        }
        if (c == '"') {
            v.kind_ = Kind::String;
            v.string_ = parseString(s, pos);
            return v;
        }
        // Only a prefix is compared, so "nullx" reads as null and the leftover 'x' fails later as
        // a trailing character or a missing separator.
        for (const char* word : {"true", "false", "null"}) {
            if (s.compare(pos, std::char_traits<char>::length(word), word) == 0) {
                pos += std::char_traits<char>::length(word);
                v.kind_ = word[0] == 'n' ? Kind::Null : Kind::Bool;
                v.number_ = word[0] == 't';
                return v;
            }
        }
        std::size_t used = 0;
        v.kind_ = Kind::Number;
        // stoll reads digits from at most 32 characters and stops at the first character it can't
        // use. "1.5" therefore gives 1, and the ".5" then fails the next expect. Overflow throws
        // std::out_of_range.
        v.number_ = std::stoll(s.substr(pos, 32), &used);
        pos += used;
        return v;
    }

    Kind kind_ = Kind::Null;
    std::int64_t number_ = 0;
    std::string string_;
    std::vector<Json> array_;
    std::vector<std::pair<std::string, Json>> object_;
};
