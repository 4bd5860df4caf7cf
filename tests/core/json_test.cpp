/*
 * Checks the JSON reading, writing and record helpers by comparing exact output text, or the error
 * a failed parse returns. Small records declared at the top are converted to both the ordered and
 * the sorted JSON type, then dumped, so field order and the handling of absent values show up in
 * the text. Parsers that share a contract run through one table of lambdas, so each case meets
 * them under the same assertions. Failures come back as results carrying a code and a message,
 * which the tests read instead of catching exceptions.
 */
#include "core/json.h"
#include "core/json_fast.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace {

// The fields are declared out of alphabetical order on purpose: zeta, alpha, middle sorts to
// alpha, middle, zeta, so a dump shows at once whether declared or sorted order was used.
struct Item {
    std::string zeta;
    std::optional<int64_t> alpha;
    bool middle = false;
};
QV_RECORD(Item, zeta, alpha, middle)

struct Change {
    // Both fields are optional so that "not set" stays distinct from an empty name or from false.
    std::optional<std::string> name;
    std::optional<bool> enabled;
};
QV_RECORD(Change, name, enabled)

struct Keyed : Change {
    int64_t id = 0;
};
// The derived record's own field goes ahead of the base's fields, giving id, name, enabled.
QV_RECORD_EXTENDING(Keyed, Change, id)

struct Framed : Change {
    int64_t id = 0;
    std::string tail;
};
// The base's fields sit between two groups of own fields: id comes first, then name and enabled,
// then tail.
QV_RECORD_AROUND(Framed, (id), Change, (tail))

} // namespace

TEST(Json, SortedFormSortsEveryLevelIndentsTwoAndHasNoTrailingNewline)
{
    // Keys are out of order at the top level and inside both nested objects, so sorting only the
    // outermost level would fail. The empty array and object must stay on one line as [] and {}.
    auto v = qv::parse_json(R"({"b":{"z":1,"a":[{"y":true,"x":null}]},"a":"é","c":[],"d":{}})");
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(qv::dump_sorted(*v), "{\n"
                                   "  \"a\": \"é\",\n"
                                   "  \"b\": {\n"
                                   "    \"a\": [\n"
                                   "      {\n"
                                   "        \"x\": null,\n"
                                   "        \"y\": true\n"
                                   "      }\n"
                                   "    ],\n"
                                   "    \"z\": 1\n"
                                   "  },\n"
                                   "  \"c\": [],\n"
                                   "  \"d\": {}\n"
                                   "}");
}

TEST(Json, WritersReplaceInvalidUtf8InsteadOfThrowing)
{
    // The inner pair starts with a string, so the library builds an object with one member from
    // this list, not an array. That puts a bad byte in a key as well as in a value.
    qv::Json v = { { "k\xff", "a\xc3" } };
    EXPECT_EQ(qv::dump_compact(v), "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD\"}");
    EXPECT_EQ(qv::dump_sorted(v), "{\n  \"k\xEF\xBF\xBD\": \"a\xEF\xBF\xBD\"\n}");
    // The two bytes are the start of an unfinished three-byte character. They become a single
    // U+FFFD together, not one for each byte.
    EXPECT_EQ(qv::to_valid_utf8("ok\xe2\x82"), "ok\xEF\xBF\xBD");
}

TEST(Json, RecordsKeepDeclaredOrderWithNullForAbsent)
{
    Item item { "z", std::nullopt, true };
    // Plain conversion writes the empty optional as null, whereas to_body, tested below, leaves it
    // out.
    qv::OrderedJson ordered = item;
    EXPECT_EQ(qv::dump_compact(ordered), R"({"zeta":"z","alpha":null,"middle":true})");
    EXPECT_EQ(qv::dump_pretty(ordered), "{\n  \"zeta\": \"z\",\n  \"alpha\": null,\n  \"middle\": true\n}");
    qv::Json sorted = item;
    EXPECT_EQ(qv::dump_compact(sorted), R"({"alpha":null,"middle":true,"zeta":"z"})");

    // The text has no "middle", and reading still succeeds: the field keeps its default of false.
    auto back = qv::json_get<Item>(*qv::parse_json(R"({"zeta":"q","alpha":7})"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->zeta, "q");
    EXPECT_EQ(back->alpha, 7);
    EXPECT_FALSE(back->middle);

    auto wrong = qv::json_get<Item>(*qv::parse_json(R"({"zeta":5})"));
    ASSERT_FALSE(wrong);
    // The library puts a tag of this form at the front of its exception texts; it must be gone
    // from the message handed to callers.
    EXPECT_EQ(wrong.error().message.find("[json.exception"), std::string::npos) << wrong.error().message;
}

TEST(Json, BodiesLeaveEmptyOptionalsOutAndDerivedRecordsPlaceTheirBasesFields)
{
    Keyed keyed;
    keyed.id = 7;
    keyed.enabled = false;
    // Emptiness of the optional decides what is dropped, not the value in it: enabled holds false
    // and is written, name holds nothing and is left out.
    EXPECT_EQ(qv::dump_compact(qv::to_body(keyed)), R"({"id":7,"enabled":false})");
    EXPECT_EQ(qv::dump_compact(qv::OrderedJson(keyed)), R"({"id":7,"name":null,"enabled":false})");
    // The base alone is what a change sends: nothing set is an empty object.
    EXPECT_EQ(qv::dump_compact(qv::to_body(Change {})), "{}");
    // The static type picks the field list, so viewing the same object as its base drops id.
    EXPECT_EQ(qv::dump_compact(qv::to_body(static_cast<const Change&>(keyed))), R"({"enabled":false})");
    // A Json body sorts its keys.
    EXPECT_EQ(qv::dump_compact(qv::to_body<qv::Json>(Item { "z", 3, true })), R"({"alpha":3,"middle":true,"zeta":"z"})");
    // The extra parentheses keep the macro from splitting its argument at the commas between the
    // braces.
    EXPECT_EQ((qv::record::field_names<Keyed>()), (std::array<std::string_view, 3> { "id", "name", "enabled" }));
    Framed framed;
    framed.name = "n";
    // tail is an empty string but not an optional, so it is still written, as is id with its
    // default 0.
    EXPECT_EQ(qv::dump_compact(qv::to_body(framed)), R"({"id":0,"name":"n","tail":""})");
    EXPECT_EQ(qv::record::name_of<Keyed>(), "Keyed");
}

TEST(Json, ParseErrorsAreResultsWithTheReadersText)
{
    struct Case {
        const char* text;
        const char* expected; // exact message, or "" for any message without the library tag
    };
    const Case cases[] = {
        { "", "EOF while parsing a value at line 1 column 0" },
        { "  \n ", "EOF while parsing a value at line 2 column 1" },
        { "log line\n{}", "" },
        { "{\"a\":1", "" },
        { "{} {}", "" },
        { "[1,]", "" },
        { "[1e400]", "number overflow parsing '1e400'" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = qv::parse_json(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "json");
        if (*c.expected) {
            EXPECT_EQ(r.error().message, c.expected);
        }
        EXPECT_FALSE(r.error().message.empty());
        EXPECT_EQ(r.error().message.find("[json.exception"), std::string::npos) << r.error().message;
        // The ordered parser must refuse the same texts, though its wording is not compared here.
        EXPECT_FALSE(qv::parse_ordered_json(c.text));
    }
    EXPECT_TRUE(qv::parse_json(" \n{\"ok\":true}\n "));
}

TEST(Json, ANulByteIsAStrayByteNotTheEndOfTheText)
{
    using namespace std::string_literals;
    using Parse = std::function<qv::Result<void>(std::string_view)>;
    // Each lambda drops the parsed value and passes on only the error, which gives parsers with
    // different result types one signature. The in-place entry copies the text into a string with
    // READ_JSON_PADDING bytes of spare capacity before the call.
    const std::pair<const char*, Parse> parsers[] = {
        { "parse_json", [](std::string_view t) -> qv::Result<void> { TRY(qv::parse_json(t)); return {}; } },
        { "parse_ordered_json", [](std::string_view t) -> qv::Result<void> { TRY(qv::parse_ordered_json(t)); return {}; } },
        { "refusing duplicates", [](std::string_view t) -> qv::Result<void> { TRY(qv::parse_json_refusing_duplicates(t)); return {}; } },
        { "read_json", [](std::string_view t) -> qv::Result<void> { TRY(qv::read_json(t)); return {}; } },
        { "read_json in place", [](std::string_view t) -> qv::Result<void> {
              std::string padded(t);
              padded.reserve(t.size() + qv::READ_JSON_PADDING);
              TRY(qv::read_json(padded));
              return {};
          } },
    };
    // Between tokens: refused as the control byte 0x01 is, in the same words.
    const std::string between[] = {
        "[1]\0x"s, "123\0"s, "{\"a\":1}\0{\"b\":2}"s, "[1,\0 2]"s, "\0"s, "[1] \0"s, "tru\0e"s, "{\"a\"\0:1}"s,
        "[\"a\\\"\"]\0"s,
    };
    // The s suffix on the texts above matters: it builds each string from the literal's full
    // length, while a plain char pointer would stop at the first NUL and the byte under test would
    // be lost.
    for (const auto& [parser_name, parse] : parsers)
        for (const auto& text : between) {
            // text is a reference into the array, so subtracting the array's start gives the
            // case's index.
            SCOPED_TRACE(fmt::format("{} case {}", parser_name, &text - between));
            auto r = parse(text);
            ASSERT_FALSE(r);
            // The expected message is derived, not written out: the same text with 0x01 in place
            // of NUL is parsed, and where that error names <U+0001> the name is changed to
            // <U+0000>. The tag is eight characters long, hence the 8 in the replacement. Messages
            // without the tag must match unchanged.
            std::string other = text;
            std::replace(other.begin(), other.end(), '\0', '\x01');
            auto want = qv::parse_json(other);
            ASSERT_FALSE(want);
            std::string message = want.error().message;
            if (auto at = message.find("<U+0001>"); at != std::string::npos)
                message.replace(at, 8, "<U+0000>");
            EXPECT_EQ(r.error().message, message);
        }
    // Within a string the reader names the byte itself.
    for (const auto& [parser_name, parse] : parsers) {
        auto r = parse("[\"a\0b\"]"s);
        ASSERT_FALSE(r) << parser_name;
        EXPECT_NE(r.error().message.find("control character U+0000 (NUL) must be escaped"), std::string::npos)
            << r.error().message;
    }
    // An escaped NUL is text like any other.
    EXPECT_EQ((*qv::parse_json(R"(["a\u0000b"])"))[0], "a\0b"s);
}

TEST(Json, OrderedParseKeepsInsertionOrder)
{
    // Both levels have their keys in reverse alphabetical order, so a sorting container at either
    // level would change the dump.
    auto v = qv::parse_ordered_json(R"({"b":1,"a":{"d":2,"c":3}})");
    ASSERT_TRUE(v);
    EXPECT_EQ(qv::dump_compact(*v), R"({"b":1,"a":{"d":2,"c":3}})");
}

TEST(Json, DuplicateKeysRefusedAtAnyDepthOnlyWithinOneObject)
{
    auto top = qv::parse_json_refusing_duplicates(R"({"title":1,"x":2,"title":3})");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().message, "duplicate field `title`");

    // The repeated key sits in an object inside an array inside an object, so checking only the
    // top level would miss it.
    auto nested = qv::parse_json_refusing_duplicates(R"({"a":[{"k":1,"k":2}]})");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().message, "duplicate field `k`");

    // The key k occurs in the root and in three child objects, but once in each, so nothing is
    // refused. Names must therefore be tracked per object and not for the whole document.
    auto siblings = qv::parse_json_refusing_duplicates(R"({"a":{"k":1},"b":{"k":2},"k":{"k":3}})");
    ASSERT_TRUE(siblings) << siblings.error().message;
    EXPECT_EQ((*siblings)["k"]["k"], 3);

    EXPECT_FALSE(qv::parse_json_refusing_duplicates("{"));
    // The plain reader keeps the last value.
    EXPECT_EQ((*qv::parse_json(R"({"a":1,"a":2})"))["a"], 2);
}

namespace {

// A document `depth` levels deep: arrays, objects, or the two taking turns, with a scalar at
// the bottom.
std::string nested(size_t depth, const char* shape)
{
    // Closers are collected in opening order and reversed at the end, which works because each is
    // a single character. With "mixed" and depth 2, open is {"k":[ and close is }] before the
    // reversal, giving {"k":[1]}.
    std::string open, close;
    for (size_t i = 0; i < depth; ++i) {
        bool array = std::string_view(shape) == "arrays" || (std::string_view(shape) == "mixed" && i % 2 == 1);
        open += array ? "[" : "{\"k\":";
        close += array ? "]" : "}";
    }
    std::reverse(close.begin(), close.end());
    return open + "1" + close;
}

} // namespace

TEST(Json, EveryParseRefusesNestingDeeperThanTheLimit)
{
    using Parse = std::function<qv::Result<void>(std::string_view)>;
    const std::pair<const char*, Parse> parsers[] = {
        { "parse_json", [](std::string_view t) -> qv::Result<void> { TRY(qv::parse_json(t)); return {}; } },
        { "parse_ordered_json", [](std::string_view t) -> qv::Result<void> { TRY(qv::parse_ordered_json(t)); return {}; } },
        { "refusing duplicates", [](std::string_view t) -> qv::Result<void> { TRY(qv::parse_json_refusing_duplicates(t)); return {}; } },
    };
    struct Case {
        size_t depth;
        bool accepted;
    };
    // The limit is inclusive: 512 levels are accepted and 513 refused. The depth of 200000 shows
    // that text far past the limit gives the same plain error.
    const Case cases[] = { { 1, true }, { 511, true }, { 512, true }, { 513, false }, { 200000, false } };
    for (const auto& [parser_name, parse] : parsers)
        for (const char* shape : { "arrays", "objects", "mixed" })
            for (const auto& c : cases) {
                SCOPED_TRACE(fmt::format("{} {} {}", parser_name, shape, c.depth));
                auto r = parse(nested(c.depth, shape));
                EXPECT_EQ(bool(r), c.accepted) << (r ? "" : r.error().message);
                if (!r) {
                    EXPECT_EQ(r.error().message, "nested deeper than 512 levels");
                    EXPECT_EQ(r.error().code, "json");
                }
            }

    // Depth is nesting, not the number of brackets: closed siblings do not add up.
    std::string siblings = "[" + nested(511, "arrays") + "," + nested(511, "objects") + "]";
    // The outer array adds one level to each 511-level child, so the deepest point is exactly 512,
    // although the text opens 1023 arrays and objects in total.
    EXPECT_TRUE(qv::parse_json(siblings));
    // A syntax error before the limit is still reported as such.
    auto cut = qv::parse_json(std::string(100, '[') + "}");
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().message, "nested deeper than 512 levels");
    // A duplicate key found before the limit wins over the depth.
    auto dup = qv::parse_json_refusing_duplicates(R"({"a":1,"a":)" + nested(600, "arrays") + "}");
    // The second "a" is read before the 600 arrays that form its value, so the duplicate is met
    // first and is what gets reported.
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message, "duplicate field `a`");
}
