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

void present(const App& app)
{
    Canvas canvas(Terminal::width(), Terminal::height());
    draw(canvas, app);
    Terminal::present(canvas);
}

Result<void> event_loop(App& app)
{
    for (;;) {
        present(app);
        // Blocks in the toolkit's read for at most one period: no busy wait while idle.
        auto ev = Terminal::next_event(WAIT_MS);
        if (!ev || ev->kind != Event::Kind::Key)
            continue;
        if (!handle_key(app, ev->key))
            return {};
    }
}

} // namespace

void run_tui(const Session& session)
{
    if (auto ok = Terminal::setup(); !ok) {
        fmt::print(stderr, "could not init terminal: {}\n", ok.error().message);
        std::exit(2);
    }
    App app(session);
    // Something is on the screen while the list is fetched (the request may take 15 s).
    begin_load(app);
    present(app);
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
