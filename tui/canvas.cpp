/*
 * Measures UTF-8 text in terminal columns and paints it into a row-major grid, where row y begins
 * at cell y * m_w. put does the clipping and the bookkeeping for wide characters; put_line chains
 * it, feeding each returned column into the next span. Painting and text_width both rely on
 * char_width and count an undecodable byte as U+FFFD, so layout computed from one matches the
 * other.
 */
#include "canvas.h"

#include <cwchar>

#include "core/text.h"

namespace qv::tui {

int char_width(char32_t c)
{
    if (c < 0x20 || c == 0x7F)
        return 0;
    int w = ::wcwidth(static_cast<wchar_t>(c));
    // wcwidth gives -1 for what the current locale calls unprintable; such a character still takes
    // one column.
    if (w < 0)
        return 1;
    return w;
}

int text_width(std::string_view s)
{
    int w = 0;
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t n = text::decode_utf8(s, i, cp);
        if (!n) {
            cp = 0xFFFD;
            n = 1;
        }
        w += char_width(cp);
        i += n;
    }
    return w;
}

Canvas::Canvas(int width, int height)
    : m_w(width < 0 ? 0 : width)
    , m_h(height < 0 ? 0 : height)
    , m_cells(static_cast<size_t>(m_w * m_h))
{
}

int Canvas::put(int x, int y, std::string_view s, Style style, int max_x)
{
    if (y < 0 || y >= m_h)
        return x;
    if (max_x > m_w)
        max_x = m_w;
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t n = text::decode_utf8(s, i, cp);
        std::string glyph;
        if (!n) {
            cp = 0xFFFD;
            glyph = "\xEF\xBF\xBD";
            n = 1;
        } else {
            glyph = std::string(s.substr(i, n));
        }
        i += n;
        int w = char_width(cp);
        if (w == 0)
            continue;
        if (x + w > max_x)
            break;
        // Left of column 0 nothing is stored but x still advances, so narrow text put at -2 shows
        // from its third character.
        if (x >= 0) {
            auto& c = m_cells[static_cast<size_t>(y * m_w + x)];
            c.glyph = glyph;
            c.style = style;
            if (w == 2) {
                // The right half is emptied so that row_text yields the character once. The clip
                // test above keeps x + 1 inside the row.
                auto& c2 = m_cells[static_cast<size_t>(y * m_w + x + 1)];
                c2.glyph.clear();
                c2.style = style;
            }
        }
        x += w;
    }
    return x;
}

int Canvas::put_line(int x, int y, const Line& line, int max_x)
{
    for (const auto& span : line)
        x = put(x, y, span.text, span.style, max_x);
    return x;
}

void Canvas::fill(Rect r, Style style)
{
    for (int y = r.y; y < r.y + r.h && y < m_h; ++y)
        for (int x = r.x; x < r.x + r.w && x < m_w; ++x)
            if (x >= 0 && y >= 0)
                m_cells[static_cast<size_t>(y * m_w + x)] = Cell { " ", style };
}

std::string Canvas::row_text(int y) const
{
    std::string out;
    for (int x = 0; x < m_w; ++x)
        out += at(x, y).glyph;
    return out;
}

std::string Canvas::text() const
{
    std::string out;
    for (int y = 0; y < m_h; ++y)
        out += row_text(y) + "\n";
    return out;
}

} // namespace qv::tui
