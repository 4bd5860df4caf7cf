#include "gateway_lifecycle/navigation.h"

#include <future>
#include <thread>

#include <fmt/format.h>

#include "app_state/app_state.h"
#include "core/background_task.h"
#include "core/log.h"
#include "core/url.h"
#include "gateway_lifecycle/probe.h"
#include "gateway_lifecycle/settings.h"
#include "gateway_lifecycle/socket_posix.h"
#include "main_window/main_window.h"
#include "shell_config/shell_config.h"
#include "shell/shell.h"

namespace qv::gateway_lifecycle {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view MAIN = shell_config::MAIN_WINDOW;

std::string main_label_debug() { return debug_quoted(MAIN); }

Result<void> navigate_and_raise(shell::Window& window, const std::string& url)
{
    TRY(window.navigate(url));
    (void)window.focus();
    (void)window.unminimise();
    return {};
}

// The dashboard URL as recorded, or the root page of the embedded interface.
std::string dashboard_or_fallback(shell::Shell& app, AppState& state, std::string_view who)
{
    auto stored = state.dashboard_url.get();
    if (stored && !stored->empty())
        return *stored;
    auto fallback = app.app_page_url();
    log_to_file(fmt::format("{}: AppState URL was None, using fallback {}", who, debug_quoted(fallback)));
    return fallback;
}

std::string before_fragment(const std::string& url)
{
    auto hash = url.find('#');
    return hash == std::string::npos ? url : url.substr(0, hash);
}

std::string allowed_list()
{
    std::string out = "[";
    for (size_t i = 0; i < OVERLAY_KEYS.size(); ++i) {
        if (i)
            out += ", ";
        out += debug_quoted(OVERLAY_KEYS[i]);
    }
    return out + "]";
}

void console_text(std::string_view text) { log::console_line(text); }

Result<std::string> blocking_open(shell::Shell& app, const std::string& chat_url, Clock& clock)
{
    auto s = settings();
    auto root = gateway_root_url();
    if (auto port = tcp_port_open(s.port, 500ms); !port) {
        console_text(fmt::format("[quorvane] didideza-chat: gateway NOT reachable: {}", port.error().message));
        return failf("DidiDeza gateway is not responding on port {}.                  Try logging out and back in. ({})", s.port,
                     port.error().message);
    }
    console_text(fmt::format("[quorvane] didideza-chat: gateway port {} reachable", s.port));

    std::optional<std::string> last_error;
    bool ready = false;
    for (int attempt = 1; attempt <= 6; ++attempt) {
        auto probe = check_http_ready(root, 2s);
        if (probe) {
            console_text(fmt::format("[quorvane] didideza-chat: gateway HTTP / returned {} (attempt {})", *probe, attempt));
            ready = true;
            break;
        }
        auto m = fmt::format("attempt {}: {}", attempt, probe.error().message);
        console_text(fmt::format("[quorvane] didideza-chat: gateway HTTP check failed: {}", m));
        last_error = m;
        if (attempt < 6)
            clock.sleep_for(500ms);
    }
    if (!ready)
        return failf("DidiDeza gateway is still initializing (this can happen when              your VORA login updates settings right at "
                     "startup). Please              wait 2 seconds and click DidiDeza again. ({})",
                     last_error.value_or("unknown"));

    if (auto assets = check_http_ready(root + "assets/", 800ms); assets) {
        log_to_file(fmt::format("didideza-chat: /assets/ probe HTTP {} (Lesson 479 — static root wired up)", *assets));
    } else {
        log_to_file(fmt::format("didideza-chat: /assets/ probe FAILED ({}); the didideza dist/                  bundle appears broken — "
                                "dynamic imports will 404 in the webview.                  (Lesson 479 — user needs bundled-asset reinstall.)",
                                assets.error().message));
        console_text(fmt::format("[quorvane] didideza-chat WARNING: /assets/ probe failed ({});                  chat UI will likely "
                                 "render blank. See quorvane.log for details.",
                                 assets.error().message));
    }

    auto window = app.window(MAIN);
    if (!window) {
        log_to_file(fmt::format("didideza_open_window: main window {} not found — this should never happen", main_label_debug()));
        return fail("Quorvane main window not found; cannot navigate to chat.                  Please restart Quorvane.");
    }
    if (auto parsed = url::check_absolute(chat_url); !parsed)
        return failf("invalid chat_url {}: {}", debug_quoted(chat_url), parsed.error().message);
    if (auto nav = navigate_and_raise(*window, chat_url); !nav) {
        log_to_file(fmt::format("didideza_open_window: main_window.navigate() failed: {}", nav.error().message));
        return failf("could not navigate to chat window: {}", nav.error().message);
    }
    console_text(fmt::format("[quorvane] didideza-chat: navigated main window → {}", chat_url));
    log_to_file(fmt::format("didideza_open_window: navigated main window to {} (rc13 — no second webview)", chat_url));
    return std::string("navigated");
}

} // namespace

bool is_dashboard_page(std::string_view url) { return url == "about:blank" || main_window::is_dashboard_url(url); }

Result<std::string> didideza_open_window(shell::Shell& app, TaskGroup& workers, Clock& clock, std::chrono::milliseconds limit)
{
    auto now_ms = clock.epoch_ms();
    auto chat_url = fmt::format("{}?v={}", gateway_root_url(), now_ms);
    log_to_file(fmt::format("didideza_open_window: cache_buster v={}, chat_url={}", now_ms, chat_url));

    // The worker may outlive this wait; the promise and the shell stay alive for it.
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    auto started = workers.spawn([&app, &clock, chat_url, promise](const StopToken&) {
        Result<std::string> result = fail("navigation worker exited unexpectedly");
        try {
            result = blocking_open(app, chat_url, clock);
        } catch (...) {
            promise->set_exception(std::current_exception());
            return;
        }
        promise->set_value(std::move(result));
    });
    if (!started)
        return failf("could not start navigation worker: {}", started.error().message);

    if (future.wait_for(limit) != std::future_status::ready) {
        log_to_file(fmt::format("didideza_open_window: navigation exceeded {} — reporting timeout, but the worker thread is still "
                                "running (the WebView2 navigation may still complete on its own)",
                                format_duration(limit)));
        return failf("The chat window took too long to open (> {} seconds).                The gateway is running, so please wait a "
                     "moment and click                DidiDeza again.",
                     std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    }
    try {
        return future.get();
    } catch (...) {
        return fail("navigation worker exited unexpectedly");
    }
}

Result<void> didideza_back_to_dashboard(shell::Shell& app, AppState& state)
{
    auto window = app.window(MAIN);
    if (!window) {
        log_to_file(fmt::format("didideza_back_to_dashboard: main window {} not found", main_label_debug()));
        return fail("Quorvane main window not found; cannot return to dashboard.");
    }
    auto url = dashboard_or_fallback(app, state, "didideza_back_to_dashboard");
    if (auto parsed = url::check_absolute(url); !parsed) {
        log_to_file(fmt::format("didideza_back_to_dashboard: invalid dashboard URL {}: {}", debug_quoted(url), parsed.error().message));
        return failf("invalid dashboard URL {}: {}", debug_quoted(url), parsed.error().message);
    }
    if (auto nav = navigate_and_raise(*window, url); !nav) {
        log_to_file(fmt::format("didideza_back_to_dashboard: main_window.navigate() failed: {}", nav.error().message));
        return failf("could not navigate back to dashboard: {}", nav.error().message);
    }
    log_to_file(fmt::format("didideza_back_to_dashboard: navigated main window back to {}", url));
    return {};
}

Result<void> qv_open_overlay(shell::Shell& app, AppState& state, std::string_view overlay_key)
{
    if (std::find(OVERLAY_KEYS.begin(), OVERLAY_KEYS.end(), overlay_key) == OVERLAY_KEYS.end()) {
        log_to_file(fmt::format("qv_open_overlay: rejected unknown overlay_key {} (allowed: {})", debug_quoted(overlay_key), allowed_list()));
        return failf("qv_open_overlay: unknown overlay_key {}; allowed: {}", debug_quoted(overlay_key), allowed_list());
    }
    auto window = app.window(MAIN);
    if (!window) {
        log_to_file(fmt::format("qv_open_overlay: main window {} not found", main_label_debug()));
        return fail("Quorvane main window not found; cannot open overlay.");
    }
    if (auto current = window->url(); !current) {
        log_to_file(fmt::format("qv_open_overlay: window.url() returned Err: {} (no return URL stashed)", current.error().message));
    } else if (is_dashboard_page(*current)) {
        log_to_file(fmt::format("qv_open_overlay: skip stash for already-dashboard URL {}", debug_quoted(*current)));
    } else {
        state.overlay_return_url.set(*current);
        log_to_file(fmt::format("qv_open_overlay: stashed return_url = {}", debug_quoted(*current)));
    }
    auto dashboard = dashboard_or_fallback(app, state, "qv_open_overlay");
    auto target = fmt::format("{}#qvAutoOpen={}", before_fragment(dashboard), overlay_key);
    if (auto parsed = url::check_absolute(target); !parsed) {
        log_to_file(fmt::format("qv_open_overlay: invalid target URL {}: {}", debug_quoted(target), parsed.error().message));
        return failf("invalid target URL {}: {}", debug_quoted(target), parsed.error().message);
    }
    if (auto nav = navigate_and_raise(*window, target); !nav) {
        log_to_file(fmt::format("qv_open_overlay: main_window.navigate() failed: {}", nav.error().message));
        return failf("could not navigate to overlay: {}", nav.error().message);
    }
    log_to_file(fmt::format("qv_open_overlay: navigated main window to {}", target));
    return {};
}

Result<void> qv_close_overlay(shell::Shell& app, AppState& state)
{
    auto window = app.window(MAIN);
    if (!window) {
        log_to_file(fmt::format("qv_close_overlay: main window {} not found", main_label_debug()));
        return fail("Quorvane main window not found; cannot close overlay.");
    }
    std::optional<std::string> stashed;
    {
        auto slot = state.overlay_return_url.lock();
        stashed = std::exchange(*slot, std::nullopt);
    }
    std::string chosen;
    if (stashed) {
        chosen = *stashed;
    } else {
        chosen = dashboard_or_fallback(app, state, "qv_close_overlay");
        log_to_file(fmt::format("qv_close_overlay: no return URL stashed; falling back to dashboard {}", debug_quoted(chosen)));
    }
    auto url = before_fragment(chosen);
    if (auto parsed = url::check_absolute(url); !parsed) {
        log_to_file(fmt::format("qv_close_overlay: invalid return URL {}: {}", debug_quoted(url), parsed.error().message));
        return failf("invalid return URL {}: {}", debug_quoted(url), parsed.error().message);
    }
    if (auto nav = navigate_and_raise(*window, url); !nav) {
        log_to_file(fmt::format("qv_close_overlay: main_window.navigate() failed: {}", nav.error().message));
        return failf("could not close overlay: {}", nav.error().message);
    }
    log_to_file(fmt::format("qv_close_overlay: navigated main window back to {}", url));
    return {};
}

} // namespace qv::gateway_lifecycle
