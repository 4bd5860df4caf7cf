#include "core/text.h"

#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

using namespace qv::text;

TEST(Text, TrimmingUnicodeWhiteSpace)
{
    struct Case {
        std::string in, lenient, strict;
    } cases[] = {
        { "", "", "" },
        { "  a b  ", "a b", "a b" },
        { "\t\n\v\f\r x \r\n", "x", "x" },
        { "\xC2\xA0\xE3\x80\x80key\xE2\x80\xA9\xC2\x85", "key", "key" }, // NBSP, ideographic space, PS, NEL
        { "\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a" },  // zero width space is not white space
        { " \xFF ", "\xFF", "\xFF" },                                     // invalid bytes stay
        { " \xE2\x80", "\xE2\x80", "\xE2\x80" },                           // truncated sequence stays
        // An overlong space: the lenient reading still sees a space, the strict one does not.
        { "\xC0\xA0" "a" "\xC0\xA0", "a", "\xC0\xA0" "a" "\xC0\xA0" },
        { "\xE0\x80\xA0" "a", "a", "\xE0\x80\xA0" "a" },
        { "\xE3\x80\x80", "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.in), c.lenient) << c.in;
        EXPECT_EQ(trim_white_space_strict(c.in), c.strict) << c.in;
        EXPECT_EQ(is_blank(c.in), c.lenient.empty()) << c.in;
    }
    EXPECT_TRUE(contains_white_space("a\xE2\x80\x83" "b"));
    EXPECT_FALSE(contains_white_space("a\xE2\x80\x8B" "b"));
}

TEST(Text, AsciiSpaceSetsStayApart)
{
    // The C library's set knows \v and \f; JSON and HTTP header lines do not.
    EXPECT_TRUE(is_ascii_blank(""));
    EXPECT_TRUE(is_ascii_blank(" \t\n\v\f\r"));
    EXPECT_FALSE(is_ascii_blank("\v", JSON_SPACE));
    EXPECT_TRUE(is_ascii_blank(" \t\r\n", JSON_SPACE));
    EXPECT_FALSE(is_ascii_blank("\xC2\xA0"));
    EXPECT_EQ(trim_ascii("\f a \v"), "a");
    EXPECT_EQ(trim_ascii("\f a \v", JSON_SPACE), "\f a \v");
    EXPECT_EQ(trim_ascii(" \r\n OK \t", JSON_SPACE), "OK");
    EXPECT_EQ(trim_ascii("   "), "");
}

TEST(Text, StrictDecodingRefusesWhatIsNotWellFormed)
{
    struct Case {
        std::string in;
        size_t len;
        char32_t cp;
    } cases[] = {
        { "A", 1, U'A' },
        { "\xC3\xA9", 2, U'\u00E9' },
        { "\xE2\x82\xAC", 3, U'\u20AC' },
        { "\xF0\x9F\x98\x80", 4, U'\U0001F600' },
        { "\xC0\xAF", 0, 0 },         // overlong
        { "\xED\xA0\x80", 0, 0 },     // surrogate
        { "\xF4\x90\x80\x80", 0, 0 }, // above U+10FFFF
        { "\xE2\x82", 0, 0 },         // truncated
        { "\x80", 0, 0 },             // lone continuation byte
        { "\xF8\x88\x80\x80\x80", 0, 0 },
    };
    for (const auto& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(decode_utf8(c.in, 0, cp), c.len) << c.in;
        if (c.len) {
            EXPECT_EQ(cp, c.cp) << c.in;
        }
    }
}

TEST(Text, CountingCuttingAndCase)
{
    EXPECT_EQ(scalar_count(""), 0u);
    EXPECT_EQ(scalar_count("h\xC3\xA9\xF0\x9F\x98\x80"), 3u);
    EXPECT_EQ(scalar_count("\xFF\xFE"), 2u);

    EXPECT_EQ(cut_utf8("abc", 5), "abc");
    EXPECT_EQ(cut_utf8("ab\xE2\x82\xAC", 4), "ab");
    EXPECT_EQ(cut_utf8("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
}

TEST(Text, CharacterBoundaries)
{
    const std::string euro = "\xE2\x82\xAC";
    // The last bytes without a character's tail.
    struct Tail {
        std::string in;
        size_t max;
        std::string out;
    };
    for (const auto& c : std::vector<Tail> {
             { "abc", 5, "abc" }, { "abc", 2, "bc" }, { euro + "x", 3, "x" }, { euro + "x", 4, euro + "x" }, { "\x80\x80", 9, "" } })
        EXPECT_EQ(tail_utf8(c.in, c.max), c.out) << c.in << " " << c.max;

    // Where the character that ends at `end` starts: never more than three bytes back.
    struct Start {
        std::string in;
        size_t end, start;
    };
    for (const auto& c : std::vector<Start> { { "ab", 2, 1 }, { "a" + euro, 4, 1 }, { "a" + euro, 3, 1 }, { euro, 3, 0 },
             { "a\x80\x80\x80\x80", 5, 1 }, { "\x80\x80", 2, 0 } })
        EXPECT_EQ(char_start(c.in, c.end), c.start) << c.in << " " << c.end;

    EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(to_upper("caf\xC3\xA9"), "CAF\xC3\x89");
    EXPECT_EQ(to_upper("ab\xFF"), "AB\xFF"); // not UTF-8: ASCII only
    EXPECT_EQ(ascii_lower("MiXed \xC3\x89"), "mixed \xC3\x89");
    EXPECT_EQ(ascii_upper("MiXed \xC3\xA9"), "MIXED \xC3\xA9");

    EXPECT_EQ(os_error(ENOENT), "No such file or directory (os error 2)");
}
