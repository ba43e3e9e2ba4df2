/*
 * Tests the platform foundation layer: reading and writing property lists and the checks made
 * before parsing, the file-backed user defaults store, values taken from the environment, where
 * log lines go and how they are escaped, and the sweep of leftover temporary files. Inputs are
 * built in a scratch folder or in memory. The helpers set environment variables, redirect standard
 * streams, and assemble binary property lists byte by byte so that malformed or hostile shapes can
 * be made exactly. Tests that change process-wide state (environment, log sink, wall clock,
 * preferred languages) put it back before they return.
 */
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/System.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using namespace platform;

namespace {

using TempDir = testsupport::ScratchFolder;


// One dictionary holding one key of each XML kind: text, a negative integer, a real, true and an
// array. A single read therefore exercises every conversion. The "truncated" case below cuts this
// text short, so its closing tags are missing.
const char* kXmlDict = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>name</key><string>Norvique</string>
  <key>count</key><integer>-3</integer>
  <key>ratio</key><real>0.25</real>
  <key>on</key><true/>
  <key>list</key><array><string>a</string><integer>2</integer></array>
</dict></plist>)";

// Sets an environment variable (or unsets it, for an empty optional) while it lives.
class ScopedEnv {
public:
    // Records the previous value before changing anything, so the destructor can restore exactly
    // what was there, including the unset state.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // getenv's pointer may not survive the setenv below, so the text is copied into old_
        // first.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
    }
    ~ScopedEnv() {
        // Restores the old value, or unsets the variable if there was none. name_ is the caller's
        // pointer, kept and not copied, so it must outlive this object; the string literals used
        // here do.
        if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
    }
    // Copies are deleted so that the restore in the destructor runs once per change.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    // Empty when the variable was unset at construction; the destructor reads it to decide between
    // setenv and unsetenv.
    std::optional<std::string> old_;
};

// Sends one of the process's standard streams (1 or 2) to a file while it lives; text()
// flushes and reads what was written so far.
class RedirectedStream {
public:
    // Flushes first so that text buffered earlier goes to the real stream and not into the file.
    // It then saves the original descriptor with dup, opens the file truncated so each redirection
    // starts empty, and points fd_ at it with dup2. The file's own descriptor is closed because
    // fd_ now refers to the same file.
    RedirectedStream(int fd, FILE* stream, std::string path) : fd_(fd), stream_(stream), path_(std::move(path)) {
        std::fflush(stream_);
        saved_ = ::dup(fd_);
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, fd_);
        ::close(file);
    }
    // Flushes so that everything written during the redirection lands in the file, then puts the
    // saved descriptor back on fd_ and closes the saved copy.
    ~RedirectedStream() {
        std::fflush(stream_);
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    RedirectedStream(const RedirectedStream&) = delete;
    RedirectedStream& operator=(const RedirectedStream&) = delete;
    // Flushes the stdio buffer and reads the whole file by path. Because fd_ still writes to that
    // file, the result holds everything written so far without ending the redirection.
    std::string text() const {
        std::fflush(stream_);
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    int fd_;
    FILE* stream_;
    std::string path_;
    // Set by the constructor's dup; the destructor restores from it.
    int saved_ = -1;
};

// The home folder according to the password entry of the real user id, which does not depend on
// HOME. It is empty when there is no entry or no folder, and the test that uses it asserts that it
// is not empty.
std::string passwordDatabaseHome() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

}  // namespace

TEST(PropertyList, ReadsXmlDictionaryWithEveryKind) {
    TempDir dir;
    // dir.write puts the text in the scratch folder and returns the file's path.
    auto dict = readPlistDictionary(dir.write("a.plist", kXmlDict));
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->at("name").string(), "Norvique");
    EXPECT_EQ(dict->at("count").intValue(), -3);  // negative integers survive the unsigned store
    EXPECT_DOUBLE_EQ(dict->at("ratio").doubleValue(), 0.25);
    EXPECT_TRUE(dict->at("on").boolValue());
    // Asserted before the next line dereferences the array pointer.
    ASSERT_NE(dict->at("list").array(), nullptr);
    EXPECT_EQ(dict->at("list").array()->size(), 2u);
}

// Writes a dictionary atomically in binary form, checks the file's magic prefix, and reads it back
// for an equality check.
TEST(PropertyList, BinaryRoundTripKeepsValues) {
    TempDir dir;
    // Covers a dictionary nested in an array and a negative integer wider than 16 bits (-70000).
    PlistDictionary d{{"t", PlistValue("text")}, {"i", PlistValue(std::int64_t{-70000})},
                      {"b", PlistValue(false)}, {"r", PlistValue(1.5)},
                      {"list", PlistValue(PlistArray{PlistValue("a"), PlistValue(PlistDictionary{{"k", PlistValue(2)}})})}};
    const std::string path = (dir.path / "b.plist").string();
    ASSERT_TRUE(writePlistDictionaryAtomically(path, d, PlistFormat::Binary));
    // Reads at most 1 << 20 = 1048576 bytes, far more than this small list needs.
    auto bytes = readWholeFile(path, 1 << 20);
    ASSERT_TRUE(bytes);
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(bytes->rfind("bplist00", 0), 0u);
    auto back = readPlistDictionary(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);
}

// None of these yields a dictionary: an empty file, text that is no property list, a cut-off list,
// well-formed lists whose top value is an array or a text, a binary header followed by junk, and
// an unclosed dictionary.
TEST(PropertyList, UnreadableFilesReadAsAbsent) {
    TempDir dir;
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"garbage", "this is not a property list"},
        {"truncated", std::string(kXmlDict).substr(0, 200)},
        {"array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>"},
        {"string", "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>"},
        {"badbinary", std::string("bplist00\x01\x02\x03", 11)},
        {"unclosed", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>b"},
    };
    for (const auto& c : cases) {
        // The case name is streamed into the failure message to show which case failed.
        EXPECT_FALSE(readPlistDictionary(dir.write(c.name, c.content))) << c.name;
    }
    EXPECT_FALSE(readPlistDictionary((dir.path / "missing.plist").string()));
    // A folder path must read as absent just as a missing file does.
    EXPECT_FALSE(readPlistDictionary(dir.path.string()));  // a folder
}

// From the cases: texts yield their leading integer after whitespace and ignore what follows ("
// 42abc" gives 42). Values past 32 bits clamp to INT32_MAX or INT32_MIN. "YES" is true but reads
// as 0. A real truncates (2.9 gives 2). An empty value reads as 0 and false.
TEST(PropertyList, ValuesReadAsNumbersAndFlags) {
    const struct {
        PlistValue value;
        std::int32_t asInt;
        bool asBool;
    } cases[] = {
        {PlistValue("  42abc"), 42, true},
        {PlistValue("-7"), -7, true},
        {PlistValue("abc"), 0, false},
        {PlistValue("YES"), 0, true},
        {PlistValue("99999999999"), INT32_MAX, true},
        {PlistValue("-99999999999999999999999"), INT32_MIN, true},
        {PlistValue(std::int64_t{5000000000}), INT32_MAX, true},
        {PlistValue(true), 1, true},
        {PlistValue(2.9), 2, true},
        {PlistValue(), 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.intValue(), c.asInt);
        EXPECT_EQ(c.value.boolValue(), c.asBool);
    }
    // 9223372036854775808 is one past INT64_MAX, so it clamps. The negative case is exactly
    // INT64_MIN and must not overflow. A leading plus sign and trailing spaces are accepted.
    EXPECT_EQ(leadingInteger64("9223372036854775808"), INT64_MAX);
    EXPECT_EQ(leadingInteger64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(leadingInteger64("+12 "), 12);
}

namespace {

// Wraps a body in an XML declaration and a plist element, with no DOCTYPE line.
std::string xmlList(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

// Appends the low size bytes of value, most significant first; value 0x0102 with size 4 gives 00
// 00 01 02. The unsigned loop counts i from size-1 down to 0.
void appendBigEndian(std::string& out, std::uint64_t value, std::size_t size) {
    for (std::size_t i = size; i-- > 0;) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A binary property list built object by object; references are refSize bytes each, offsets
// four, and the first object is the top one.
struct BinaryList {
    // Byte width of each object reference. A width of 1 reaches index 255; nestedBinaryArrays sets
    // 4 for its hundred thousand objects.
    std::size_t refSize = 1;
    // Encoded objects in order; an object's position here is its reference number.
    std::vector<std::string> objects;

    std::string ref(std::uint64_t index) const {
        std::string out;
        appendBigEndian(out, index, refSize);
        return out;
    }
    std::size_t add(std::string object) {
        objects.push_back(std::move(object));
        return objects.size() - 1;
    }
    // Each marker byte carries the type in its high four bits and the count in its low four. These
    // helpers have no extended-length form, so every count must stay below 15.
    static std::string ascii(const std::string& text) {
        return static_cast<char>(0x50 | text.size()) + text;  // up to 14 characters
    }
    // The count in the marker is in UTF-16 units, each written as two big-endian bytes.
    static std::string utf16(const std::u16string& text) {
        std::string out(1, static_cast<char>(0x60 | text.size()));
        for (char16_t c : text) appendBigEndian(out, c, 2);
        return out;
    }
    std::string array(const std::vector<std::uint64_t>& items) const {
        std::string out(1, static_cast<char>(0xA0 | items.size()));
        for (auto i : items) out += ref(i);
        return out;
    }
    // All key references come first, then all value references in the same order, so the nth key
    // pairs with the nth value.
    std::string dict(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries) const {
        std::string out(1, static_cast<char>(0xD0 | entries.size()));
        for (const auto& e : entries) out += ref(e.first);
        for (const auto& e : entries) out += ref(e.second);
        return out;
    }
    // Lays out the header, then the objects while recording where each starts, then a table of
    // 4-byte offsets, then the 32-byte trailer. The trailer holds 6 zero bytes, the offset width
    // (4), refSize, the object count, the top object (0) and the table's position, the last three
    // in 8 bytes each.
    std::string bytes() const {
        std::string out = "bplist00";
        std::vector<std::uint64_t> offsets;
        for (const auto& object : objects) {
            offsets.push_back(out.size());
            out += object;
        }
        // The offset table starts right after the last object.
        const std::uint64_t tableAt = out.size();
        for (auto offset : offsets) appendBigEndian(out, offset, 4);
        out.append(6, '\0');
        out += static_cast<char>(4);
        out += static_cast<char>(refSize);
        appendBigEndian(out, objects.size(), 8);
        appendBigEndian(out, 0, 8);
        appendBigEndian(out, tableAt, 8);
        return out;
    }
};

// {"a": <value>} with the value given as a binary object.
std::string binaryDictOf(const std::string& key, const std::string& value) {
    // Object 0 is the dictionary that names object 1 as key and object 2 as value. Key and value
    // arrive already encoded, so a case can make either invalid on purpose.
    BinaryList list;
    list.add(list.dict({{1, 2}}));
    list.add(key);
    list.add(value);
    return list.bytes();
}

// count arrays, each the only item of the one before it.
std::string nestedXmlArrays(std::size_t count) {
    std::string body;
    // Each level adds 7 + 8 = 15 bytes of tags, plus room for the wrapper.
    body.reserve(count * 15 + 100);
    for (std::size_t i = 0; i < count; ++i) body += "<array>";
    for (std::size_t i = 0; i < count; ++i) body += "</array>";
    return xmlList(body);
}

// Object i holds a single reference to object i+1, and the last object is an empty array, so count
// objects nest count levels deep. References are 4 bytes because the indices pass 255.
std::string nestedBinaryArrays(std::size_t count) {
    BinaryList list;
    list.refSize = 4;
    list.objects.reserve(count);
    for (std::size_t i = 0; i + 1 < count; ++i) list.add(list.array({i + 1}));
    list.add(list.array({}));
    return list.bytes();
}

}  // namespace

// A NUL inside a text or a key must fail both the in-memory parse and the file read, in XML and in
// binary, and the file read must log a line that names NUL.
TEST(PropertyList, ATextOrKeyHoldingANulReadsAsMalformed) {
    const std::string nul(1, '\0');
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"xml text", xmlList("<dict><key>a</key><string>x" + nul + "y</string></dict>")},
        {"xml key", xmlList("<dict><key>a" + nul + "</key><string>x</string></dict>")},
        {"xml text nested", xmlList("<dict><key>a</key><array><string>" + nul + "</string></array></dict>")},
        {"binary ascii key", binaryDictOf(BinaryList::ascii("a" + nul + "b"), BinaryList::ascii("x"))},
        {"binary ascii text", binaryDictOf(BinaryList::ascii("a"), BinaryList::ascii("x" + nul))},
        {"binary utf-16 key", binaryDictOf(BinaryList::utf16(std::u16string(u"k\0", 2)), BinaryList::ascii("x"))},
        {"binary utf-16 text", binaryDictOf(BinaryList::ascii("a"), BinaryList::utf16(std::u16string(u"\u00e9\0z", 3)))},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The parse is checked directly, with no file involved.
        EXPECT_FALSE(parsePropertyList(c.bytes));
        std::vector<std::string> lines;
        // The sink is swapped so the reader's log lines are captured. setLogSink returns the
        // previous sink, which is restored before any assertion can end the loop.
        auto old = setLogSink([&](const std::string& l) { lines.push_back(l); });
        // Every case rewrites the same file name.
        const std::string path = dir.write("nul.plist", c.bytes);
        EXPECT_FALSE(readPlistDictionary(path));
        setLogSink(old);
        ASSERT_FALSE(lines.empty());
        // Only the first captured line is checked for the word.
        EXPECT_NE(lines[0].find("NUL"), std::string::npos) << lines[0];
    }
    // The same lists without the NUL are read.
    EXPECT_EQ(parsePropertyList(binaryDictOf(BinaryList::utf16(u"k\u00e9"), BinaryList::ascii("x"))),
              PlistValue(PlistDictionary{{"k\xc3\xa9", PlistValue("x")}}));
    // An entity reference such as &amp; decodes to its character and is no reason to refuse the
    // text.
    EXPECT_EQ(parsePropertyList(xmlList("<dict><key>a</key><string>x&amp;y</string></dict>")),
              PlistValue(PlistDictionary{{"a", PlistValue("x&y")}}));
}

TEST(PropertyList, NestingPastTheLimitIsRefusedBeforeParsing) {
    // A million levels overflowed the stack while the parser freed its tree.
    for (const auto& [what, bytes] : {std::pair{"xml, a million levels", nestedXmlArrays(1000000)},
                                      std::pair{"binary, a hundred thousand levels", nestedBinaryArrays(100000)}}) {
        // Names the case in any failure below.
        SCOPED_TRACE(what);
        std::string why;
        // vetPropertyListBytes refuses before any parse and explains why in the string it is
        // given.
        EXPECT_FALSE(vetPropertyListBytes(bytes, &why));
        EXPECT_NE(why.find("nest deeper"), std::string::npos) << why;
        // The parser refuses the same bytes, so it must run the same check before building
        // anything.
        EXPECT_FALSE(parsePropertyList(bytes));
    }
    // The limit itself is read in full, one level more is not.
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const auto nested = [&](std::size_t n) { return binary ? nestedBinaryArrays(n) : nestedXmlArrays(n); };
        // Exactly kMaxPlistNesting levels must be accepted and come back whole.
        const std::optional<PlistValue> deepest = parsePropertyList(nested(kMaxPlistNesting));
        ASSERT_TRUE(deepest);
        int levels = 0;
        // Walks down by the first item of each array, counting arrays, until an array is empty or
        // the value is no array. n nested arrays, the innermost empty, give n.
        for (const PlistValue* v = &*deepest; v->array(); v = v->array()->empty() ? nullptr : &v->array()->front()) {
            ++levels;
            if (v->array()->empty()) break;
        }
        EXPECT_EQ(levels, kMaxPlistNesting);
        // One level past the limit is refused.
        EXPECT_FALSE(parsePropertyList(nested(kMaxPlistNesting + 1)));
    }
    // Levels that close again do not add up: a thousand arrays side by side are fine, as are
    // containers named in a comment or a text.
    std::string wide;
    // Each piece opens and closes within itself, so the depth inside the outer array never passes
    // three (outer array, array, dict). Tags with a space before '>' and self-closing arrays must
    // count as closed, or the thousand repeats would add up.
    for (int i = 0; i < 1000; ++i) wide += "<array><dict></dict ><array/><array /></array>";
    EXPECT_TRUE(parsePropertyList(xmlList("<array>" + wide + "</array>")));
    // The tags inside the comment and the escaped text are not markup; a plain count of tags would
    // see two closings with no opening and misjudge the depth.
    EXPECT_TRUE(parsePropertyList(xmlList("<!-- </array></array> --><array><string>&lt;array&gt;</string></array>")));
}

TEST(PropertyList, BinarySharedObjectsMayNotUnfoldBeyondTheListsSize) {
    // Each array holds the next one twice: 40 levels unfold into 2^40 values.
    BinaryList bomb;
    // Object i refers to object i+1 twice across 40 arrays, ending in a one-byte leaf. So 41
    // objects stand for 2^40 leaves once shared references are followed.
    for (std::uint64_t i = 0; i < 40; ++i) bomb.add(bomb.array({i + 1, i + 1}));
    bomb.add(std::string(1, '\x09'));
    std::string why;
    // The vet refuses it and names unfolding as the reason.
    EXPECT_FALSE(vetPropertyListBytes(bomb.bytes(), &why));
    EXPECT_NE(why.find("unfold"), std::string::npos) << why;

    // A reference cycle is refused too.
    BinaryList cycle;
    // Object 0 refers to 1, and 1 back to 0.
    cycle.add(cycle.array({1}));
    cycle.add(cycle.array({0}));
    EXPECT_FALSE(parsePropertyList(cycle.bytes()));

    // Shared values as the writer makes them are read: a thousand keys holding the same text.
    PlistDictionary same;
    // Whatever sharing the binary writer makes for a repeated value must pass the same unfold
    // check when read back.
    for (int i = 0; i < 1000; ++i) same["key" + std::to_string(i)] = PlistValue("same text");
    const auto written = serializePropertyList(PlistValue(same), PlistFormat::Binary);
    ASSERT_TRUE(written);
    EXPECT_EQ(parsePropertyList(*written), PlistValue(same));
}

// From the cases: XML integers are decimal whatever their leading zeros ("08" gives 8, "010" gives
// 10). The sign and surrounding spaces are accepted. "0x1F" reads as 0, because reading stops at
// the x. Comments and CDATA inside the element are skipped or joined ("0<!-- c -->12" reads as
// 012, then 12).
TEST(PropertyList, XmlIntegersAreDecimal) {
    const struct {
        const char* content;
        std::int64_t value;
    } cases[] = {
        {"0500", 500},   {"08", 8},       {"-012", -12},          {"+012", 12},
        {" 012 ", 12},   {"0", 0},        {"000", 0},             {"0x1F", 0},
        {"12", 12},      {"-3", -3},      {"<!-- c -->012", 12},  {"0<!-- c -->12", 12},
        {"<![CDATA[0012]]>", 12},         {"9223372036854775807", INT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const auto value =
            parsePropertyList(xmlList(std::string("<dict><key>n</key><integer>") + c.content + "</integer></dict>"));
        // Asserted so that at() below runs only on a parsed dictionary.
        ASSERT_TRUE(value && value->dictionary());
        EXPECT_EQ(value->dictionary()->at("n"), PlistValue(c.value));
    }
    // Only integers are read so: texts, keys and a CDATA section in a text stay as written.
    const auto mixed = parsePropertyList(
        xmlList("<dict><key>0500</key><string>0500</string><key>c</key>"
                "<string><![CDATA[<integer>012</integer>]]></string><key>i</key><integer>010</integer></dict>"));
    ASSERT_TRUE(mixed && mixed->dictionary());
    // The same digits as a key and as a text keep their leading zero.
    EXPECT_EQ(mixed->dictionary()->at("0500"), PlistValue("0500"));
    // CDATA inside a text yields its literal content, not an integer element.
    EXPECT_EQ(mixed->dictionary()->at("c"), PlistValue("<integer>012</integer>"));
    EXPECT_EQ(mixed->dictionary()->at("i"), PlistValue(10));
}

// An integer beyond the signed 64-bit range, which libplist wraps or keeps as an unsigned
// number, reads as the nearest bound, never with the other sign; the ones within it, negative
// ones too, read as they are.
TEST(PropertyList, IntegersBeyondSixtyFourBitsReadAsTheNearestBound) {
    // Builds a one-key dictionary whose integer element holds the given text.
    const auto xml = [](const std::string& content) {
        return xmlList("<dict><key>n</key><integer>" + content + "</integer></dict>");
    };
    // A binary integer of 8 bytes (signed) or of 16 (what writers use past the signed range).
    const auto binary = [](std::size_t bytes, std::uint64_t low) {
        // The marker is chosen by width, 16 or 8 bytes.
        std::string object(1, static_cast<char>(bytes == 16 ? 0x14 : 0x13));
        // The 16-byte form gets 8 zero high bytes before the low 8, so its value is the unsigned
        // low word. The 8-byte form reads the same bits as signed, which is why UINT64_MAX is 2^64
        // - 1 in one case and -1 in the other.
        if (bytes == 16) object.append(8, '\0');
        appendBigEndian(object, low, 8);
        return binaryDictOf(BinaryList::ascii("n"), object);
    };
    // Note that "- 18446744073709551615", with a space after the sign, is expected to clamp to
    // INT64_MIN and not to read as positive.
    const struct {
        const char* what;
        std::string list;
        std::int64_t value;
    } cases[] = {
        {"2^64 - 1", xml("18446744073709551615"), INT64_MAX},
        {"past 64 bits", xml("99999999999999999999999"), INT64_MAX},
        {"2^63", xml("9223372036854775808"), INT64_MAX},
        {"past 64 bits, with zeros before", xml("0099999999999999999999999"), INT64_MAX},
        {"below the range", xml("-9223372036854775809"), INT64_MIN},
        {"far below the range", xml("-99999999999999999999999"), INT64_MIN},
        {"-(2^64 - 1)", xml("- 18446744073709551615"), INT64_MIN},
        {"the least", xml("-9223372036854775808"), INT64_MIN},
        {"the greatest", xml("9223372036854775807"), INT64_MAX},
        {"-1", xml("-1"), -1},
        {"binary, 16 bytes, 2^64 - 1", binary(16, UINT64_MAX), INT64_MAX},
        {"binary, 16 bytes, 2^63", binary(16, std::uint64_t{1} << 63), INT64_MAX},
        {"binary, 16 bytes, 5", binary(16, 5), 5},
        {"binary, 8 bytes, -1", binary(8, UINT64_MAX), -1},
        {"binary, 8 bytes, the least", binary(8, std::uint64_t{1} << 63), INT64_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto value = parsePropertyList(c.list);
        ASSERT_TRUE(value && value->dictionary());
        EXPECT_EQ(value->dictionary()->at("n"), PlistValue(c.value));
    }
}

// Values are written by one store and read by a fresh store on the same path.
TEST(UserDefaults, FileStoreRoundTripsTypedValues) {
    TempDir dir;
    // The cfg folder does not exist yet; the synchronize below must still succeed and create the
    // store there.
    const std::string path = (dir.path / "cfg" / "defaults.plist").string();
    {
        FileUserDefaults store(path);
        store.setString("resourcespath", "/home/anna");
        store.setInteger("language", -1);
        store.setDouble("loc", 23068672.0);
        store.setBool("autocreatingfolder", true);
        // Until synchronize returns true, the values need not be on disk; the closing brace then
        // destroys the store before it is read again.
        ASSERT_TRUE(store.synchronize());
    }
    FileUserDefaults again(path);
    EXPECT_EQ(again.stringForKey("resourcespath"), "/home/anna");
    EXPECT_EQ(again.integerForKey("language"), -1);
    EXPECT_DOUBLE_EQ(again.doubleForKey("loc"), 23068672.0);
    EXPECT_TRUE(again.boolForKey("autocreatingfolder"));
    // A missing key reads as absent for a string and as 0 for an integer.
    EXPECT_FALSE(again.stringForKey("missing"));
    EXPECT_EQ(again.integerForKey("missing"), 0);
    // Only the store itself is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "cfg"), fs::directory_iterator()), 1);
}

// A file that does not parse gives an empty store and exactly one log line naming the file's path.
TEST(UserDefaults, CorruptStoreReadsEmptyWithOneLogLine) {
    TempDir dir;
    const std::string path = dir.write("defaults.plist", "<plist><dict><key>a</key>");
    std::vector<std::string> lines;
    auto old = setLogSink([&](const std::string& l) { lines.push_back(l); });
    // Constructing the store reads the file, so the sink is restored straight after.
    FileUserDefaults store(path);
    setLogSink(old);
    EXPECT_TRUE(store.snapshot().empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(path), std::string::npos);
    // The next write replaces the corrupt file with a good one.
    store.setInteger("x", 1);
    // Writing over the corrupt file must succeed, and a new store must read the value back.
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(FileUserDefaults(path).integerForKey("x"), 1);
}

TEST(UserDefaults, StoreHoldingANulOrDeepNestingStartsEmptyAndIsReplaced) {
    // A hundred thousand opening tags, far past the nesting limit, so the vet refuses the file
    // before parsing.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    // The three cases: a NUL inside an XML text, a NUL inside a binary key, and nesting past the
    // limit.
    const std::string cases[] = {
        xmlList("<dict><key>resourcespath</key><string>/srv" + std::string(1, '\0') + "</string></dict>"),
        binaryDictOf(BinaryList::ascii(std::string("resources\0path", 14)), BinaryList::ascii("/srv")),
        xmlList("<dict><key>a</key>" + deep + "</dict>"),
    };
    for (const std::string& bytes : cases) {
        TempDir dir;
        const std::string path = dir.write("defaults.plist", bytes);
        std::vector<std::string> lines;
        auto old = setLogSink([&](const std::string& l) { lines.push_back(l); });
        FileUserDefaults store(path);
        setLogSink(old);
        EXPECT_TRUE(store.snapshot().empty());
        // any_of is used because more than one line may be logged; one of them must name the path.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(path) != std::string::npos; }));
        store.setString("resourcespath", "/srv");
        ASSERT_TRUE(store.synchronize());
        // The refused file has been replaced with one that reads back.
        EXPECT_EQ(FileUserDefaults(path).stringForKey("resourcespath"), "/srv");
    }
}

TEST(UserDefaults, FailedWriteLeavesOldStoreIntact) {
    TempDir dir;
    const std::string path = (dir.path / "defaults.plist").string();
    FileUserDefaults store(path);
    store.setInteger("x", 1);
    ASSERT_TRUE(store.synchronize());
    // A disk that fills up half-way: writes past 64 bytes fail, as they do for root too.
    store.setString("big", std::string(4096, 'z'));
    // Starts as true so that only a failing synchronize can make the check below pass.
    bool written = true;
    {
        // The limit covers only this synchronize; the reads below run after the scope has ended
        // it.
        testsupport::FileSizeLimit full(64);
        written = store.synchronize();
    }
    EXPECT_FALSE(written);
    FileUserDefaults again(path);
    // The store written before the failure still reads, and the key added since is not in it.
    EXPECT_EQ(again.integerForKey("x"), 1);
    EXPECT_FALSE(again.stringForKey("big"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// An absolute XDG_CONFIG_HOME is used as the base of the store's path; a relative one is ignored
// in favour of .config in the home folder.
TEST(UserDefaults, StorePathFollowsXdgConfigHome) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(defaultUserDefaultsPath(), "/tmp/xdg-test/NorviqueLumetra/defaults.plist");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(defaultUserDefaultsPath(), currentUserHomeFolder() + "/.config/NorviqueLumetra/defaults.plist");
    // Puts the variable back as it was, unset included.
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

// From the cases: the encoding and modifier are dropped and the underscore becomes a hyphen.
// Chinese gains a script tag from its region (CN gives Hans, TW gives Hant, bare zh gives Hans).
// C, POSIX, C.UTF-8 and the empty name give an empty tag.
TEST(System, LocaleNamesBecomeLanguageTags) {
    const std::pair<const char*, const char*> cases[] = {
        {"en_US.UTF-8", "en-US"}, {"de_DE@euro", "de-DE"}, {"fr", "fr"},
        {"zh_CN.UTF-8", "zh-Hans-CN"}, {"zh_TW.Big5", "zh-Hant-TW"}, {"zh", "zh-Hans"},
        {"C", ""}, {"POSIX", ""}, {"C.UTF-8", ""}, {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(languageTagFromLocaleName(in), out) << in;
}

TEST(System, PreferredLanguagesFollowEnvironmentOrder) {
    const char* vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    // All four variables are saved and unset so the host's locale cannot leak into the checks.
    for (auto v : vars) {
        const char* cur = std::getenv(v);
        saved.emplace_back(v, cur ? std::optional<std::string>(cur) : std::nullopt);
        ::unsetenv(v);
    }
    EXPECT_TRUE(preferredLanguages().empty());
    ::setenv("LANG", "fr_FR.UTF-8", 1);
    // The order of precedence is LANGUAGE, LC_ALL, LC_MESSAGES, LANG; each step below sets one
    // variable that outranks the ones before it.
    EXPECT_EQ(preferredLanguages(), std::vector<std::string>{"fr-FR"});
    ::setenv("LC_MESSAGES", "de_DE", 1);
    EXPECT_EQ(preferredLanguages(), std::vector<std::string>{"de-DE"});
    ::setenv("LC_ALL", "C", 1);  // set, and naming no language
    // LC_ALL set to C outranks LC_MESSAGES even though it names no language, and the result is
    // empty.
    EXPECT_TRUE(preferredLanguages().empty());
    ::setenv("LANGUAGE", "zh_CN:en_GB:C", 1);
    // LANGUAGE is a colon-separated list; entries naming no language, such as C, are dropped and
    // the order is kept.
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"zh-Hans-CN", "en-GB"}));
    // The testing override takes precedence over every variable until it is cleared.
    setPreferredLanguagesForTesting({"en"});
    EXPECT_EQ(preferredLanguages(), std::vector<std::string>{"en"});
    clearPreferredLanguagesForTesting();
    for (auto& [v, val] : saved) {
        if (val) ::setenv(v.c_str(), val->c_str(), 1); else ::unsetenv(v.c_str());
    }
}

// HOME is used only when it is absolute, "/" included. A relative, empty or unset HOME falls back
// to the password database.
TEST(System, HomeFolderIsHomeWhenAbsoluteElseThePasswordDatabase) {
    const std::string database = passwordDatabaseHome();
    ASSERT_FALSE(database.empty());
    // A folder the password database never names, so that reading the wrong source shows.
    const std::string elsewhere = "/tmp/lumetra-home-" + std::to_string(::getpid());
    // The two paths must differ, or a read from the wrong source would pass unnoticed.
    ASSERT_NE(elsewhere, database);
    const struct {
        const char* name;
        std::optional<std::string> home;
        std::string expected;
    } cases[] = {
        {"absolute HOME", elsewhere, elsewhere},
        {"root as HOME", std::string("/"), "/"},
        {"relative HOME", std::string("relative/home"), database},
        {"empty HOME", std::string(), database},
        {"no HOME", std::nullopt, database},
    };
    for (const auto& c : cases) {
        // A new ScopedEnv on each turn, so HOME is restored at the end of every case.
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(currentUserHomeFolder(), c.expected) << c.name;
    }
    // What follows the home folder: the settings file's folder when XDG_CONFIG_HOME is unset.
    ScopedEnv home("HOME", elsewhere);
    // With XDG_CONFIG_HOME unset, the store's path must follow the home folder.
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(defaultUserDefaultsPath(), elsewhere + "/.config/NorviqueLumetra/defaults.plist");
}

// systemLog reaches only the sink. systemWarning goes to standard error and the sink, and
// standardOutputLog to standard output and the sink. The empty warning still prints its newline,
// which is why the error text ends in two.
TEST(System, OnlyWarningsReachStandardError) {
    TempDir dir;
    std::string errText, outText;
    std::vector<std::string> seen;
    const LogSink previous = setLogSink([&](const std::string& line) { seen.push_back(line); });
    {
        // Both streams are redirected inside this scope, so they are restored before the sink is.
        RedirectedStream err(STDERR_FILENO, stderr, dir.str() + "/stderr.txt");
        RedirectedStream out(STDOUT_FILENO, stdout, dir.str() + "/stdout.txt");
        systemLog("draw Rect: %d", 3);
        systemLog("thumbnailForFile : %s", "a.jpg");
        systemWarning("capture: %s went away while streaming", "/dev/video0");
        systemWarning("%s", "");
        standardOutputLog("bLength = %d", 9);
        // Read while the redirection is live, since text() needs the file the stream writes to.
        errText = err.text();
        outText = out.text();
    }
    setLogSink(previous);
    // Diagnostic lines stay in the system log; each warning is whole, on a line of its own;
    // the standard-output lines stay there. The sink hears every one.
    EXPECT_EQ(errText, "capture: /dev/video0 went away while streaming\n\n");
    EXPECT_EQ(outText, "bLength = 9\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"draw Rect: 3", "thumbnailForFile : a.jpg",
                                              "capture: /dev/video0 went away while streaming", "", "bLength = 9"}));
}

TEST(System, ControlCharactersOfLoggedNamesAreEscaped) {
    const struct {
        const char* what;
        std::string name;
        std::string logged;
    } cases[] = {
        {"plain", "SingleShot0001.jpg", "SingleShot0001.jpg"},
        {"escape sequences", "Evil\x1b[2J\x1b]0;title\x07", "Evil\\x1b[2J\\x1b]0;title\\x07"},
        {"line breaks and tabs", "a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
        {"DEL", "x\x7fy", "x\\x7fy"},
        {"C1 control in UTF-8", "ctl\xc2\x9b" "31m", "ctl\\u009b31m"},
        {"lone byte of the C1 range", "ctl\x9b" "31m", "ctl\\x9b31m"},
        {"broken UTF-8", "a\xe6\x97" "b\xff", "a\\xe6\\x97b\\xff"},
        {"other languages", "\xe7\xae\x80\xe4\xbd\x93 caf\xc3\xa9 \xf0\x9f\x93\xb7",
         "\xe7\xae\x80\xe4\xbd\x93 caf\xc3\xa9 \xf0\x9f\x93\xb7"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
    };
    // One folder serves every case; each redirection truncates the stderr file, so each case reads
    // only its own output.
    TempDir dir;
    for (const auto& c : cases) {
        EXPECT_EQ(escapeControlCharacters(c.name), c.logged) << c.what;
        std::vector<std::string> seen;
        const LogSink previous = setLogSink([&](const std::string& line) { seen.push_back(line); });
        std::string errText;
        {
            RedirectedStream err(STDERR_FILENO, stderr, dir.str() + "/stderr.txt");
            systemLog("device name is %s", c.name.c_str());
            systemWarning("cannot open %s", c.name.c_str());
            errText = err.text();
        }
        setLogSink(previous);
        // Both the log call and the warning escape their formatted argument before the sink hears
        // them.
        EXPECT_EQ(seen, (std::vector<std::string>{"device name is " + c.logged, "cannot open " + c.logged})) << c.what;
        // Standard error receives the same escaped text.
        EXPECT_EQ(errText, "cannot open " + c.logged + "\n") << c.what;
    }
}

// A long text is cut for its log line on a character boundary: a cut inside a character of
// several bytes would end the quote with a broken one.
TEST(System, LongTextsAreQuotedCutOnACharacterBoundary) {
    // Joins times copies of piece.
    const auto repeated = [](const std::string& piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    // Characters two, three and four bytes long.
    const std::string e = "\xc3\xa9", han = "\xe4\xb8\xad", camera = "\xf0\x9f\x93\xb7";
    // Pins the limit the expected cut points are worked out from.
    static_assert(kMaxQuotedBytes == 80, "the cases below are laid out around a cut at 80 bytes");
    const struct {
        const char* what;
        std::string text;
        std::string quoted;
    } cases[] = {
        {"empty", "", "\"\""},
        {"as long as the limit", std::string(80, 'a'), "\"" + std::string(80, 'a') + "\""},
        {"one byte past it", std::string(80, 'a') + "b", "\"" + std::string(80, 'a') + "\"... (81 bytes)"},
        {"a character ending at the cut", std::string(78, 'a') + e + "xyz",
         "\"" + std::string(78, 'a') + e + "\"... (83 bytes)"},
        {"two bytes across the cut", std::string(79, 'a') + e + "x", "\"" + std::string(79, 'a') + "\"... (82 bytes)"},
        {"three-byte characters", repeated(han, 30), "\"" + repeated(han, 26) + "\"... (90 bytes)"},
        {"four bytes across the cut", std::string(77, 'a') + camera + "z",
         "\"" + std::string(77, 'a') + "\"... (82 bytes)"},
    };
    // Texts of at most 80 bytes are quoted whole. A longer one keeps the most whole characters
    // that fit in 80 bytes, then adds "..." and its full length. Thirty three-byte characters are
    // 90 bytes, and 26 of them (78 bytes) fit, since a 27th would end at byte 81. Likewise 79 a's
    // plus a two-byte character spanning bytes 80 and 81 keeps only the a's.
    for (const auto& c : cases) {
        const std::string quoted = quotedForLog(c.text);
        EXPECT_EQ(quoted, c.quoted) << c.what;
        // Whole characters only: nothing in it is escaped as a stray byte.
        EXPECT_EQ(escapeControlCharacters(quoted), quoted) << c.what;
    }
}

// What earlier runs left in a folder goes, but never a file that a live writer may still own:
// one written lately, or one a writer holds however long it has been quiet (a writer that
// stalls in a long copy or a flush). Links, folders and other names are not touched, a file
// with a second name keeps that name, and a rescue may keep what it takes care of.
TEST(Files, LeftoversAreSweptButNeverOneALiveWriterMayOwn) {
    // The sweep's rules are shown through a scratch folder of named entries.
    TempDir dir;
    const std::string folder = dir.str();
    // A writer still at work, quiet for long: its file holds the writer's lock.
    std::optional<PublishingFile> held = createPublishingFile(folder);
    ASSERT_TRUE(held);
    const std::string heldName = fs::path(held->path).filename().string();
    EXPECT_EQ(heldName.front(), '.') << heldName;
    EXPECT_TRUE(isPublishingFileName(heldName)) << heldName;
    // Past the staleness threshold by a minute.
    const std::time_t old = std::time(nullptr) - kStalePublishingFileSeconds - 60;
    // Made old on purpose, so that only its lock can keep it.
    ASSERT_TRUE(testsupport::setModificationTime(held->path, old));

    // Rescued means the sweep offers the file and the callback asks to keep it.
    enum Fate { Removed, Kept, Rescued };
    const struct {
        const char* name;
        std::function<void(const std::string& path)> make;
        bool fresh;
        Fate fate;
    } entries[] = {
        {".NorviqueLumetra-saving-Abcdef0123", {}, false, Removed},   // left by this version
        {".saving-Abcdef0123", {}, false, Removed},                   // left by an earlier version
        {"saving-Abcdef0123", {}, false, Kept},                       // a name anybody may give
        {".NorviqueLumetra-saving-Fresh01234", {}, true, Kept},       // a writer may still own it
        {".NorviqueLumetra-saving-Rescue0123", {}, false, Rescued},   // the rescue keeps it
        {".NorviqueLumetra-saving-Linked0123",
         [&](const std::string& p) {
             // Writes the leftover and gives it a second name. The sweep removes only the leftover
             // name, and kept.jpg keeps its "x".
             dir.write(".NorviqueLumetra-saving-Linked0123", "x");
             fs::create_hard_link(p, folder + "/kept.jpg");
         },
         false, Removed},                                              // only this name goes
        {".NorviqueLumetra-saving-Symlink012",
         [&](const std::string& p) { fs::create_symlink(folder + "/kept.jpg", p); }, false, Kept},
        {".NorviqueLumetra-saving-Folder0123", [](const std::string& p) { fs::create_directory(p); }, false, Kept},
        {".NorviqueLumetra-saving-Abc", {}, false, Kept},             // too short
        {".NorviqueLumetra-saving-Abcdef0123.jpg", {}, false, Kept},
        {".NorviqueLumetra-saving-Abcd-f0123", {}, false, Kept},
        {".NorviqueLumetra-recording-Abcdef0123", {}, false, Kept},  // made for another purpose
        {"NorviqueLumetra-saving-Abcdef0123", {}, false, Kept},
        {"SingleShot0001.jpg", {}, false, Kept},
    };
    // Each entry is made by its own function when it has one, otherwise as a small file, and then
    // given its age.
    for (const auto& e : entries) {
        const std::string path = folder + "/" + e.name;
        if (e.make)
            e.make(path);
        else
            dir.write(e.name, "x");
        ASSERT_TRUE(testsupport::setModificationTime(path, e.fresh ? std::time(nullptr) : old)) << e.name;
    }

    std::vector<std::string> offered;
    // The callback receives each file the sweep would remove, opened, and returns true to keep it.
    // Per the expected list below, the hard-linked one is removed without being offered, and the
    // fresh and held ones are never offered.
    sweepLeftoverFiles(folder, isLeftoverPublishingFileName, [&](const LeftoverFile& file) {
        offered.push_back(fs::path(file.path).filename().string());
        char byte = 0;
        // The descriptor must be readable from its first byte.
        EXPECT_EQ(::pread(file.fd, &byte, 1, 0), 1) << file.path;
        // Only the rescue file is kept.
        return offered.back() == ".NorviqueLumetra-saving-Rescue0123";
    });

    for (const auto& e : entries)
        EXPECT_EQ(fs::exists(fs::symlink_status(folder + "/" + e.name)), e.fate != Removed) << e.name;
    // Old, yet kept, because its writer still holds it.
    EXPECT_TRUE(fs::exists(held->path));
    EXPECT_EQ(readWholeFile(folder + "/kept.jpg", 10), "x");
    // Sorted so the check does not depend on the order in which the folder was listed.
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{".NorviqueLumetra-saving-Abcdef0123",
                                                 ".NorviqueLumetra-saving-Rescue0123", ".saving-Abcdef0123"}));

    // Once its writer has let go, an old one goes too.
    ::unlink((folder + "/.NorviqueLumetra-saving-Rescue0123").c_str());
    // Dropping the descriptor releases the writer's hold, so the next sweep, run without a
    // callback, removes the file as stale.
    held->fd.reset();
    sweepLeftoverFiles(folder, isLeftoverPublishingFileName);
    EXPECT_FALSE(fs::exists(held->path));
}

// A settings write cut off (a kill while the settings are applied) leaves a temporary file
// beside the settings: the next store made for them removes it, unless it is young or held.
TEST(UserDefaults, TemporaryFilesOfAnUnfinishedWriteGoWhenTheStoreIsMade) {
    TempDir dir;
    const std::string path = dir.str() + "/defaults.plist";
    {
        FileUserDefaults store(path);
        store.setInteger("moviesizemax", 64);
        ASSERT_TRUE(store.synchronize());
    }
    const std::time_t old = std::time(nullptr) - kStalePublishingFileSeconds - 60;
    const struct {
        const char* name;
        bool fresh;
        bool removed;
    } entries[] = {
        {".NorviqueLumetra-defaults.plist-Ab12Cd34Ef", false, true},
        {".NorviqueLumetra-defaults.plist-Ef34Gh56Ij", true, false},  // a write may be under way
        {".NorviqueLumetra-other.plist-Ab12Cd34Ef", false, false},
        {"defaults.plist.Ab12Cd", false, false},  // the name an earlier version gave, or anybody
        {"defaults.plist.backup", false, false},
    };
    for (const auto& e : entries) {
        // Each file is given an age just after it is written.
        dir.write(e.name, "<plist");
        ASSERT_TRUE(testsupport::setModificationTime(dir.str() + "/" + e.name, e.fresh ? std::time(nullptr) : old));
    }
    // One an Apply of another run writes, quiet for long.
    const std::string heldPath = dir.write(".NorviqueLumetra-defaults.plist-Held123456", "<plist");
    // A lock taken through a read-only descriptor stands for a writer from another run; it must
    // keep the file however old it is.
    UniqueFd heldFd(::open(heldPath.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(lockFile(heldFd.get()));
    ASSERT_TRUE(testsupport::setModificationTime(heldPath, old));

    // Making the store is what triggers the sweep, and the settings must still read back.
    FileUserDefaults store(path);
    EXPECT_EQ(store.integerForKey("moviesizemax"), 64);
    // Only the old temporary file named after this store goes; the fresh one, another store's file
    // and other names stay.
    for (const auto& e : entries) EXPECT_EQ(fs::exists(dir.str() + "/" + e.name), !e.removed) << e.name;
    EXPECT_TRUE(fs::exists(heldPath));
}

TEST(System, UserAndBundle) {
    EXPECT_FALSE(currentUserName().empty());
    // The home folder must be an absolute path.
    EXPECT_EQ(currentUserHomeFolder().front(), '/');
    // The test binary is not in a bundle: three levels up from it.
    auto exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(bundlePath(), exe.parent_path().parent_path().parent_path().string());
    // An explicit path overrides the derived one.
    setBundlePath("/opt/x.app");
    EXPECT_EQ(bundlePath(), "/opt/x.app");
    setBundlePath("");
}

TEST(System, WallClockIsInjectable) {
    // A real epoch-millisecond reading lies far above the value injected below.
    const double real = wallClockMilliseconds();
    EXPECT_GT(real, 1.7e12);
    // setWallClock returns the clock it replaces, so it can be restored.
    auto old = setWallClock([] { return 1234.5; });
    EXPECT_EQ(wallClockMilliseconds(), 1234.5);
    setWallClock(old);
    // After the restore, readings come from the real clock again, and they are not earlier than
    // the first one.
    EXPECT_GE(wallClockMilliseconds(), real);
}
