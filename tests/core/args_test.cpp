/*
 * Turns small JSON texts into typed values and holds both the values and the wording of the error
 * messages to exact strings. Most tests run a table: args_of parses the text, an ArgDecoder, a
 * RecordReader or read_record decodes it, and the value or the error is flattened to one string
 * for comparison. ArgDecoder wraps a fault with the key and the command, while the record readers
 * used on their own give the bare message. The local record types carry the same fields under
 * different rules, so one input can show where the rules part.
 */
#include "core/args.h"

#include <functional>

#include <gtest/gtest.h>

namespace {

// EXPECT_TRUE is used because an ASSERT cannot leave a function that returns a value. A text that
// does not parse therefore marks the test as failed and goes on with a default Json.
qv::Json args_of(std::string_view text)
{
    auto j = qv::parse_json(text);
    EXPECT_TRUE(j) << text;
    return j ? *j : qv::Json();
}

// Sits inside the entries list of the records below. It has no RULES, so both fields are required:
// {"start":"a"} fails with "missing field `end`".
struct Entry {
    std::string start;
    std::string end;
};
QV_RECORD(Entry, start, end)

// A record with every kind of field, its faults reported field by field.
struct Listing {
    std::string name;
    std::optional<int64_t> limit;
    bool on = false;
    std::vector<Entry> entries;
    std::vector<std::string> notes;
    std::optional<qv::Json> extra;

    // The names, split by spaces, are fields that may be left out and then keep their initial
    // value: {"name":"n"} gives on as false and two empty lists. Left out is not the same as null,
    // since "on":null is still an invalid type. The std::optional fields need no mention here, as
    // a missing one is simply empty.
    static constexpr qv::record::Rules RULES { .defaulted = "on entries notes" };
};
// The order of the names matches the positions of the array form: ["n",null,true,[],[],null] puts
// "n" in name, null in limit and true in on. Reordering them changes what such an array means and
// also the order in which the record is written back.
QV_RECORD(Listing, name, limit, on, entries, notes, extra)

// The same fields, those that may be left out read first; no array form.
struct Lenient {
    std::string name;
    std::optional<int64_t> limit;
    bool on = false;
    std::vector<Entry> entries;
    std::vector<std::string> notes;
    std::optional<qv::Json> extra;

    // The order matters when one input has two faults. {"limit":"5"} lacks name and has a string
    // for limit: Listing reports the missing name, this type the wrong limit. With objects_only an
    // array such as ["n"] is refused as a sequence, though one longer than the six fields gets the
    // same length message as Listing.
    static constexpr qv::record::Rules RULES { .order = qv::record::FaultOrder::OptionalFirst,
                                               .defaulted = "on entries notes",
                                               .objects_only = true };
};
QV_RECORD(Lenient, name, limit, on, entries, notes, extra)

// Renders any decoding result as "ok:<value>", "none", or "err:<message>".
template<typename T>
std::string show(const qv::Result<T>& r)
{
    if (!r)
        return "err:" + r.error().message;
    // The opt_ decoders hold an optional inside the Result and the others a plain value, and this
    // check picks the branch at compile time. It keeps "none" for an empty optional apart from
    // "ok:null", which is a required value that is JSON null.
    if constexpr (requires { r->has_value(); }) {
        if (!r->has_value())
            return "none";
        // The first star opens the Result and the second the optional. Going through Json puts
        // strings in quotes, so an empty string shows as ok:"" and cannot be mistaken for a
        // missing one.
        return "ok:" + qv::Json(**r).dump();
    } else {
        return "ok:" + qv::Json(*r).dump();
    }
}

using Decode = std::function<std::string(const qv::ArgDecoder&)>;

} // namespace

// Each row pairs an argument text with one decoder and the one string that show must return for
// it, so values, absences and errors share a table.
TEST(ArgDecoder, ConversionsAndTheirMessages)
{
    // The lambdas give their different result types to show and so end up with the same signature,
    // which lets one table hold them. They read the key "k" throughout, so the rows differ just in
    // the JSON.
    const Decode text = [](auto& d) { return show(d.text("k")); };
    const Decode opt_text = [](auto& d) { return show(d.opt_text("k")); };
    const Decode boolean = [](auto& d) { return show(d.boolean("k")); };
    const Decode u64 = [](auto& d) { return show(d.u64("k")); };
    const Decode opt_u64 = [](auto& d) { return show(d.opt_u64("k")); };
    const Decode i64 = [](auto& d) { return show(d.i64("k")); };
    const Decode u32 = [](auto& d) { return show(d.u32("k")); };
    // This goes through the optional decoder, so its rows show that a value that is present is
    // still range-checked: 65536 is an error, not "none".
    const Decode u16 = [](auto& d) { return show(d.opt_u16("k")); };
    const Decode f64 = [](auto& d) { return show(d.f64("k")); };
    // Hyphenated, plain 32-digit and braced spellings are accepted, and the result comes out in
    // lower case with hyphens. Positions and groups in the failures count from 1: "nope" fails at
    // 1, and ten digits at the end fail in group 5. Leaving out one hyphen merges two groups,
    // hence "expected 5, found 4".
    const Decode uuid = [](auto& d) { return show(d.uuid("k")); };
    // A required value takes null as a real value and fails just when the key is absent. The
    // optional form below turns null into "none".
    const Decode value = [](auto& d) { return show(d.value("k")); };
    const Decode opt_value = [](auto& d) { return show(d.opt_value("k")); };

    const std::string pre = "err:invalid args `k` for command `cmd`: ";
    struct Case {
        const char* args;
        // Points at one of the lambdas above, which live as long as the table, so the rows do not
        // copy them.
        const Decode* decode;
        std::string expected;
    };
    // Two faults are kept apart. An integer outside the target's range is an invalid value, as -1
    // is for u64, while JSON of another kind is an invalid type, and that includes 2.0 and 1e20
    // for u64. The limits are tried from both sides: 4294967295 passes as u32 and 4294967296
    // fails. Keys match by case, so "K" does not supply "k". A whole number is accepted as f64 and
    // shows as 3.0.
    const Case cases[] = {
        { R"({"k":"x"})", &text, R"(ok:"x")" },
        { R"({})", &text, pre + "command cmd missing required key k" },
        { R"({"K":"x","other":1})", &text, pre + "command cmd missing required key k" },
        { R"({"k":null})", &text, pre + "invalid type: null, expected a string" },
        { R"({"k":5})", &text, pre + "invalid type: integer `5`, expected a string" },
        { R"({"k":["a"]})", &text, pre + "invalid type: sequence, expected a string" },
        { R"({"k":{}})", &text, pre + "invalid type: map, expected a string" },
        { R"({})", &opt_text, "none" },
        { R"({"k":null})", &opt_text, "none" },
        { R"({"k":""})", &opt_text, R"(ok:"")" },
        { R"({"k":false})", &opt_text, pre + "invalid type: boolean `false`, expected a string" },
        { R"({"k":true})", &boolean, "ok:true" },
        { R"({"k":"true"})", &boolean, pre + "invalid type: string \"true\", expected a boolean" },
        { R"({"k":1})", &boolean, pre + "invalid type: integer `1`, expected a boolean" },
        { R"({"k":18446744073709551615})", &u64, "ok:18446744073709551615" },
        { R"({"k":0})", &u64, "ok:0" },
        { R"({"k":-1})", &u64, pre + "invalid value: integer `-1`, expected u64" },
        { R"({"k":1.5})", &u64, pre + "invalid type: floating point `1.5`, expected u64" },
        { R"({"k":2.0})", &u64, pre + "invalid type: floating point `2.0`, expected u64" },
        { R"({"k":1e20})", &u64, pre + "invalid type: floating point `100000000000000000000.0`, expected u64" },
        { R"({"k":"x"})", &u64, pre + "invalid type: string \"x\", expected u64" },
        { R"({"k":null})", &opt_u64, "none" },
        { R"({"k":-1})", &opt_u64, pre + "invalid value: integer `-1`, expected u64" },
        { R"({"k":-9223372036854775808})", &i64, "ok:-9223372036854775808" },
        { R"({"k":9223372036854775807})", &i64, "ok:9223372036854775807" },
        { R"({"k":9223372036854775808})", &i64, pre + "invalid value: integer `9223372036854775808`, expected i64" },
        { R"({"k":-7})", &i64, "ok:-7" },
        { R"({"k":3.5})", &i64, pre + "invalid type: floating point `3.5`, expected i64" },
        { R"({"k":4294967295})", &u32, "ok:4294967295" },
        { R"({"k":4294967296})", &u32, pre + "invalid value: integer `4294967296`, expected u32" },
        { R"({"k":65536})", &u16, pre + "invalid value: integer `65536`, expected u16" },
        { R"({"k":-1})", &u16, pre + "invalid value: integer `-1`, expected u16" },
        { R"({"k":8080})", &u16, "ok:8080" },
        { R"({"k":3})", &f64, "ok:3.0" },
        { R"({"k":0.25})", &f64, "ok:0.25" },
        { R"({"k":"1"})", &f64, pre + "invalid type: string \"1\", expected f64" },
        { R"({"k":"A1B2C3D4-0000-4000-8000-00000000000F"})", &uuid, R"(ok:"a1b2c3d4-0000-4000-8000-00000000000f")" },
        { R"({"k":"a1b2c3d4000040008000000000000000"})", &uuid, R"(ok:"a1b2c3d4-0000-4000-8000-000000000000")" },
        { R"({"k":"{a1b2c3d4-0000-4000-8000-000000000000}"})", &uuid, R"(ok:"a1b2c3d4-0000-4000-8000-000000000000")" },
        { R"({"k":7})", &uuid, pre + "invalid type: integer `7`, expected a formatted UUID string" },
        { R"({"k":"nope"})", &uuid,
          pre + "UUID parsing failed: invalid character `n` at 1: expected a hex digit or `-`" },
        { R"({"k":""})", &uuid,
          pre + "UUID parsing failed: invalid length 0: expected 32 hex digits, or 36 characters with hyphens" },
        { R"({"k":"a1b2c3d4-0000-4000-8000-0000000000"})", &uuid,
          pre + "UUID parsing failed: invalid group length in group 5: expected 12, found 10" },
        { R"({"k":"a1b2c3d4-00004000-8000-000000000000"})", &uuid,
          pre + "UUID parsing failed: invalid group count: expected 5, found 4" },
        { R"({"k":null})", &value, "ok:null" },
        { R"({"k":{"a":[1]}})", &value, R"(ok:{"a":[1]})" },
        { R"({})", &value, pre + "command cmd missing required key k" },
        { R"({"k":null})", &opt_value, "none" },
    };
    for (const auto& c : cases) {
        qv::ArgDecoder d("cmd", args_of(c.args));
        EXPECT_EQ((*c.decode)(d), c.expected) << c.args;
    }
}

TEST(ArgDecoder, StringsInMessagesAreEscaped)
{
    qv::ArgDecoder d("cmd", qv::Json { { "k", "a\"b\\c\nd\x01" } });
    EXPECT_EQ(d.u64("k").error().message,
              "invalid args `k` for command `cmd`: invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected u64");
}

TEST(ArgDecoder, OwnsItsArgumentsAndToleratesNonObjects)
{
    // The optional lets the decoder be built in the inner block and outlive it.
    std::optional<qv::ArgDecoder> d;
    {
        qv::Json temp = { { "sinceSeq", 4 } };
        // temp is destroyed at the end of this block, so the read that follows would touch a dead
        // object if the decoder kept a reference to it.
        d.emplace("qv_terminal_poll", temp);
    }
    EXPECT_EQ(*d->u64("sinceSeq"), 4u);

    // A default Json is null, not an object. It reads as arguments without keys: a required key is
    // reported missing and an optional one is empty.
    qv::ArgDecoder null_args("qv_terminal_poll", qv::Json());
    EXPECT_EQ(null_args.u64("sinceSeq").error().message,
              "invalid args `sinceSeq` for command `qv_terminal_poll`: command qv_terminal_poll missing required key "
              "sinceSeq");
    EXPECT_EQ(*null_args.opt_text("x"), std::nullopt);

    // This error is built from the command and key alone, with no decoder, yet carries the same
    // "invalid args" prefix as the decoding errors.
    EXPECT_EQ(qv::bytes_payload_error("c", "k").message,
              "invalid args `k` for command `c`: command c expected a value for key k but the IPC call used a bytes "
              "payload");
}

TEST(RecordReader, ObjectAndArrayFormsWithTheReadersMessages)
{
    // The order gives the positions of the array form, and the length gives the "4 elements" in
    // the message for a short array. Keeping the list in a named variable keeps its backing array
    // alive for the whole test.
    const std::initializer_list<std::string_view> fields = { "name", "description", "priority", "date" };
    struct Case {
        const char* args;
        std::string expected; // the first error, or the decoded fields joined by '|'
    };
    const std::string pre = "invalid args `args` for command `qv_add_task`: ";
    // Unknown names such as "extra" are ignored in an object, but a surplus array element is an
    // error. An array that is too short is an error too, even when the elements it lacks are
    // optional fields: ["n"] fails although name is there.
    const Case cases[] = {
        { R"({"args":{"name":"n","priority":"high","extra":1}})", "n|none|high|none" },
        { R"({"args":{"name":"n","description":null}})", "n|none|none|none" },
        { R"({"args":["n",null,"low","2026-01-01"]})", "n|none|low|2026-01-01" },
        { R"({"args":{"description":"d"}})", pre + "missing field `name`" },
        { R"({"args":{"name":5}})", pre + "invalid type: integer `5`, expected a string" },
        { R"({"args":{"name":"n","date":false}})", pre + "invalid type: boolean `false`, expected a string" },
        { R"({"args":["n"]})", pre + "invalid length 1, expected struct AddTaskArgs with 4 elements" },
        { R"({"args":["n",null,null,null,null]})", pre + "invalid length 5, expected fewer elements in array" },
        { R"({"args":"n"})", pre + "invalid type: string \"n\", expected struct AddTaskArgs" },
        { R"({"args":null})", pre + "invalid type: null, expected struct AddTaskArgs" },
        { R"({})", pre + "command qv_add_task missing required key args" },
    };
    for (const auto& c : cases) {
        qv::ArgDecoder d("qv_add_task", args_of(c.args));
        // The lambda is called on the spot so that TRY can return the first error from it instead
        // of leaving the test. The order of the reads decides which of several faults is seen.
        auto got = [&]() -> qv::Result<std::string> {
            auto r = TRY(d.record("args", "AddTaskArgs", fields));
            auto name = TRY(r.text("name"));
            auto desc = TRY(r.opt_text("description"));
            auto prio = TRY(r.opt_text("priority"));
            auto date = TRY(r.opt_text("date"));
            // A field left out and a field set to null both come out as "none", so the rows show
            // that the two are read alike.
            auto o = [](const std::optional<std::string>& s) { return s.value_or("none"); };
            return name + "|" + o(desc) + "|" + o(prio) + "|" + o(date);
        }();
        EXPECT_EQ(got ? *got : got.error().message, c.expected) << c.args;
    }
}

TEST(ReadRecord, FieldsComeFromTheDefinitionWithTheReadersMessagesInEachRecordsOrder)
{
    struct Case {
        const char* value;
        std::string declared; // read_record<Listing>: the record written back, or the error
        std::string optional_first; // read_record<Lenient>
    };
    // The message for an array given to Lenient, shared by the rows for a short, an empty and a
    // full-length array.
    const std::string seq = "invalid type: sequence, expected struct Lenient";
    // "=" in the last column means Lenient must give the same text as Listing, and a row spells
    // out a second text just where the rules make them differ.
    const Case cases[] = {
        { R"({"name":"n"})", R"({"name":"n","limit":null,"on":false,"entries":[],"notes":[],"extra":null})", "=" },
        { R"({"name":"n","limit":5,"on":true,"entries":[{"start":"a","end":"b"}],"notes":["x"],"extra":{"k":1},"other":0})",
          R"({"name":"n","limit":5,"on":true,"entries":[{"start":"a","end":"b"}],"notes":["x"],"extra":{"k":1}})", "=" },
        // A missing required field against a wrong optional one: each record's order decides.
        { R"({"limit":"5"})", "missing field `name`", "invalid type: string \"5\", expected i64" },
        { R"({"name":"n","on":null})", "invalid type: null, expected a boolean", "=" },
        { R"({"name":"n","entries":{}})", "invalid type: map, expected a sequence", "=" },
        { R"({"name":"n","entries":[{"start":"a"}]})", "missing field `end`", "=" },
        { R"({"name":"n","notes":["x",2]})", "invalid type: integer `2`, expected a string", "=" },
        { R"(["n",null,true,[],[],null])", R"({"name":"n","limit":null,"on":true,"entries":[],"notes":[],"extra":null})", seq },
        { R"(["n"])", "invalid length 1, expected struct Listing with 6 elements", seq },
        { R"(["n",1,true,[],[],null,0])", "invalid length 7, expected fewer elements in array", "=" },
        { R"([])", "invalid length 0, expected struct Listing with 6 elements", seq },
        { R"("n")", "invalid type: string \"n\", expected struct Listing", "invalid type: string \"n\", expected struct Lenient" },
    };
    // Hides the file's other show and leaves off its "ok:" and "err:" prefixes. OrderedJson keeps
    // the fields in definition order, which the expected texts rely on.
    auto show = [](const auto& r) { return r ? qv::OrderedJson(*r).dump() : r.error().message; };
    for (const auto& c : cases) {
        auto value = args_of(c.value);
        EXPECT_EQ(show(qv::read_record<Listing>(value)), c.declared) << c.value;
        EXPECT_EQ(show(qv::read_record<Lenient>(value)), c.optional_first == "=" ? c.declared : c.optional_first) << c.value;
    }

    // As an argument, the same messages come wrapped for the key.
    qv::ArgDecoder d("qv_list", args_of(R"({"args":{"limit":"5"}})"));
    EXPECT_EQ(d.record<Listing>("args").error().message, "invalid args `args` for command `qv_list`: missing field `name`");
    // The arguments hold no "filter", so this is the decoder's missing-key error and not a fault
    // within a record.
    EXPECT_EQ(d.record<Listing>("filter").error().message,
              "invalid args `filter` for command `qv_list`: command qv_list missing required key filter");
    // A fault inside a list element is wrapped with the outer key alone. The message names struct
    // Entry but not the field or the position it came from.
    qv::ArgDecoder nested("qv_list", args_of(R"({"args":{"name":"n","entries":[5]}})"));
    EXPECT_EQ(nested.record<Listing>("args").error().message,
              "invalid args `args` for command `qv_list`: invalid type: integer `5`, expected struct Entry");
}

TEST(RecordReader, OtherFieldKindsAndUnwrappedUse)
{
    auto j = args_of(R"({"task_id":9223372036854775808,"limit":-3,"enabled":true,"extra":{"x":1}})");
    // Built directly, the reader knows no key or command, so its messages have no prefix. "gone"
    // is declared as a field but absent from the object.
    qv::RecordReader r(j, "Filter", { "task_id", "limit", "enabled", "extra", "gone" });
    // The shape is checked before the fields are read, and the test stops here if it is refused.
    ASSERT_TRUE(r.check());
    // A failed read leaves the reader usable: the reads below still succeed, and limit is read
    // twice, as -3 for i64 and as an error for u64.
    EXPECT_EQ(r.i64("task_id").error().message, "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(*r.opt_i64("limit"), -3);
    EXPECT_EQ(r.u64("limit").error().message, "invalid value: integer `-3`, expected u64");
    EXPECT_EQ(*r.boolean("enabled"), true);
    EXPECT_EQ(*r.value("extra"), (qv::Json { { "x", 1 } }));
    EXPECT_EQ(r.value("gone").error().message, "missing field `gone`");
    // The star opens the Result, so a missing optional field is a success that holds nothing,
    // unlike the error for the required read above.
    EXPECT_EQ(*r.opt_value("gone"), std::nullopt);
    EXPECT_EQ(*r.opt_f64("gone"), std::nullopt);

    qv::ArgDecoder d("cmd", args_of(R"({"filter":null})"));
    // A null record is a success with an empty optional, so the Result and the optional are
    // checked one after the other.
    auto none = d.opt_record("filter", "Filter", { "task_id" });
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}
