// The fast reader and writer against the library they stand in for: every text reads to the
// same tree (kinds of numbers included) or the same error, and every value writes the same
// text or fails with the same message.

#include "core/json_fast.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using qv::Json;
using qv::OrderedJson;

namespace {

// Equal values of equal kinds all the way down (the library's == takes 1 and 1u as equal).
bool same_tree(const Json& a, const Json& b)
{
    if (a.type() != b.type())
        return false;
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!same_tree(a[i], b[i]))
                return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !same_tree(*it, *other))
                return false;
        }
        return true;
    }
    if (a.is_number_float())
        return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
    return a == b;
}

void expect_reads_as_library(const std::string& text)
{
    auto want = qv::parse_json(text);
    for (auto got : {qv::read_json(std::string_view(text)), qv::read_json(text)}) {
        ASSERT_EQ(got.has_value(), want.has_value()) << text;
        if (want)
            EXPECT_TRUE(same_tree(*got, *want)) << text << " read as " << got->dump() << ", not " << want->dump();
        else
            EXPECT_EQ(got.error().message, want.error().message) << text;
    }
}

TEST(JsonFast, ReadsEveryTextAsTheLibraryDoes)
{
    const std::string texts[] = {
        // Calls as pages send them.
        R"({"kind":"invoke","cmd":"qv_get_tier","args":{"data":"xxxx"}})",
        R"({"kind":"emit","event":"qv:x","payload":[1,-2,3.5,true,false,null,{}]})",
        // Keys given twice: the last counts, at every level.
        R"({"a":1,"a":{"b":1,"b":[2]}})",
        // Numbers of every kind and at the edges of each.
        "[0,1,-1,9223372036854775807,9223372036854775808,18446744073709551615,-9223372036854775808]",
        "[18446744073709551616,-9223372036854775809,1e400,-1e400,1e-400,-1e-400,100000000000000000000000]",
        "[1.0,0.1,1e2,1E-2,-0.0,123456789.125,2.2250738585072014e-308,4.9e-324]",
        // Strings: escapes, surrogate pairs, U+0000, text that is already UTF-8.
        R"(["\"\\\/\b\f\n\r\t","\u0000","\u00e9\ud83d\ude00","é😀",""])",
        // Text that one reader might let through: each is refused with the library's words.
        R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", "\"\x01\"", "\"\xff\"", "\"\xc3\x28\"", "\"\xed\xa0\x80\"",
        R"("\x")", "01", "+1", ".5", "1.", "1e", "-", "NaN", "[1,]", "{\"a\":1,}", "{'a':1}", "[1 2]", "",
        "  ", "{} {}", "{\"a\"}", "tru", "nul", "\xef\xbb\xbf{}", "[\"a\"\x7f]", "\"\x7f\"",
        // Blanks around a value.
        " \t\r\n{ \"a\" : [ 1 , 2 ] } \n",
    };
    for (const auto& text : texts)
        expect_reads_as_library(text);
}

TEST(JsonFast, NestingAndSizeLimitsAreTheLibrarys)
{
    for (size_t depth : {qv::MAX_JSON_DEPTH - 1, qv::MAX_JSON_DEPTH, qv::MAX_JSON_DEPTH + 1, size_t(100000)})
        expect_reads_as_library(std::string(depth, '[') + std::string(depth, ']'));
    // Past the size a thread keeps a reader for, and twice in a row at that.
    std::string big = R"({"kind":"invoke","args":")" + std::string(3 << 20, 'y') + R"("})";
    expect_reads_as_library(big);
    expect_reads_as_library(big);
    expect_reads_as_library(R"({"x":1})");
}

TEST(JsonFast, ACallReadInPlaceIsNotChanged)
{
    std::string text = R"({"a":"\u00e9\n","b":[1,2]})";
    text.reserve(text.size() + qv::READ_JSON_PADDING);
    const std::string before = text;
    auto read = qv::read_json(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(text, before);
    EXPECT_EQ(read->dump(), R"({"a":"é\n","b":[1,2]})");
}

TEST(JsonFast, WritesEveryValueAsTheLibraryDoes)
{
    std::string controls;
    for (int c = 0; c < 0x80; ++c)
        controls += static_cast<char>(c);
    // Special bytes at every place within and around an eight-byte word.
    std::vector<std::string> placed;
    for (size_t at = 0; at < 20; ++at)
        for (char c : {'"', '\\', '\n', '\x1f', '\x01'}) {
            std::string s(20, 'a');
            s[at] = c;
            placed.push_back(s);
        }
    const OrderedJson values[] = {
        nullptr, true, false, 0, -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max(),
        0.0, -0.0, 0.1, 1.0, 1e20, 1e21, 1e-7, 123456789.125, 5e-324, 1.7976931348623157e308,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        "", controls, "é😀\u2028/", std::string(70000, 'x') + "\"" + std::string(3, '\\'),
        OrderedJson::array(), OrderedJson::object(), OrderedJson(placed),
        // Insertion order kept; keys escaped as strings are.
        OrderedJson {{"z", 1}, {"a\n\"", {1, 2, {{"k", nullptr}}}}, {"m", OrderedJson::array()}},
        OrderedJson::binary({1, 2, 3}),
    };
    for (const auto& value : values) {
        std::string out = "head";
        ASSERT_TRUE(qv::append_json(out, value)) << value.dump();
        EXPECT_EQ(out, "head" + value.dump());
    }
}

TEST(JsonFast, TextThatIsNotUtf8IsRefusedInTheLibrarysWords)
{
    const std::string bad[] = {"\xff", "ok\xc3\x28", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf", "abcdefgh\xe2\x82",
                               std::string(100, 'a') + "\x80"};
    for (const auto& text : bad) {
        std::string want;
        try {
            (void)OrderedJson(text).dump();
        } catch (const std::exception& e) {
            want = qv::json_error_text(e);
        }
        ASSERT_FALSE(want.empty());
        for (const OrderedJson& value : {OrderedJson(text), OrderedJson {{"k", {1, text}}}, OrderedJson {{text, 1}}}) {
            std::string out = "head";
            auto written = qv::append_json(out, value);
            ASSERT_FALSE(written) << value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
            EXPECT_EQ(written.error().message, want);
            EXPECT_EQ(out, "head");
        }
    }
}

} // namespace
