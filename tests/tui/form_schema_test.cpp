// Form schema parsing and input validation, as tables of documents and expected results.
#include <gtest/gtest.h>

#include "form_schema.h"

using namespace qv;
using namespace qv::tui::form_schema;

namespace {

// Hands back the bare value with no error to check, so each document in the tables has to be
// well-formed JSON even where it is a bad schema. The text "null" gives a JSON null.
Json J(const char* text)
{
    return Json::parse(text);
}

// Fields as "name:title:kind:req" for compact comparison.
std::string summary(const FormSchema& s)
{
    std::string out;
    for (const auto& f : s.fields) {
        if (!out.empty())
            out += ",";
        // The kind shows only by name, so integer and number fields both read as `number`, and
        // bounds, options and defaults do not show at all. The next test reads those through
        // std::get.
        out += f.name + ":" + f.title + ":" + std::string(kind_name(f.kind)) + (f.required ? ":req" : "");
    }
    return out;
}

} // namespace

// Fields come out in byte order of their keys, not in document order: "C" sorts before "a", and
// "a" before "ab". Wrongly typed extras are dropped rather than rejected: a `required` that is not
// an array, entries in it that are not strings or name no property, and a title that is not a
// string, where the key stands in. Format names are case-sensitive, so "Textarea" stays plain
// text.
TEST(FormSchema, ParsesFieldsInKeyOrderWithTitlesKindsAndRequired)
{
    struct Case {
        const char* doc;
        const char* fields;
    } cases[] = {
        { R"({"type":"object","properties":{}})", "" },
        { R"({"type":"object","properties":{"b":{"type":"string"},"a":{"type":"string"},"C":{"type":"string"}}})",
            "C:C:text,a:a:text,b:b:text" },
        { R"({"type":"object","properties":{"ab":{"type":"boolean"},"a":{"type":"boolean"}}})",
            "a:a:boolean,ab:ab:boolean" },
        { R"({"type":"object","required":["a",5,"zz",null],"properties":{"a":{"type":"string"},"b":{"type":"string"}}})",
            "a:a:text:req,b:b:text" },
        { R"({"type":"object","required":"a","properties":{"a":{"type":"string"}}})", "a:a:text" },
        { R"({"type":"object","properties":{"t":{"type":"string","title":7}}})", "t:t:text" },
        { R"({"type":"object","properties":{"t":{"type":"string","title":"Nice"}}})", "t:Nice:text" },
        { R"({"type":"object","properties":{"t":{"type":"string","format":"textarea"}}})", "t:t:textarea" },
        { R"({"type":"object","properties":{"t":{"type":"string","format":"long-text"}}})", "t:t:textarea" },
        { R"({"type":"object","properties":{"t":{"type":"string","format":"Textarea"}}})", "t:t:text" },
        { R"({"type":"object","properties":{"i":{"type":"integer"},"n":{"type":"number"}}})", "i:i:number,n:n:number" },
    };
    for (const auto& c : cases) {
        auto s = parse_form_schema(J(c.doc));
        // Has to be an ASSERT, because the next line dereferences the result.
        ASSERT_TRUE(s) << c.doc << ": " << s.error().message;
        EXPECT_EQ(summary(*s), c.fields) << c.doc;
    }
}

// One schema covers what is kept and what is silently dropped. A bound of the wrong type
// disappears and the field still parses, while a default is kept exactly as written, even when its
// type does not fit the field.
TEST(FormSchema, ReadsEnumsBoundsAndDefaults)
{
    auto s = parse_form_schema(J(R"({"type":"object","properties":{
        "sel":{"type":"string","format":"textarea","enum":["x",1,"y"]},
        "empty":{"type":"string","enum":[]},
        "m0":{"type":"string","minLength":0,"maxLength":5},
        "mneg":{"type":"string","minLength":-1,"maxLength":2.5},
        "mstr":{"type":"string","minLength":"3","maxLength":5.0},
        "int":{"type":"integer","minimum":-2.5,"maximum":"9","default":"7"},
        "num":{"type":"number","minimum":1e21,"default":null,"minLength":3},
        "flag":{"type":"boolean","default":5}}})"));
    ASSERT_TRUE(s) << s.error().message;
    // Returns a reference into `s`, which lives to the end of the test. An unknown name throws, so
    // a misspelt field fails the test instead of checking some other field.
    auto field = [&](const std::string& name) -> const FormField& {
        for (const auto& f : s->fields)
            if (f.name == name)
                return f;
        throw std::runtime_error(name);
    };
    // An `enum` wins over `format`, so this field is a Select despite "textarea", and the
    // non-string option 1 is left out.
    EXPECT_EQ(std::get<Select>(field("sel").kind).options, (std::vector<std::string> { "x", "y" }));
    // An empty `enum` still makes a Select, not a Text. The validation table below shows the
    // result: such a field refuses the value it is given.
    EXPECT_TRUE(std::get<Select>(field("empty").kind).options.empty());
    auto m0 = std::get<Text>(field("m0").kind);
    // A minimum length of 0 is a present bound, distinct from having none.
    EXPECT_EQ(m0.min_length, 0u);
    EXPECT_EQ(m0.max_length, 5u);
    // Length bounds must be non-negative JSON integers. -1, 2.5 and "3" are dropped, and so is
    // 5.0, because it is written as a float.
    for (const char* name : { "mneg", "mstr" }) {
        auto t = std::get<Text>(field(name).kind);
        EXPECT_FALSE(t.min_length) << name;
        EXPECT_FALSE(t.max_length) << name;
    }
    auto i = std::get<Number>(field("int").kind);
    EXPECT_TRUE(i.integer);
    // Number bounds are looser than lengths: a fraction is accepted even on an integer field. A
    // string such as "9" is still dropped.
    EXPECT_EQ(i.minimum, -2.5);
    EXPECT_FALSE(i.maximum);
    // The default stays the string "7" here. Turning it into a number is left to build_inputs,
    // which the form input tests cover.
    EXPECT_EQ(*field("int").default_value, Json("7"));
    auto n = std::get<Number>(field("num").kind);
    EXPECT_FALSE(n.integer);
    EXPECT_EQ(n.minimum, 1e21);
    // A default of null counts as present, so presence and value are checked separately. `sel` has
    // no `default` key and is the absent case.
    ASSERT_TRUE(field("num").default_value);
    EXPECT_TRUE(field("num").default_value->is_null());
    EXPECT_EQ(*field("flag").default_value, Json(5));
    EXPECT_FALSE(field("sel").default_value);
}

// Checks run from the outside in: root, `type`, `properties`, then the properties in key order.
// That is why "{}" complains about `type` although `properties` is missing too, and why `b` is
// reported before `z` though it comes later in the document. A `type` that is not a string gets
// the same message as a missing one.
TEST(FormSchema, RejectsMalformedSchemasWithTheFirstFailingCheck)
{
    struct Case {
        const char* doc;
        const char* error;
    } cases[] = {
        { "null", "form_schema root must be a JSON object" },
        { "[]", "form_schema root must be a JSON object" },
        { "{}", "form_schema is missing required `type` field" },
        { R"({"type":5})", "form_schema is missing required `type` field" },
        { R"({"type":"Object"})", R"(form_schema `type` must be "object", got "Object")" },
        { R"({"type":"object"})", "form_schema is missing `properties`" },
        { R"({"type":"object","properties":[]})", "form_schema `properties` must be an object" },
        { R"({"type":"object","properties":{"a":3}})", "property `a` must be a JSON object" },
        { R"({"type":"object","properties":{"a":{"title":"x"}}})", "property `a` is missing `type`" },
        { R"({"type":"object","properties":{"a":{"type":7}}})", "property `a` is missing `type`" },
        { R"({"type":"object","properties":{"z":{"type":"array"},"b":{"type":"object"}}})",
            R"(property `b` has unsupported type "object" (form_schema parser supports string, integer, number, boolean))" },
        { R"({"type":"object","properties":{"a":{"type":"array"}}})",
            R"(property `a` has unsupported type "array" (form_schema parser supports string, integer, number, boolean))" },
    };
    for (const auto& c : cases) {
        auto s = parse_form_schema(J(c.doc));
        ASSERT_FALSE(s) << c.doc;
        EXPECT_EQ(s.error().message, c.error) << c.doc;
    }
}

// Fields are checked in key order and the first failure is the whole answer, so with both required
// fields absent only `Alpha` is named. Messages use the title, or the key when there is no title.
// Keys the schema does not know are ignored, but a known key holding null counts as given and
// fails its type check, even on an optional field.
TEST(ValidateInputs, AnswersWithTheFirstFailingFieldOrSuccess)
{
    // Dereferences without a check, so these documents must be valid schemas.
    auto schema = [](const char* doc) { return *parse_form_schema(J(doc)); };
    auto none = schema(R"({"type":"object","properties":{}})");
    auto two_req = schema(R"({"type":"object","required":["a","b"],"properties":{"a":{"type":"string","title":"Alpha"},"b":{"type":"string"}}})");
    auto opt_text = schema(R"({"type":"object","properties":{"t":{"type":"string","title":"Text"}}})");
    // Lengths count characters, not bytes: "é" takes two bytes in UTF-8 but is one character, so
    // it fails the minimum of 2, while "é1" passes.
    auto len = schema(R"({"type":"object","properties":{"t":{"type":"string","title":"Name","minLength":2,"maxLength":3}}})");
    auto ta = schema(R"({"type":"object","properties":{"t":{"type":"string","format":"textarea","minLength":2}}})");
    // Both bounds are inclusive. 3.0 passes as an integer because its value is whole. 0.5 breaks
    // two rules, and the integer rule is reported because it is checked before the minimum.
    auto integer = schema(R"({"type":"object","properties":{"n":{"type":"integer","title":"Count","minimum":1,"maximum":10}}})");
    auto number = schema(R"({"type":"object","properties":{"x":{"type":"number","minimum":0.5,"maximum":1e21}}})");
    auto tiny = schema(R"({"type":"object","properties":{"x":{"type":"number","minimum":1e-7}}})");
    auto sel = schema(R"({"type":"object","properties":{"c":{"type":"string","title":"Colour","enum":["red","green"]}}})");
    auto sel_empty = schema(R"({"type":"object","properties":{"c":{"type":"string","enum":[]}}})");
    auto flag = schema(R"({"type":"object","properties":{"f":{"type":"boolean","title":"Flag"}}})");

    struct Case {
        // Points at one of the locals above, so they must outlive the table.
        const FormSchema* schema;
        const char* inputs;
        const char* error; // nullptr: success
    } cases[] = {
        { &none, "{}", nullptr },
        { &none, R"({"anything":1})", nullptr },
        { &none, "[]", "inputs must be a JSON object" },
        { &none, "null", "inputs must be a JSON object" },
        { &two_req, "{}", "`Alpha` is required" },
        { &two_req, R"({"a":"x"})", "`b` is required" },
        { &opt_text, "{}", nullptr },
        { &opt_text, R"({"t":null})", "`Text` must be a string" },
        { &opt_text, R"({"T":5})", nullptr },
        { &len, R"({"t":"é1"})", nullptr },
        { &len, R"({"t":"é"})", "`Name` must be at least 2 characters" },
        { &len, R"({"t":"abc"})", nullptr },
        { &len, R"({"t":"abcd"})", "`Name` must be at most 3 characters" },
        { &ta, R"({"t":"x"})", "`t` must be at least 2 characters" },
        { &ta, R"({"t":7})", "`t` must be a string" },
        { &integer, R"({"n":3})", nullptr },
        { &integer, R"({"n":3.0})", nullptr },
        { &integer, R"({"n":1})", nullptr },
        { &integer, R"({"n":10})", nullptr },
        { &integer, R"({"n":3.5})", "`Count` must be an integer" },
        { &integer, R"({"n":0.5})", "`Count` must be an integer" },
        { &integer, R"({"n":0})", "`Count` must be ≥ 1" },
        { &integer, R"({"n":11})", "`Count` must be ≤ 10" },
        { &integer, R"({"n":"5"})", "`Count` must be a number" },
        { &integer, R"({"n":null})", "`Count` must be a number" },
        { &number, R"({"x":0.25})", "`x` must be ≥ 0.5" },
        { &number, R"({"x":2e21})", "`x` must be ≤ 1000000000000000000000" },
        { &tiny, R"({"x":0})", "`x` must be ≥ 0.0000001" },
        { &sel, R"({"c":"red"})", nullptr },
        { &sel, R"({"c":"Red"})", "`Colour` must be one of: red, green" },
        { &sel, R"({"c":"blue"})", "`Colour` must be one of: red, green" },
        { &sel, R"({"c":1})", "`Colour` must be a string" },
        { &sel_empty, R"({"c":"x"})", "`c` must be one of: " },
        { &flag, R"({"f":false})", nullptr },
        { &flag, R"({"f":"true"})", "`Flag` must be true or false" },
        { &flag, R"({"f":1})", "`Flag` must be true or false" },
    };
    for (const auto& c : cases) {
        auto r = validate_inputs(*c.schema, J(c.inputs));
        // Three outcomes are kept apart so that error() is read only on a failed result. An input
        // that passes when an error was expected lands in the last branch.
        if (!c.error)
            EXPECT_TRUE(r) << c.inputs << ": " << r.error().message;
        else if (!r)
            EXPECT_EQ(r.error().message, c.error) << c.inputs;
        else
            ADD_FAILURE() << c.inputs << " passed, expected: " << c.error;
    }
}

// Bounds are printed without an exponent, using the fewest digits that still identify the double:
// 1e-7 becomes 0.0000001, 0.1 does not expand into its binary tail, and a whole number such as 1
// gets no ".0". These strings end up inside the validation messages above.
TEST(ValidateInputs, BoundsPrintAsShortestFixedDecimals)
{
    struct Case {
        double v;
        const char* text;
    } cases[] = { { 1, "1" }, { 0.5, "0.5" }, { 1e21, "1000000000000000000000" }, { 1e-7, "0.0000001" },
        { -2.5, "-2.5" }, { 0.1, "0.1" }, { 123456789012, "123456789012" } };
    for (const auto& c : cases)
        EXPECT_EQ(format_bound(c.v), c.text);
}
