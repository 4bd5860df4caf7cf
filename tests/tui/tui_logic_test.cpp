// The terminal program's state changes without a terminal: session file rules, the cloud's
// records, form editing keys, the inputs a form builds and the output cleaning.
#include <gtest/gtest.h>

#include "app.h"
#include "canvas.h"
#include "draw.h"
#include "modules.h"
#include "session.h"

using namespace qv;
using namespace qv::tui;

namespace {

Json J(const char* text)
{
    return Json::parse(text);
}

} // namespace

// Arguments are read left to right and the first bad one is reported, so `--bogus` hides the
// missing value after it. `--help` does not end the parsing: a bad argument behind it is still an
// error. Level names ignore case, and a value must be its own argument, since the `=` form is
// refused as a whole.
TEST(Session, ArgumentsStopAtTheFirstError)
{
    struct Case {
        std::vector<std::string> args;
        const char* error; // nullptr: parses
    } cases[] = {
        { { "--version", "--help" }, nullptr },
        { { "--help", "--bogus" }, "unknown arg: --bogus" },
        { { "--log-level", "DEBUG" }, nullptr },
        { { "--log-level", "Warn" }, nullptr },
        { { "--log-level", "verbose" }, "unknown log level: verbose" },
        { { "--log-level" }, "--log-level needs a value" },
        { { "--session-file" }, "--session-file needs a value" },
        { { "--vora-base" }, "--vora-base needs a value" },
        { { "--session-file=/x" }, "unknown arg: --session-file=/x" },
        { { "word" }, "unknown arg: word" },
        { { "--bogus", "--log-level" }, "unknown arg: --bogus" },
    };
    for (const auto& c : cases) {
        auto o = parse_args(c.args);
        if (!c.error)
            EXPECT_TRUE(o) << c.args[0];
        else if (o)
            ADD_FAILURE() << c.args[0] << " parsed";
        else
            EXPECT_EQ(o.error().message, c.error);
    }
    // When an option is repeated the last value wins, so "b" replaces "a".
    auto o = parse_args({ "--session-file", "a", "--session-file", "b", "--vora-base", "u" });
    ASSERT_TRUE(o);
    EXPECT_EQ(o->session_file, "b");
    EXPECT_EQ(o->vora_base, "u");
}

// For each setting, the first of its accepted keys that is present decides, even when its value is
// unusable. A null `token` is therefore an error although `jwt` holds a string, and an `email` of
// 7 gives "unknown" although `user_email` is good. An unusable base falls back to the default
// address, while a missing token fails the read. A document that is not an object gets the same
// token error.
TEST(Session, FirstPresentKeyDecides)
{
    struct Case {
        const char* doc;
        const char* token; // nullptr: no token error
        const char* base;
        const char* email;
    } cases[] = {
        { R"({"token":null,"jwt":"j"})", nullptr, "", "" },
        { R"({"jwt":"j","api_base":5})", "j", qv::cloud::DEFAULT_VORA_BASE_URL.data(), "unknown" },
        { R"({"access_token":"a"})", "a", qv::cloud::DEFAULT_VORA_BASE_URL.data(), "unknown" },
        { R"({"token":"t","vora_base":"http://x/","base_url":"y","user_email":"u@x","email":7})", "t", "http://x/", "unknown" },
        { R"({"token":"t","user_email":"u@x"})", "t", qv::cloud::DEFAULT_VORA_BASE_URL.data(), "u@x" },
        { R"(["token"])", nullptr, "", "" },
        { R"("token")", nullptr, "", "" },
    };
    for (const auto& c : cases) {
        auto s = session_from_json(J(c.doc));
        if (!c.token) {
            ASSERT_FALSE(s) << c.doc;
            EXPECT_EQ(s.error().message, "session file has no token field");
            // Rows with no token leave `base` and `email` as unused fillers, so the checks below
            // must be skipped for them.
            continue;
        }
        ASSERT_TRUE(s) << c.doc;
        EXPECT_EQ(s->token, c.token);
        EXPECT_EQ(s->base_url, c.base);
        EXPECT_EQ(s->email, c.email);
    }
}

// These strings are compared character for character, spacing included. The version is also spelt
// out in the header check of the Frame tests, so a version change has to touch both places.
TEST(Session, HelpTextHasItsFixedLines)
{
    auto h = help_text();
    EXPECT_TRUE(h.starts_with("quorvane-terminal 1.2.0-di57.44 — Quorvane TUI for VORA modules\n\nUSAGE:\n"));
    EXPECT_NE(h.find("  --vora-base <URL>      VORA server URL (default: https://api.vora.brenmoor.com)\n"), std::string::npos);
    EXPECT_NE(h.find("  quorvane-terminal --vora-base http://localhost:8000\n"), std::string::npos);
    EXPECT_NE(h.find("  Ctrl+C         quit from any screen\n"), std::string::npos);
    EXPECT_TRUE(h.ends_with("  docs/qv-module-driven-surfaces-2026-09.md  the spec\n"));
    EXPECT_EQ(version_line(), "quorvane-terminal 1.2.0-di57.44\n");
}

// One bad module fails the whole list. `client_manifest` must be present but may be null, whereas
// `name` may be left out but may not be null, so absent and null are different cases here.
TEST(Records, InstalledModulesReadOrFailWhole)
{
    struct Case {
        const char* doc;
        const char* error; // nullptr: reads
    } cases[] = {
        { R"({"modules":[{"module_id":"m","client_manifest":null,"last_used_at":null}]})", nullptr },
        { R"({"modules":[{"name":"x","client_manifest":{}}]})", "missing field `module_id`" },
        { R"({"modules":[{"module_id":"m"}]})", "missing field `client_manifest`" },
        { R"({"modules":[{"module_id":"m","name":null,"client_manifest":{}}]})", "invalid type: null, expected a string" },
        { R"({})", "missing field `modules`" },
    };
    for (const auto& c : cases) {
        auto r = read_installed_modules(J(c.doc));
        if (!c.error)
            EXPECT_TRUE(r) << c.doc << ": " << r.error().message;
        else if (r)
            ADD_FAILURE() << c.doc << " read";
        else
            EXPECT_EQ(r.error().message, c.error) << c.doc;
    }
    // Tools are read more leniently than modules: the entry whose name is 5 is skipped and its
    // neighbours survive, leaving two. A tool without a `form_schema` gets a null one.
    auto m = read_installed_modules(J(R"({"modules":[{"module_id":"m","client_manifest":{"tools":[
        {"name":"a","description":"A"},{"name":5},{"name":"b","description":"B","form_schema":{"type":"object"}}]}}]})"));
    ASSERT_TRUE(m);
    auto tools = module_tools(m->modules[0]);
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0].name, "a");
    EXPECT_TRUE(tools[0].form_schema.is_null());
    EXPECT_EQ(tools[1].name, "b");
}

// `duration_ms` must be a JSON integer, so 12.0 is refused although its value is whole. This is
// stricter than validate_inputs, which accepts 3.0 for an integer field.
TEST(Records, RunResponseNeedsEveryKeyAndIntegers)
{
    EXPECT_TRUE(read_run_response(J(R"({"outputs":"ok","duration_ms":12,"module_id":"m","tool":"t","run_id":1})")));
    auto missing = read_run_response(J(R"({"outputs":"ok","duration_ms":12,"module_id":"m","tool":"t"})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `run_id`");
    EXPECT_FALSE(read_run_response(J(R"({"outputs":"ok","duration_ms":12.0,"module_id":"m","tool":"t","run_id":1})")));
}

// A fence is removed only as a pair. A lone "```" cannot both open and close, and an unclosed
// block keeps its first line; both are merely trimmed. Inside a removed pair the leading
// indentation survives and the trailing spaces go, so "  indented  " becomes "  indented".
TEST(Records, OutputCleaning)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        { "\n```json\n{\"a\":1}\n```\n", "{\"a\":1}" },
        { "```", "```" },
        { "  ```py\nx = 1\n", "```py\nx = 1" },
        { "```\n  indented  \n```", "  indented" },
        { "  plain  ", "plain" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_outputs(c.in), c.out) << c.in;
}

namespace {

// Builds an app with one module that holds one tool, already selected, so that a single Enter
// opens the form for the given schema. The records go through read_installed_modules, whose result
// is dereferenced unchecked, so the document here must keep satisfying that reader.
App app_with(const char* form_schema)
{
    App app(Session { "tok", "http://127.0.0.1:1", "me@x" }, qv::system_clock());
    auto doc = Json::parse(R"({"modules":[{"module_id":"m","name":"mod","client_manifest":{"tools":[]}}]})");
    doc["modules"][0]["client_manifest"]["tools"].push_back(
        { { "name", "tool" }, { "description", "d" }, { "form_schema", Json::parse(form_schema) } });
    app.modules = read_installed_modules(doc)->modules;
    // The single entry and the selection both refer to module 0, tool 0, and must match the list
    // filled above.
    app.tool_entries = { { 0, 0 } };
    app.selected = { 0, 0 };
    return app;
}

// Sends one key press per code point, so "é" is one press. The result of handle_key is dropped, so
// a character that quits would go unnoticed here.
void type(App& app, std::u32string_view chars)
{
    for (char32_t c : chars)
        handle_key(app, Key::character(c));
}

} // namespace

TEST(FormKeys, PrintableCharactersGoToTheFieldAndCtrlCQuits)
{
    auto app = app_with(R"({"type":"object","properties":{"a":{"type":"string","default":"hello"},"b":{"type":"boolean","default":false}}})");
    // True means the program goes on and false means it quits, as the Ctrl+C check at the end of
    // this test shows.
    ASSERT_TRUE(handle_key(app, Key::of(Key::Code::Enter)));
    ASSERT_EQ(app.screen, Screen::Form);
    EXPECT_EQ(app.input, "hello");
    EXPECT_EQ(app.cursor, 5u);
    // Text and cursor are separate fields and must be reset together, or the cursor would stay at
    // 5 in an empty text.
    app.input.clear();
    app.cursor = 0;
    // Includes `q` and `?`, which quit and open the help on other screens but must be plain text
    // in a form. The cursor counts characters: 9 here, although the text takes 10 bytes.
    type(app, U"quantum?é");
    EXPECT_EQ(app.input, "quantum?é");
    EXPECT_EQ(app.cursor, 9u);
    EXPECT_FALSE(app.show_help);
    // Left moves the cursor from 9 to 8, just before "é", so Backspace removes the "?" and leaves
    // the cursor at 7.
    handle_key(app, Key::of(Key::Code::Left));
    handle_key(app, Key::of(Key::Code::Backspace));
    EXPECT_EQ(app.input, "quantumé");
    EXPECT_EQ(app.cursor, 7u);
    // Boolean: default false puts the cursor at 5; space toggles.
    handle_key(app, Key::of(Key::Code::Tab));
    EXPECT_EQ(app.input, "false");
    EXPECT_EQ(app.cursor, 5u);
    type(app, U" ");
    EXPECT_EQ(app.input, "true");
    EXPECT_EQ(app.cursor, 4u);
    // A boolean field ignores other characters, so its text stays "true".
    type(app, U"x");
    EXPECT_EQ(app.input, "true");
    // Shift+Tab back: the stored text comes back, not the default.
    handle_key(app, Key::of(Key::Code::BackTab));
    EXPECT_EQ(app.input, "quantumé");
    EXPECT_EQ(app.form.focus, 0u);
    // F1 opens the help inside a form; any key closes it.
    Key f1 = Key::of(Key::Code::F);
    f1.f = 1;
    handle_key(app, f1);
    EXPECT_TRUE(app.show_help);
    // While the help is open `q` is used up by closing it, so the program goes on.
    EXPECT_TRUE(handle_key(app, Key::character(U'q')));
    EXPECT_FALSE(app.show_help);
    EXPECT_FALSE(handle_key(app, Key::character(U'c', true)));
}

TEST(FormKeys, OtherScreensKeepQuitAndHelp)
{
    auto app = app_with(R"({"type":"object","properties":{}})");
    EXPECT_TRUE(handle_key(app, Key::character(U'?')));
    EXPECT_TRUE(app.show_help);
    EXPECT_TRUE(handle_key(app, Key::character(U'q'))); // closes the overlay
    EXPECT_FALSE(app.show_help);
    EXPECT_FALSE(handle_key(app, Key::character(U'q')));
    app.screen = Screen::Output;
    app.output_scroll = 3;
    handle_key(app, Key::of(Key::Code::PageUp));
    EXPECT_EQ(app.output_scroll, 0);
    // Ten steps down from 65530 would pass 65535, so the scroll must stop at that limit rather
    // than wrap round to a small value.
    app.output_scroll = 65530;
    for (int i = 0; i < 10; ++i)
        handle_key(app, Key::of(Key::Code::Down));
    EXPECT_EQ(app.output_scroll, 65535);
    app.screen = Screen::Welcome;
    // Both lists are emptied together, since an entry left behind would refer to a module that is
    // gone.
    app.tool_entries.clear();
    app.modules.clear();
    handle_key(app, Key::of(Key::Code::Enter));
    EXPECT_EQ(app.status, "No tool selected");
    handle_key(app, Key::character(U'a'));
    EXPECT_EQ(app.screen, Screen::AddModule);
    handle_key(app, Key::of(Key::Code::Esc));
    // Esc leads to the toolbar, not back to the Welcome screen from which the add screen was
    // opened.
    EXPECT_EQ(app.screen, Screen::Toolbar);
}

// Text that does not convert becomes null instead of stopping the build, and validate_inputs then
// reports it as a wrong type. Numbers are not trimmed, so " 42" gives null, while "+42" gives 42.
// "inf" gives null too. An empty text falls back to the default, and a field with neither text nor
// default is left out. String defaults are converted like typed text: "7" gives 7 for an integer
// and 7.0 for a number.
TEST(FormInputs, TextsConvertByKind)
{
    auto schema = *form_schema::parse_form_schema(J(R"({"type":"object","properties":{
        "i":{"type":"integer"},"n":{"type":"number"},"b":{"type":"boolean"},"s":{"type":"string"},
        "di":{"type":"integer","default":"7"},"dn":{"type":"number","default":"7"},"d7":{"type":"integer","default":7}}})"));
    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
        const char* inputs;
    } cases[] = {
        { {}, R"({"d7":7,"di":7,"dn":7.0})" },
        { { { "i", "42" } }, R"({"d7":7,"di":7,"dn":7.0,"i":42})" },
        { { { "i", "+42" } }, R"({"d7":7,"di":7,"dn":7.0,"i":42})" },
        { { { "i", "4.2" } }, R"({"d7":7,"di":7,"dn":7.0,"i":null})" },
        { { { "i", " 42" } }, R"({"d7":7,"di":7,"dn":7.0,"i":null})" },
        { { { "i", "-" } }, R"({"d7":7,"di":7,"dn":7.0,"i":null})" },
        { { { "n", "3" } }, R"({"d7":7,"di":7,"dn":7.0,"n":3.0})" },
        { { { "n", "1e3" } }, R"({"d7":7,"di":7,"dn":7.0,"n":1000.0})" },
        { { { "n", "inf" } }, R"({"d7":7,"di":7,"dn":7.0,"n":null})" },
        { { { "b", "on" } }, R"({"b":true,"d7":7,"di":7,"dn":7.0})" },
        { { { "b", "True" } }, R"({"b":false,"d7":7,"di":7,"dn":7.0})" },
        { { { "s", " " }, { "di", "" } }, R"({"d7":7,"di":7,"dn":7.0,"s":" "})" },
    };
    // Comparing the dumped text, not the values, keeps 7 and 7.0 apart.
    for (const auto& c : cases)
        EXPECT_EQ(dump_compact(build_inputs(schema, c.values)), c.inputs);
}

TEST(Frame, SmallTerminalDrawsANotice)
{
    setlocale(LC_ALL, "C.UTF-8");
    auto app = app_with(R"({"type":"object","properties":{}})");
    Canvas small(30, 5);
    draw(small, app);
    // The row is 30 columns wide, so only the first 26 characters of the notice are compared.
    EXPECT_EQ(small.row_text(0).substr(0, 26), "Terminal too small: need 4");
    Canvas big(80, 24);
    draw(big, app);
    EXPECT_TRUE(big.row_text(0).starts_with("Quorvane · TUI  v1.2.0-di57.44 ")) << big.row_text(0);
}

TEST(Frame, HelpOverlayBorderIsCyanAndOtherBordersPlain)
{
    setlocale(LC_ALL, "C.UTF-8");
    auto app = app_with(R"({"type":"object","properties":{}})");
    app.show_help = true;
    Canvas c(80, 24);
    draw(c, app);
    // The overlay's top-left corner sits just left of its title.
    int x0 = -1, y0 = -1;
    for (int y = 0; y < c.height() && y0 < 0; ++y)
        if (auto at = c.row_text(y).find("┌ Quorvane TUI — Keys "); at != std::string::npos) {
            y0 = y;
            // find gives a byte offset, but border glyphs take several bytes for one column.
            // Measuring the width of the text before the match gives the column that c.at needs.
            x0 = text_width(c.row_text(y).substr(0, at));
        }
    ASSERT_GE(y0, 0) << c.text();
    int x1 = x0, y1 = y0;
    // Follows the top edge, then the left edge, to the next corner. The size checks keep c.at
    // inside the canvas if a corner is absent, and the ASSERTs below then fail.
    while (x1 + 1 < c.width() && c.at(x1, y0).glyph != "┐")
        ++x1;
    while (y1 + 1 < c.height() && c.at(x0, y1).glyph != "└")
        ++y1;
    ASSERT_EQ(c.at(x1, y0).glyph, "┐");
    ASSERT_EQ(c.at(x0, y1).glyph, "└");
    EXPECT_EQ(c.at(x1, y1).glyph, "┘");
    auto cyan = [&](int x, int y) { return c.at(x, y).style.fg == colour::CYAN; };
    for (int y = y0; y <= y1; ++y) {
        EXPECT_TRUE(cyan(x0, y) && cyan(x1, y)) << "row " << y;
    }
    for (int x = x0; x <= x1; ++x) {
        EXPECT_TRUE(cyan(x, y0) && cyan(x, y1)) << "column " << x;
    }
    // The header's border underneath stays plain.
    EXPECT_EQ(c.at(0, 2).glyph, "─");
    // Compares the whole style with the default one, so a stray attribute would fail as well as a
    // stray colour.
    EXPECT_EQ(c.at(0, 2).style, Style {});
}
