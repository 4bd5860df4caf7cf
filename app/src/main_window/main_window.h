#pragma once
// The one main window, and the record of the address under which the shell served the
// application's own main page (the overlay commands navigate back to it).

#include <string>
#include <string_view>

#include "core/error.h"
#include "dispatch/feature.h"
#include "shell/shell.h"

namespace qv {
struct AppState;
}

namespace qv::main_window {

inline constexpr std::string_view MAIN_WINDOW_TITLE = "Quorvane";
inline constexpr int MAIN_WINDOW_WIDTH = 1200;
inline constexpr int MAIN_WINDOW_HEIGHT = 820;
inline constexpr int MAIN_WINDOW_MIN_WIDTH = 800;
inline constexpr int MAIN_WINDOW_MIN_HEIGHT = 560;

// A plain, case-sensitive prefix test against the origins of the application's own pages.
bool is_dashboard_url(std::string_view url);

// Creates the window labelled "main" showing the application's page, with `init_script`
// run first in every document; returns the error text after reporting it.
Result<void> create_main_window(shell::Shell& app, AppState& state, const std::string& init_script);

// The page-load handler of the main window (every started and finished load).
void main_window_on_page_load(AppState& state, const std::string& url);

// Start-up creates the window; its failure is reported there and start-up goes on.
class MainWindowFeature final : public dispatch::Feature {
public:
    explicit MainWindowFeature(std::string init_script) : m_init_script(std::move(init_script)) { }
    std::string_view name() const override { return "main window"; }
    Result<void> start(dispatch::StartContext& ctx) override
    {
        (void)create_main_window(ctx.shell, ctx.state, m_init_script);
        return {};
    }

private:
    std::string m_init_script;
};

} // namespace qv::main_window
