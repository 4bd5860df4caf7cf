#pragma once
// The application state of the terminal program and everything that changes it: the module
// load, the key handling of every screen and the tool run. Nothing here touches the terminal.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/client.h"
#include "form_schema.h"
#include "modules.h"
#include "session.h"

namespace qv::tui {

enum class Screen { Toolbar, Form, Output, AddModule, Welcome };

struct FormState {
    std::vector<std::pair<std::string, std::string>> values;
    std::optional<form_schema::FormSchema> schema;
    size_t focus = 0;
};

// One decoded key press.
struct Key {
    enum class Code { Char, Enter, Esc, Backspace, Tab, BackTab, Up, Down, Left, Right, PageUp, PageDown, Home, End,
        Delete, Insert, F, Other };
    Code code = Code::Other;
    char32_t ch = 0; // for Char
    bool ctrl = false;
    int f = 0; // function key number for F

    static Key character(char32_t c, bool ctrl = false) { return Key { Code::Char, c, ctrl, 0 }; }
    static Key of(Code c) { return Key { c, 0, false, 0 }; }
    bool is_char(char32_t c) const { return code == Code::Char && ch == c; }
};

struct SelectedTool {
    std::string module_name;
    InstalledTool tool;
};

struct App {
    // The session's cloud: its base URL and its token.
    qv::cloud::Client cloud;
    std::string email;
    std::vector<InstalledModule> modules;
    std::vector<std::pair<size_t, size_t>> tool_entries;
    FormState form;
    std::string output;
    int64_t duration_ms = 0;
    uint16_t output_scroll = 0;
    std::string input;
    std::string status;
    std::pair<size_t, size_t> selected { 0, 0 };
    size_t cursor = 0;
    bool show_help = false;
    Screen screen = Screen::Toolbar;

    // `clock` outlives the application.
    App(const Session& s, qv::Clock& clock)
        : cloud(qv::cloud::Context {
              .base_url = [base = s.base_url] { return base; }, .token = qv::cloud::fixed_token(s.token), .clock = clock })
        , email(s.email)
    {
    }
    std::optional<SelectedTool> selected_tool() const;
};

// GET the installed modules once and set the start screen.
void load_modules(App& app);

// Global keys first, then the current screen's. Returns false when the key quits.
bool handle_key(App& app, const Key& key);

void handle_screen_key(App& app, const Key& key);

void insert_char(std::string& input, size_t& cursor, char32_t c);
std::string current_field_value(const App& app);
void commit_current_field(App& app);

// Builds the inputs from the form, checks them and runs the tool through the cloud.
void submit_form(App& app);

// The text a field default gives the editor: its JSON text without outer double quotes.
std::string default_text(const Json& value);

// The inputs object built from the form's texts and defaults (before validation).
Json build_inputs(const form_schema::FormSchema& schema, const std::vector<std::pair<std::string, std::string>>& values);

// UTF-8 helpers counting characters (scalar values).
size_t char_count(std::string_view s);
size_t byte_offset(std::string_view s, size_t chars);
std::string encode_utf8(char32_t c);

} // namespace qv::tui
