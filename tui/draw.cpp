/*
 * Lays out and paints one frame from the App, which it only reads. draw cuts the canvas into
 * header, body and footer, and draw_body picks the painter for the current screen. The painters
 * share a pattern: block draws a frame and hands back the area inside it, the content is built as
 * a vector of Line, and lines_at paints the rows that fit. Text that may be too wide goes through
 * wrap_line first. Later painting overwrites earlier cells, so the order of calls decides what
 * stays visible.
 */
#include "draw.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"

namespace qv::tui {

namespace {

using namespace colour;
// The initialisers follow the order of Style's members: fg, bg, bold. What is left out stays at
// the terminal default, so none of these sets a background.
constexpr Style PLAIN {};
constexpr Style CYAN_S { CYAN };
constexpr Style CYAN_BOLD { CYAN, DEFAULT, true };
constexpr Style GREY { DARK_GREY };
constexpr Style WHITE_S { WHITE };
constexpr Style YELLOW_S { YELLOW };
constexpr Style YELLOW_BOLD { YELLOW, DEFAULT, true };
constexpr Style GREEN_S { GREEN };
constexpr Style RED_S { RED };

// Bit flags, so a caller can combine edges; ALL is 1 + 2 + 4 + 8.
enum Borders : unsigned { TOP = 1, BOTTOM = 2, LEFT = 4, RIGHT = 8, ALL = 15 };

// Draws the borders and the title; returns the inner area.
Rect block(Canvas& c, Rect r, unsigned borders, const Line& title = {}, Style border = PLAIN)
{
    // Without this an empty rectangle would have x1 left of x0, and the corners and title below
    // would still be painted. The zero size returned makes lines_at draw nothing.
    if (r.w <= 0 || r.h <= 0)
        return { r.x, r.y, 0, 0 };
    int x0 = r.x, x1 = r.x + r.w - 1, y0 = r.y, y1 = r.y + r.h - 1;
    if (borders & TOP)
        for (int x = x0; x <= x1; ++x)
            c.put(x, y0, "─", border, x1 + 1);
    if (borders & BOTTOM)
        for (int x = x0; x <= x1; ++x)
            c.put(x, y1, "─", border, x1 + 1);
    if (borders & LEFT)
        for (int y = y0; y <= y1; ++y)
            c.put(x0, y, "│", border, x1 + 1);
    if (borders & RIGHT)
        for (int y = y0; y <= y1; ++y)
            c.put(x1, y, "│", border, x1 + 1);
    // Corners go on after the edges because they replace the line characters already put there.
    // Each needs both of its edges, so a block with only TOP is a plain rule across the full
    // width.
    if ((borders & TOP) && (borders & LEFT))
        c.put(x0, y0, "┌", border, x1 + 1);
    if ((borders & TOP) && (borders & RIGHT))
        c.put(x1, y0, "┐", border, x1 + 1);
    if ((borders & BOTTOM) && (borders & LEFT))
        c.put(x0, y1, "└", border, x1 + 1);
    if ((borders & BOTTOM) && (borders & RIGHT))
        c.put(x1, y1, "┘", border, x1 + 1);
    // The title overwrites part of the top edge, starting after the left corner if there is one.
    // With a right border the limit is x1, so a long title stops short of the corner; without one
    // it may use the last column as well.
    if ((borders & TOP) && !title.empty())
        c.put_line(x0 + ((borders & LEFT) ? 1 : 0), y0, title, x1 + ((borders & RIGHT) ? 0 : 1));
    // Each drawn border takes one column or row from the inside. A 10×3 rectangle at (0, 0) with
    // ALL leaves 8×1 at (1, 1).
    Rect in = r;
    if (borders & LEFT) {
        in.x += 1;
        in.w -= 1;
    }
    if (borders & RIGHT)
        in.w -= 1;
    if (borders & TOP) {
        in.y += 1;
        in.h -= 1;
    }
    if (borders & BOTTOM)
        in.h -= 1;
    // A one-column block with both side borders would come to -1 here; callers can count on sizes
    // of zero or more.
    in.w = std::max(in.w, 0);
    in.h = std::max(in.h, 0);
    return in;
}

// Paints lines[skip] on the first row of r and goes on until the rows or the lines run out. It
// clips at the right edge and does not wrap, so callers wrap beforehand where they need it.
void lines_at(Canvas& c, Rect r, const std::vector<Line>& lines, int skip = 0)
{
    for (int i = 0; i < r.h; ++i) {
        auto idx = static_cast<size_t>(i + skip);
        if (idx >= lines.size())
            break;
        c.put_line(r.x, r.y + i, lines[idx], r.x + r.w);
    }
}

// Concatenates the wrapped rows of all lines. An empty line still yields one empty row, which
// keeps the blank spacer lines of the screens.
std::vector<Line> wrapped(const std::vector<Line>& lines, int width, bool trim)
{
    std::vector<Line> out;
    for (const auto& l : lines) {
        auto w = wrap_line(l, width, trim);
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

int line_width(const Line& l)
{
    int w = 0;
    for (const auto& s : l)
        w += text_width(s.text);
    return w;
}

// Percentage split of a length into three parts, the rounding going to the middle.
std::pair<int, int> middle_of(int len, int pct_side)
{
    int side = len * pct_side / 100;
    return { side, std::max(len - 2 * side, 0) };
}

void draw_toolbar(Canvas& c, const App& app, Rect area)
{
    // 45 percent rounded to the nearest column: a width of 90 gives (4050 + 50) / 100 = 41. The
    // right pane takes the remaining 49, so no column is lost between them.
    int left_w = (area.w * 45 + 50) / 100;
    Rect left { area.x, area.y, left_w, area.h };
    Rect right { area.x + left_w, area.y, area.w - left_w, area.h };

    Rect in = block(c, left, ALL, { { " Installed tools ", CYAN_S } });
    auto it = std::find(app.tool_entries.begin(), app.tool_entries.end(), app.selected);
    bool any = it != app.tool_entries.end();
    int sel = any ? static_cast<int>(it - app.tool_entries.begin()) : -1;
    // Scrolls just far enough to put the selection on the last visible row. With 5 rows and entry
    // 7 selected, the offset is 3 and entries 3 to 7 show; a selection within the first 5 needs no
    // offset.
    int offset = (sel >= in.h && in.h > 0) ? sel - in.h + 1 : 0;
    for (int row = 0; row < in.h; ++row) {
        int i = row + offset;
        if (i >= static_cast<int>(app.tool_entries.size()))
            break;
        auto [mi, ti] = app.tool_entries[static_cast<size_t>(i)];
        auto tools = module_tools(app.modules[mi]);
        // Guards against an entry whose tool index is past the module's tool list; the row then
        // shows the module name alone.
        std::string tool_name = ti < tools.size() ? tools[ti].name : std::string {};
        bool hl = i == sel;
        Style hls { DEFAULT, DARK_GREY, true };
        // Each span stamps its whole style on the cells it covers, so in the selected row every
        // span needs the highlight background itself. The foreground colour is kept and the text
        // becomes bold.
        auto mix = [&](Style s) { return hl ? Style { s.fg, DARK_GREY, true } : s; };
        Line line;
        // The two-column marker is there only when something is selected; the other rows then get
        // two blanks so that the names line up.
        if (hl)
            line.push_back({ "▶ ", hls });
        else if (any)
            line.push_back({ "  ", PLAIN });
        line.push_back({ app.modules[mi].name + " ", mix(CYAN_BOLD) });
        line.push_back({ "· ", mix(GREY) });
        line.push_back({ tool_name, mix(WHITE_S) });
        // Comes before the text, as fill replaces the glyphs too. It carries the highlight bar on
        // past the end of the text to the edge of the pane.
        if (hl)
            c.fill({ in.x, in.y + row, in.w, 1 }, hls);
        c.put_line(in.x, in.y + row, line, in.x + in.w);
    }

    Rect pane = block(c, right, ALL, { { " Tool ", CYAN_S } });
    auto selt = app.selected_tool();
    if (!selt) {
        lines_at(c, pane, { { { "  No tool selected. Install a module in the desktop app first.", GREY } } });
        return;
    }
    std::vector<Line> lines;
    lines.push_back({ { fmt::format("{} · {}", selt->module_name, selt->tool.name), CYAN_BOLD } });
    lines.push_back({});
    lines.push_back({ { selt->tool.description, WHITE_S } });
    lines.push_back({});
    lines.push_back({ { "Fields:", YELLOW_S } });
    // The schema is parsed again on every paint of this pane. A failure becomes a line of the pane
    // and does not stop the frame.
    auto schema = form_schema::parse_form_schema(selt->tool.form_schema);
    if (!schema) {
        lines.push_back({ { "  (form_schema unparseable)", RED_S } });
    } else if (schema->fields.empty()) {
        lines.push_back({ { "  (no inputs)", GREY } });
    } else {
        for (const auto& f : schema->fields) {
            Line l;
            if (f.required)
                l.push_back({ "  * ", RED_S });
            else
                l.push_back({ "    ", GREY });
            l.push_back({ f.title, WHITE_S });
            l.push_back({ fmt::format("  ({})", form_schema::kind_name(f.kind)), GREY });
            lines.push_back(std::move(l));
        }
    }
    // Long descriptions continue on further rows; whatever does not fit in the height of the pane
    // is left out.
    lines_at(c, pane, wrapped(lines, pane.w, true));
}

void draw_form(Canvas& c, const App& app, Rect area)
{
    auto sel = app.selected_tool();
    std::string title = sel ? fmt::format(" {} · {} ", sel->module_name, sel->tool.name) : std::string(" ");
    Rect in = block(c, area, ALL, { { title, CYAN_S } });
    if (!app.form.schema)
        return;
    std::vector<Line> lines;
    const auto& fields = app.form.schema->fields;
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        bool focused = i == app.form.focus;
        std::string current;
        // The focused field's text is taken from app.input, the others' from form.values. A field
        // with no stored value keeps an empty current.
        if (focused) {
            current = app.input;
        } else {
            for (const auto& [n, t] : app.form.values)
                if (n == f.name)
                    current = t;
        }
        std::string value;
        if (f.is_boolean()) {
            // Only the exact text "true" shows as ticked, so an untouched field shows as unticked.
            value = current == "true" ? "☑" : "☐";
        } else if (auto* s = std::get_if<form_schema::Select>(&f.kind)) {
            // In focus the choices are listed, followed by the cursor mark and the current one:
            // options a and b with b chosen give "[a | b▏b]". Out of focus just the chosen text
            // remains.
            value = focused ? fmt::format("[{}▏{}]", fmt::join(s->options, " | "), current) : current;
        } else if (focused) {
            // substr needs a position in bytes, so app.cursor is converted first. With input "abc"
            // and the cut at 1 the field shows "[a▏bc]".
            auto cut = byte_offset(app.input, app.cursor);
            value = fmt::format("[{}▏{}]", app.input.substr(0, cut), app.input.substr(cut));
        } else if (!current.empty()) {
            value = fmt::format("[{}]", current);
        } else if (f.default_value) {
            // The schema's default appears only while the field is out of focus and has no text,
            // written as compact JSON, so a string default keeps its quotes.
            value = fmt::format("[{}]", dump_compact(*f.default_value));
        } else {
            value = "[—]";
        }
        std::string title_cell = f.title;
        int tw = text_width(title_cell);
        // Pads by display columns, not bytes, so that values line up under titles with wide
        // characters as well. A title of 10 columns gets 14 blanks; one of 24 or more is kept
        // whole and pushes its value to the right.
        if (tw < 24)
            title_cell.append(static_cast<size_t>(24 - tw), ' ');
        Line l;
        l.push_back({ fmt::format("{}{} ", focused ? "▶ " : "  ", f.required ? "*" : " "), focused ? CYAN_S : GREY });
        l.push_back({ title_cell, WHITE_S });
        l.push_back({ " " + value + "  ", focused ? YELLOW_S : GREEN_S });
        l.push_back({ fmt::format("({})", form_schema::kind_name(f.kind)), GREY });
        lines.push_back(std::move(l));
    }
    lines_at(c, in, lines);
}

void draw_output(Canvas& c, const App& app, Rect area)
{
    // Taking at most area.h rows keeps the height of the rest from going negative in a low body.
    Rect top { area.x, area.y, area.w, std::min(3, area.h) };
    Rect rest { area.x, area.y + top.h, area.w, area.h - top.h };
    Rect tin = block(c, top, ALL);
    lines_at(c, tin,
        { { { " Ran in ", GREY }, { fmt::format("{} ms", app.duration_ms), CYAN_S },
            { "  │  ↑↓ to scroll, Enter to return", GREY } } });
    Rect in = block(c, rest, ALL, { { " Output ", PLAIN } });
    std::vector<Line> lines;
    std::string_view out = app.output;
    size_t start = 0;
    while (true) {
        auto nl = out.find('\n', start);
        // When no newline is left, nl is npos and substr takes the remainder. The last piece is
        // added even if empty, so "a\n" gives two lines and an empty output gives one.
        lines.push_back({ { std::string(out.substr(start, nl == std::string_view::npos ? nl : nl - start)), PLAIN } });
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    // The scroll position counts rows after wrapping, not lines of the output, so the same value
    // points elsewhere once the width changes. Leading blanks are kept, which preserves the
    // output's indentation.
    lines_at(c, in, wrapped(lines, in.w, false), app.output_scroll);
}

void draw_add_module(Canvas& c, Rect area)
{
    Rect in = block(c, area, ALL, { { " Add module ", CYAN_S } });
    lines_at(c, in,
        { {}, { { "  Marketplace browser lands in v0.2.0 (Week 5).", YELLOW_S } }, {},
            { { "  Until then, install modules via the desktop app:", WHITE_S } },
            { { "    Dashboard → Marketplace → Install.", CYAN_S } } });
}

void draw_welcome(Canvas& c, const App& app, Rect area)
{
    Rect in = block(c, area, ALL, { { " Welcome ", PLAIN } });
    std::vector<Line> lines = {
        {},
        { { "🧭  quorvane-terminal", CYAN_BOLD } },
        {},
        { { "Welcome! You don't have any modules installed yet.", WHITE_S } },
        {},
        { { "Get started:", YELLOW_S } },
        { { "  1. Log in to the desktop app or run `qvane login`.", WHITE_S } },
        { { "  2. Install a module:  qvane marketplace install firecrawl", WHITE_S } },
        { { "  3. Re-run `qv-terminal` to see your tools here.", WHITE_S } },
        {},
        { { "Or browse the marketplace interactively with the `qvane marketplace list` command.", GREY } },
        {},
        { { fmt::format("Press q to quit, ? for help.  ({})", app.status), GREY } },
    };
    for (int i = 0; i < in.h && i < static_cast<int>(lines.size()); ++i) {
        int w = line_width(lines[static_cast<size_t>(i)]);
        // Each line is centred on its own: 30 columns in an area of 38 start 4 columns in. A line
        // wider than the area starts at its left edge and is clipped on the right.
        int x = in.x + std::max((in.w - w) / 2, 0);
        c.put_line(x, in.y + i, lines[static_cast<size_t>(i)], in.x + in.w);
    }
}

std::string_view hint(Screen s)
{
    switch (s) {
    case Screen::Toolbar: return "↑↓ navigate · Enter open · a add (Week 5) · ? help · q quit";
    case Screen::Form: return "Tab next · Shift+Tab prev · Enter submit · Esc cancel · F1 help · Ctrl+C quit";
    case Screen::Output: return "↑↓ scroll · Enter back · q quit";
    case Screen::AddModule: return "Esc back";
    case Screen::Welcome: return "q quit · ? help";
    }
    // The switch has no default label, so compilers that warn about unhandled enumerators can
    // point at a new Screen without a hint. Until it gets one, it falls through to this empty
    // text.
    return {};
}

void draw_help(Canvas& c)
{
    // The box is placed on the whole canvas, not on the body. At 24 rows the side share is 24 * 15
    // / 100 = 3, so it starts at row 3 and is 18 rows high.
    auto [top, h] = middle_of(c.height(), 15);
    auto [left, w] = middle_of(c.width(), 15);
    Rect r { left, top, w, h };
    // Blanks out the screen beneath, which would otherwise show between and beside the help lines.
    c.fill(r, PLAIN);
    Rect in = block(c, r, ALL, { { " Quorvane TUI — Keys ", CYAN_BOLD } }, CYAN_S);
    std::vector<Line> lines = {
        {},
        { { "  Welcome to Quorvane TUI. This is the", WHITE_S } },
        { { "  terminal sibling of the desktop app — same modules,", WHITE_S } },
        { { "  same VORA backend, just keyboard-driven.", WHITE_S } },
        {},
        { { "  Global keys:", YELLOW_BOLD } },
        { { "    q              quit (in a form it is typed as text)", PLAIN } },
        { { "    ?              toggle this help (F1 in a form)", PLAIN } },
        { { "    Ctrl+C         quit from any screen", PLAIN } },
        {},
        { { "  Toolbar:", YELLOW_BOLD } },
        { { "    ↑/↓ or j/k     select tool", PLAIN } },
        { { "    Enter          open the form", PLAIN } },
        { { "    a              add module (v0.2.0)", PLAIN } },
        {},
        { { "  Form:", YELLOW_BOLD } },
        { { "    Tab / Shift+Tab  next/prev field", PLAIN } },
        { { "    ← / →           move cursor", PLAIN } },
        { { "    Backspace       delete char before cursor", PLAIN } },
        { { "    Enter           submit", PLAIN } },
        { { "    Esc             cancel", PLAIN } },
        {},
        { { "  Result:", YELLOW_BOLD } },
        { { "    ↑/↓             scroll", PLAIN } },
        { { "    Enter           return to toolbar", PLAIN } },
    };
    lines_at(c, in, wrapped(lines, in.w, false));
}

} // namespace

// Flattens the spans into single characters so that a break can fall anywhere, even inside a span,
// then fills rows greedily and rebuilds spans from each slice. With trim, leading blanks of the
// line go; without it the first row keeps them. Continuation rows lose theirs in both cases.
std::vector<Line> wrap_line(const Line& line, int width, bool trim)
{
    struct G {
        std::string glyph;
        Style style;
        int w;
        bool space;
    };
    std::vector<G> gs;
    for (const auto& span : line) {
        for (size_t i = 0; i < span.text.size();) {
            char32_t cp;
            size_t n = text::decode_utf8(span.text, i, cp);
            if (!n) {
                cp = 0xFFFD;
                n = 1;
            }
            // An undecodable byte is kept as it is and only measured as U+FFFD; Canvas::put makes
            // the replacement when it is painted.
            gs.push_back({ span.text.substr(i, n), span.style, char_width(cp), cp == U' ' });
            i += n;
        }
    }
    // Joins neighbours of equal style into one span, so a row does not end up with one span per
    // character.
    auto to_line = [](const std::vector<G>& part, size_t b, size_t e) {
        Line l;
        for (size_t i = b; i < e; ++i) {
            if (!l.empty() && l.back().style == part[i].style)
                l.back().text += part[i].glyph;
            else
                l.push_back({ part[i].glyph, part[i].style });
        }
        return l;
    };
    std::vector<Line> out;
    size_t pos = 0;
    bool first = true;
    // With no columns to fill there are no rows at all, not even the empty one that an empty line
    // otherwise gives.
    if (width <= 0)
        return out;
    while (true) {
        if ((trim || !first))
            while (pos < gs.size() && gs[pos].space)
                ++pos;
        // No characters are left. If no row was made yet, the line was empty or all trimmed blanks
        // and still counts as one empty row; otherwise only trailing blanks were skipped.
        if (pos >= gs.size()) {
            if (first)
                out.push_back({});
            break;
        }
        first = false;
        int w = 0;
        size_t end = pos, last_space = std::string::npos;
        while (end < gs.size() && w + gs[end].w <= width) {
            if (gs[end].space)
                last_space = end;
            w += gs[end].w;
            ++end;
        }
        // The row ended inside a word, so go back to the last blank: "ab cde" at width 5 takes "ab
        // cd", then retreats to "ab" and leaves "cde" for the next row. If the next character is
        // itself a blank, the word is complete and the row stays full. Requiring last_space > pos
        // keeps the row from becoming empty; a word with no such blank is cut.
        if (end < gs.size() && !gs[end].space && last_space != std::string::npos && last_space > pos)
            end = last_space;
        // A character wider than the whole row, such as a two-column one at width 1, is taken
        // anyway. Otherwise pos would never move and the loop would not end.
        if (end == pos)
            end = pos + 1;
        out.push_back(to_line(gs, pos, end));
        pos = end;
        if (pos >= gs.size())
            break;
    }
    return out;
}

void draw_body(Canvas& c, const App& app, Rect area)
{
    switch (app.screen) {
    case Screen::Toolbar: draw_toolbar(c, app, area); break;
    case Screen::Form: draw_form(c, app, area); break;
    case Screen::Output: draw_output(c, app, area); break;
    case Screen::AddModule: draw_add_module(c, area); break;
    case Screen::Welcome: draw_welcome(c, app, area); break;
    }
}

void draw(Canvas& c, const App& app)
{
    // Returning here lets the layout below count on at least 10 rows: 3 for the header, 3 for the
    // footer and 4 or more for the body.
    if (c.width() < MIN_WIDTH || c.height() < MIN_HEIGHT) {
        c.put(0, 0, fmt::format("Terminal too small: need {}×{}", MIN_WIDTH, MIN_HEIGHT), YELLOW_S, c.width());
        c.put(0, 1, "Enlarge it, or press Ctrl+C to quit.", PLAIN, c.width());
        return;
    }
    Rect header { 0, 0, c.width(), 3 };
    Rect footer { 0, c.height() - 3, c.width(), 3 };
    Rect body { 0, 3, c.width(), c.height() - 6 };

    // Only the bottom edge is drawn, so two of the three header rows hold text: the name and
    // version, then the e-mail.
    Rect hin = block(c, header, BOTTOM);
    c.put_line(hin.x, hin.y,
        { { "Quorvane ", CYAN_BOLD }, { "· TUI", WHITE_S }, { fmt::format("  v{} ", VERSION), GREY } }, hin.x + hin.w);
    c.put(hin.x, hin.y + 1, fmt::format("  {} ", app.email), GREY, hin.x + hin.w);

    draw_body(c, app, body);

    Rect fin = block(c, footer, TOP);
    c.put_line(fin.x, fin.y, { { fmt::format(" {} ", app.status), YELLOW_S }, { " │ ", GREY }, { std::string(hint(app.screen)), GREY } },
        fin.x + fin.w);

    // Has to come last, since the help box paints over the frame beneath it.
    if (app.show_help)
        draw_help(c);
}

} // namespace qv::tui
