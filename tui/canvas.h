#pragma once
// A grid of styled cells that a frame is painted into. The terminal layer copies it to the
// screen; tests read it back as text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::tui {

// Palette indices of the 16-colour terminal palette; -1 is the terminal's default.
namespace colour {
inline constexpr int DEFAULT = -1;
inline constexpr int RED = 1;
inline constexpr int GREEN = 2;
inline constexpr int YELLOW = 3;
inline constexpr int CYAN = 6;
inline constexpr int DARK_GREY = 8;
inline constexpr int WHITE = 15;
} // namespace colour

struct Style {
    int fg = colour::DEFAULT;
    int bg = colour::DEFAULT;
    bool bold = false;
    bool operator==(const Style&) const = default;
};

struct Cell {
    std::string glyph = " "; // empty for the second column of a wide character
    Style style;
    bool operator==(const Cell&) const = default;
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct Span {
    std::string text;
    Style style;
};
using Line = std::vector<Span>;

// Display width of one character (0 for controls, 2 for wide ones).
int char_width(char32_t c);
int text_width(std::string_view utf8);

class Canvas {
public:
    Canvas(int width, int height);
    int width() const { return m_w; }
    int height() const { return m_h; }
    Rect area() const { return { 0, 0, m_w, m_h }; }
    const Cell& at(int x, int y) const { return m_cells[static_cast<size_t>(y * m_w + x)]; }

    // Writes text from (x, y), clipped to `max_x`; returns the column after the last cell.
    int put(int x, int y, std::string_view utf8, Style style, int max_x);
    int put_line(int x, int y, const Line& line, int max_x);
    void fill(Rect r, Style style);
    // Row y as text (wide characters once).
    std::string row_text(int y) const;
    std::string text() const;

private:
    int m_w, m_h;
    std::vector<Cell> m_cells;
};

} // namespace qv::tui
