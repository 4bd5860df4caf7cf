#pragma once
// The one main window moves between the dashboard (the application's own pages), the
// gateway's chat page and the dashboard's two overlays; no second window is made.

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "core/background_task.h"
#include "core/clock.h"
#include "core/error.h"

namespace qv {
struct AppState;
namespace shell {
class Shell;
}
}

namespace qv::gateway_lifecycle {

inline constexpr std::array<std::string_view, 2> OVERLAY_KEYS { "secrets", "attach" };
inline constexpr std::chrono::seconds CHAT_OPEN_LIMIT { 120 };

// Blocks until the navigation worker answers or `limit` passes (120 s in the program). The
// worker runs in `workers` and may outlive the wait; `clock` stamps the page's address and
// paces the worker's retries.
Result<std::string> didideza_open_window(shell::Shell& app, TaskGroup& workers, Clock& clock,
                                         std::chrono::milliseconds limit = CHAT_OPEN_LIMIT);

// The main window's way to the chat page, for every command that opens it; its navigation
// workers end at stop().
class ChatWindow {
public:
    explicit ChatWindow(Clock& clock) : m_clock(clock) { }
    Result<std::string> open(shell::Shell& app, std::chrono::milliseconds limit = CHAT_OPEN_LIMIT)
    {
        return didideza_open_window(app, m_workers, m_clock, limit);
    }
    // False when a worker still runs after `deadline`.
    bool stop(std::chrono::milliseconds deadline) { return m_workers.stop(deadline).empty(); }

private:
    Clock& m_clock;
    TaskGroup m_workers { "qv-didideza-open-window" };
};
Result<void> didideza_back_to_dashboard(shell::Shell& app, AppState& state);
Result<void> qv_open_overlay(shell::Shell& app, AppState& state, std::string_view overlay_key);
Result<void> qv_close_overlay(shell::Shell& app, AppState& state);

// Whether the URL is the application's own page (where an overlay opens without a stash).
bool is_dashboard_page(std::string_view url);

} // namespace qv::gateway_lifecycle
