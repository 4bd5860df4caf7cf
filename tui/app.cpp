/*
 * Turns key presses into changes of the one App value that every function here takes. load_modules
 * fills the list of tools, the toolbar keys move the selection through it, and Enter parses the
 * chosen tool's schema into a form. While a form is open, app.input and app.cursor hold only the
 * focused field's text; commit_current_field has to copy it into form.values before the focus
 * moves or the form is submitted. submit_form then turns the texts into typed JSON, validates
 * them, runs the tool and switches to the output screen. Failures end up as text in app.status or
 * app.output.
 */
#include "app.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "cloud.h"
#include "core/text.h"

namespace qv::tui {

using form_schema::FormField;
using form_schema::FormSchema;

size_t char_count(std::string_view s)
{
    return text::scalar_count(s);
}

// Turns a cursor position into an index for std::string: in "éa", character 1 starts at byte 2.
size_t byte_offset(std::string_view s, size_t chars) { return text::first_chars(s, chars).size(); }

// The lead byte carries the top bits and each following byte six more: U+20AC becomes E2 82 AC.
// The value is not checked for being a valid scalar.
std::string encode_utf8(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

// Both indexes are checked at each call, so a selection that no longer fits the modules gives
// nullopt instead of an out-of-range read.
std::optional<SelectedTool> App::selected_tool() const
{
    auto [mi, ti] = selected;
    if (mi >= modules.size())
        return std::nullopt;
    auto tools = module_tools(modules[mi]);
    if (ti >= tools.size())
        return std::nullopt;
    return SelectedTool { modules[mi].name, std::move(tools[ti]) };
}

void load_modules(App& app)
{
    auto res = cloud::installed_modules(app.cloud);
    if (!res) {
        // Returns before modules and tool_entries are touched, so a failed load keeps whatever
        // they held.
        app.status = fmt::format("Could not load installed modules: {}", res.error().message);
        app.screen = Screen::Welcome;
        return;
    }
    app.modules = std::move(res->modules);
    app.tool_entries.clear();
    // Flattens the modules into (module, tool) index pairs, which lets the selection step across
    // module borders. Tool counts of 2, 0 and 1 give (0,0), (0,1), (2,0); a module without tools
    // adds no entry.
    for (size_t m = 0; m < app.modules.size(); ++m) {
        auto n = module_tools(app.modules[m]).size();
        for (size_t t = 0; t < n; ++t)
            app.tool_entries.emplace_back(m, t);
    }
    if (app.tool_entries.empty()) {
        app.status = "No installed modules.";
        app.screen = Screen::Welcome;
        return;
    }
    app.selected = app.tool_entries.front();
    app.status = fmt::format("{} modules loaded · press Enter to run", app.modules.size());
}

bool handle_key(App& app, const Key& key)
{
    // Tested before the help and the form, so Ctrl+C quits from everywhere.
    if (key.is_char('c') && key.ctrl)
        return false;
    // F1 opens the help on every screen; inside a form "?" is text.
    bool help_key = key.code == Key::Code::F && key.f == 1;
    // Whatever key closes the help is used up by it: q pressed here does not quit, and F1 does not
    // open the help again.
    if (app.show_help) {
        app.show_help = false;
        return true;
    }
    if (help_key) {
        app.show_help = true;
        return true;
    }
    // In a form, q and ? must reach the field as typed text, so these shortcuts are left out
    // there.
    if (app.screen != Screen::Form && !key.ctrl) {
        if (key.is_char('?')) {
            app.show_help = true;
            return true;
        }
        if (key.is_char('q'))
            return false;
    }
    handle_screen_key(app, key);
    return true;
}

void insert_char(std::string& input, size_t& cursor, char32_t c)
{
    input.insert(byte_offset(input, cursor), encode_utf8(c));
    ++cursor;
}

std::string default_text(const Json& value)
{
    auto t = dump_compact(value);
    size_t b = 0, e = t.size();
    // The b < e test keeps the scan inside the text when it is nothing but quotes: the JSON of an
    // empty string ends as empty text. A number such as 5 has no quotes and stays as it is.
    while (b < e && t[b] == '"')
        ++b;
    while (e > b && t[e - 1] == '"')
        --e;
    return t.substr(b, e - b);
}

std::string current_field_value(const App& app)
{
    if (!app.form.schema || app.form.focus >= app.form.schema->fields.size())
        return {};
    const auto& f = app.form.schema->fields[app.form.focus];
    // A stored text wins over the default even when it is empty, so a field the user cleared still
    // shows empty when the focus returns.
    for (const auto& [name, text] : app.form.values)
        if (name == f.name)
            return text;
    if (f.default_value)
        return default_text(*f.default_value);
    return {};
}

void commit_current_field(App& app)
{
    if (!app.form.schema || app.form.focus >= app.form.schema->fields.size())
        return;
    const auto& name = app.form.schema->fields[app.form.focus].name;
    // Overwriting in place keeps one pair per field name, however often the focus passes through
    // the field.
    for (auto& [n, text] : app.form.values) {
        if (n == name) {
            text = app.input;
            return;
        }
    }
    app.form.values.emplace_back(name, app.input);
}

namespace {

void select_step(App& app, int dir)
{
    auto& e = app.tool_entries;
    if (e.empty())
        return;
    auto it = std::find(e.begin(), e.end(), app.selected);
    // With a selection that is not in the list, stepping down picks the first entry and stepping
    // up changes nothing. Otherwise the selection stops at both ends and does not wrap.
    if (it == e.end()) {
        if (dir > 0)
            app.selected = e.front();
        return;
    }
    auto pos = static_cast<size_t>(it - e.begin());
    if (dir < 0 && pos > 0)
        app.selected = e[pos - 1];
    if (dir > 0 && pos + 1 < e.size())
        app.selected = e[pos + 1];
}

void open_form(App& app)
{
    auto sel = app.selected_tool();
    if (!sel) {
        app.status = "No tool selected";
        return;
    }
    auto schema = form_schema::parse_form_schema(sel->tool.form_schema);
    if (!schema) {
        app.status = fmt::format("form_schema for {}.{} is unparseable", sel->module_name, sel->tool.name);
        return;
    }
    // A fresh state drops the texts of the form opened before and puts the focus on field 0, whose
    // default is loaded into the editor next.
    app.form = FormState { {}, std::move(*schema), 0 };
    const auto& fields = app.form.schema->fields;
    app.input = (!fields.empty() && fields[0].default_value) ? default_text(*fields[0].default_value) : std::string {};
    app.cursor = char_count(app.input);
    app.status = fmt::format("Filling: {}.{}", sel->module_name, sel->tool.name);
    app.screen = Screen::Form;
}

void handle_toolbar_key(App& app, const Key& key)
{
    using C = Key::Code;
    if (key.code == C::Enter)
        open_form(app);
    else if (key.code == C::Up || key.is_char('k'))
        select_step(app, -1);
    else if (key.code == C::Down || key.is_char('j'))
        select_step(app, +1);
    else if (key.is_char('a')) {
        app.status = "Marketplace browser lands in v0.2.0 (Week 5)";
        app.screen = Screen::AddModule;
    }
}

// Needs a schema with at least one field, since n is a divisor; handle_form_key returns earlier
// when there is none. The commit comes first because it stores the text under the field that still
// has the focus. With three fields, forward from 2 goes to 0 and back from 0 goes to 2.
void move_focus(App& app, int dir)
{
    auto n = app.form.schema->fields.size();
    commit_current_field(app);
    app.form.focus = dir > 0 ? (app.form.focus + 1) % n : (app.form.focus == 0 ? n - 1 : app.form.focus - 1);
    app.input = current_field_value(app);
    app.cursor = char_count(app.input);
}

void handle_form_key(App& app, const Key& key)
{
    using C = Key::Code;
    if (!app.form.schema)
        return;
    auto n = app.form.schema->fields.size();
    if (key.code == C::Esc) {
        app.screen = Screen::Toolbar;
        app.status = "Cancelled";
        return;
    }
    if (n == 0) {
        if (key.code == C::Enter)
            submit_form(app);
        return;
    }
    switch (key.code) {
    case C::Backspace:
        if (app.cursor > 0) {
            // The two offsets enclose one whole character, so a multi-byte one is removed
            // completely and the text stays valid UTF-8.
            auto b = byte_offset(app.input, app.cursor - 1);
            auto e = byte_offset(app.input, app.cursor);
            app.input.erase(b, e - b);
            --app.cursor;
        }
        break;
    case C::Left:
        if (app.cursor > 0)
            --app.cursor;
        break;
    case C::Right:
        if (app.cursor < char_count(app.input))
            ++app.cursor;
        break;
    case C::Tab: move_focus(app, +1); break;
    case C::BackTab: move_focus(app, -1); break;
    case C::Char:
        if (app.form.focus < n && app.form.schema->fields[app.form.focus].is_boolean()) {
            if (key.ch == U' ') {
                // Any text other than "true", empty included, turns into "true". The cursor is
                // then clamped because the length changes: after "false" at 5 it moves to 4.
                app.input = app.input == "true" ? "false" : "true";
                app.cursor = std::min(app.cursor, char_count(app.input));
            }
        } else {
            insert_char(app.input, app.cursor, key.ch);
        }
        break;
    case C::Enter:
        // submit_form reads form.values and not app.input, so without this commit the last edit
        // would be lost.
        commit_current_field(app);
        submit_form(app);
        break;
    default: break;
    }
}

void handle_output_key(App& app, const Key& key)
{
    using C = Key::Code;
    // The sum is made in int and clamped before the cast, so scrolling up 10 from 3 gives 0
    // instead of wrapping round to a huge offset.
    auto add = [&](int d) { app.output_scroll = static_cast<uint16_t>(std::clamp(int(app.output_scroll) + d, 0, 65535)); };
    if (key.code == C::Up || key.is_char('k'))
        add(-1);
    else if (key.code == C::Down || key.is_char('j'))
        add(1);
    else if (key.code == C::PageUp)
        add(-10);
    else if (key.code == C::PageDown)
        add(10);
    else if (key.code == C::Enter || key.code == C::Esc) {
        app.screen = Screen::Toolbar;
        app.status = "Back to toolbar";
    }
}

// Signed 64-bit decimal: optional sign, one or more ASCII digits, nothing else.
std::optional<int64_t> read_integer(std::string_view t)
{
    std::string_view digits = t;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-'))
        digits.remove_prefix(1);
    // Also proves t is not empty, which the t[0] below relies on. A second sign, as in "+-5",
    // fails here.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // from_chars takes '-' but not '+'.
    std::string_view num = (t[0] == '+') ? t.substr(1) : t;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
    // Values beyond 64 bits, such as 9223372036854775808, are refused and not cut down to the
    // limit.
    if (ec != std::errc() || p != num.data() + num.size())
        return std::nullopt;
    return v;
}

std::optional<double> read_float(std::string_view t)
{
    std::string_view body = t;
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty())
        return std::nullopt;
    auto lower = text::ascii_lower(body);
    if (lower == "inf" || lower == "infinity" || lower == "nan")
        return std::nullopt; // never finite
    // from_chars would accept a minus itself, so "--5" would otherwise be read as 5 after the
    // first sign was taken off.
    if (body[0] == '+' || body[0] == '-')
        return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (p != body.data() + body.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow is infinite; underflow reads as zero.
        auto s = std::string(body);
        // from_chars leaves v unchanged when out of range, so strtod tells the two cases apart:
        // 1e999 gives infinity and is refused below, while 1e-999 gives 0 and is kept.
        v = std::strtod(s.c_str(), nullptr);
    }
    if (!std::isfinite(v))
        return std::nullopt;
    return neg ? -v : v;
}

// A number that cannot be read becomes null, which stays in the inputs for validate_inputs to
// judge. Booleans match four exact lowercase texts; everything else is false.
Json convert(const FormField& f, const std::string& t)
{
    if (auto* n = std::get_if<form_schema::Number>(&f.kind)) {
        if (n->integer) {
            auto v = read_integer(t);
            return v ? Json(*v) : Json(nullptr);
        }
        auto v = read_float(t);
        return v ? Json(*v) : Json(nullptr);
    }
    if (f.is_boolean())
        return t == "1" || t == "on" || t == "yes" || t == "true";
    return t;
}

} // namespace

Json build_inputs(const FormSchema& schema, const std::vector<std::pair<std::string, std::string>>& values)
{
    Json inputs = Json::object();
    for (const auto& f : schema.fields) {
        const std::string* typed = nullptr;
        // An empty text counts as not typed, so the field falls back to its default, and a field
        // without one is left out of the object altogether.
        for (const auto& [name, text] : values)
            if (name == f.name && !text.empty())
                typed = &text;
        Json value;
        if (typed)
            value = *typed;
        else if (f.default_value)
            value = *f.default_value;
        else
            continue;
        // String defaults are converted like typed text, so "5" for an integer field becomes 5.
        // Defaults of other JSON types pass through unchanged.
        if (value.is_string())
            value = convert(f, value.get<std::string>());
        inputs[f.name] = std::move(value);
    }
    return inputs;
}

void submit_form(App& app)
{
    if (!app.form.schema)
        return;
    auto schema = *app.form.schema;
    auto inputs = build_inputs(schema, app.form.values);
    // On failure the screen and form.values stay as they are, so the user can correct the entry
    // and submit again.
    if (auto ok = form_schema::validate_inputs(schema, inputs); !ok) {
        app.status = fmt::format("Validation: {}", ok.error().message);
        return;
    }
    auto sel = app.selected_tool();
    if (!sel) {
        app.status = "Tool lost (select again)";
        return;
    }
    // The index is in range because selected_tool has just checked the same pair.
    const auto& module = app.modules[app.selected.first];
    app.status = fmt::format("Running {}.{}…", sel->module_name, sel->tool.name);
    auto started = std::chrono::steady_clock::now();
    auto res = cloud::run_tool(app.cloud, module.module_id, sel->tool.name, inputs);
    app.output_scroll = 0;
    app.screen = Screen::Output;
    if (!res) {
        app.output = fmt::format("Error: {}", res.error().message);
        // A failed run has no result to take a duration from, so the time is measured here; a
        // successful one shows the duration the result reports.
        app.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        app.status = fmt::format("{}.{} failed", sel->module_name, sel->tool.name);
        return;
    }
    app.output = clean_outputs(res->outputs);
    app.duration_ms = res->duration_ms;
    app.status = fmt::format("{} ran in {} ms (id {})", res->tool, res->duration_ms, res->run_id);
}

void handle_screen_key(App& app, const Key& key)
{
    switch (app.screen) {
    case Screen::Toolbar:
    // Welcome shares the toolbar's keys; with no tool to select, Enter there only sets a status.
    case Screen::Welcome: handle_toolbar_key(app, key); break;
    case Screen::Form: handle_form_key(app, key); break;
    case Screen::Output: handle_output_key(app, key); break;
    case Screen::AddModule:
        if (key.code == Key::Code::Esc) {
            app.screen = Screen::Toolbar;
            app.status = "Back to toolbar";
        }
        break;
    }
}

} // namespace qv::tui
