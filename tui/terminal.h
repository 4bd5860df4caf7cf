#pragma once
// The terminal under ncurses: raw mode, the alternate screen and mouse reporting, drawing a
// Canvas (ncurses sends only the cells that changed) and reading decoded key presses.
// The set-up and tear-down write their control sequences themselves, in a fixed order, and
// the terminal is put back on every way out: normal return, error and fatal signals.

#include <optional>
#include <string_view>

#include "app.h"
#include "canvas.h"
#include "core/error.h"

namespace qv::tui {

// Written right after raw mode is on / right after the toolkit has let go.
inline constexpr std::string_view SETUP_SEQUENCES = "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
inline constexpr std::string_view TEARDOWN_SEQUENCES = "\x1b[?1049l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
inline constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";

struct Event {
    enum class Kind { Key, Resize, Mouse, Ignored };
    Kind kind = Kind::Ignored;
    Key key;
};

class Terminal {
public:
    // Raw mode, the set-up sequences, then the drawing surface; undoes what it did on failure.
    static Result<void> setup();
    // Raw mode off, the tear-down sequences, the cursor back; stops at the first failure.
    static Result<void> teardown();

    static int width();
    static int height();
    static void present(const Canvas& canvas);
    // Waits up to timeout_ms; nothing when no input came.
    static std::optional<Event> next_event(int timeout_ms);
};

} // namespace qv::tui
