#include "tui.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "app.h"
#include "draw.h"
#include "terminal.h"

namespace qv::tui {

namespace {

constexpr int WAIT_MS = 250;

Result<void> event_loop(App& app)
{
    for (;;) {
        Canvas canvas(Terminal::width(), Terminal::height());
        draw(canvas, app);
        Terminal::present(canvas);
        // Blocks in the toolkit's read for at most one period: no busy wait while idle.
        auto ev = Terminal::next_event(WAIT_MS);
        if (!ev || ev->kind != Event::Kind::Key)
            continue;
        if (!handle_key(app, ev->key))
            return {};
    }
}

} // namespace

void run_tui(const Session& session, qv::Clock& clock)
{
    if (auto ok = Terminal::setup(); !ok) {
        fmt::print(stderr, "could not init terminal: {}\n", ok.error().message);
        std::exit(2);
    }
    App app(session, clock);
    load_modules(app);
    auto result = event_loop(app);
    if (auto restored = Terminal::teardown(); !restored)
        fmt::print(stderr, "warning: terminal restore failed: {}\n", restored.error().message);
    if (!result) {
        fmt::print(stderr, "TUI loop error: {}\n", result.error().message);
        std::exit(1);
    }
}

} // namespace qv::tui
