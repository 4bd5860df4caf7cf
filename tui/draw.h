#pragma once
// Paints one frame of the interface from the App: header, body of the current screen,
// footer and the help overlay.

#include "app.h"
#include "canvas.h"

namespace qv::tui {

// Below this size the frame cannot show its parts; a short notice is drawn instead.
inline constexpr int MIN_WIDTH = 40;
inline constexpr int MIN_HEIGHT = 10;

void draw(Canvas& canvas, const App& app);
void draw_body(Canvas& canvas, const App& app, Rect area);

// Breaks a line of spans to `width` columns at blanks (a longer word is cut).
std::vector<Line> wrap_line(const Line& line, int width, bool trim);

} // namespace qv::tui
