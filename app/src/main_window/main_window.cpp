#include "main_window/main_window.h"

#include <array>
#include <fstream>

#include <fmt/format.h>

#include "app_state/app_state.h"
#include "shell_config/shell_config.h"
#include "core/log.h"

namespace qv::main_window {
namespace {

constexpr std::array<std::string_view, 5> DASHBOARD_PREFIXES {
    "qv://localhost", "http://qv.localhost", "https://qv.localhost", "http://localhost", "https://localhost",
};

constexpr std::array<std::string_view, 4> ICON_CANDIDATES {
    "icons/icon.png", "icons/icon.ico", "icon.png", "icon.ico",
};

// Reads the head of the file and checks that it is a PNG or an ICO image.
bool decodes_as_icon(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::array<unsigned char, 8> head {};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    auto got = in.gcount();
    constexpr std::array<unsigned char, 8> PNG { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    if (got == 8 && head == PNG)
        return true;
    // ICONDIR: reserved 0, type 1, at least one image.
    return got >= 6 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0 && (head[4] | head[5]) != 0;
}

std::optional<std::filesystem::path> find_icon(const std::filesystem::path& resources)
{
    for (auto candidate : ICON_CANDIDATES) {
        auto path = resources / candidate;
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec) && decodes_as_icon(path))
            return path;
    }
    return std::nullopt;
}

void capture_immediately(AppState& state, shell::Window& window)
{
    auto url = window.url();
    if (!url) {
        log_to_file(fmt::format(
            "create_main_window: window.url() returned Err: {} (on_page_load will capture real URL on first page-load)",
            url.error().message));
        return;
    }
    if (*url == "about:blank") {
        log_to_file("create_main_window: window.url() returned about:blank (on_page_load will capture real URL on first page-load)");
        return;
    }
    if (!is_dashboard_url(*url)) {
        log_to_file(fmt::format(
            "create_main_window: window.url() returned non-dashboard URL = {} (skipping; on_page_load will capture real URL)", *url));
        return;
    }
    if (state.dashboard_url_locked.get())
        return;
    {
        auto stored = state.dashboard_url.lock();
        if (!stored->has_value()) {
            *stored = *url;
            log_to_file(fmt::format("create_main_window: captured dashboard URL (immediate) = {}", *url));
        }
    }
    state.dashboard_url_locked.set(true);
}

} // namespace

bool is_dashboard_url(std::string_view url)
{
    for (auto prefix : DASHBOARD_PREFIXES) {
        if (url.starts_with(prefix))
            return true;
    }
    return false;
}

Result<void> create_main_window(shell::Shell& app, AppState& state, const std::string& init_script)
{
    auto icon = find_icon(app.resources_dir());

    shell::WindowOptions options;
    options.label = std::string(shell_config::MAIN_WINDOW);
    options.url = app.app_page_url() + "index.html";
    options.title = std::string(MAIN_WINDOW_TITLE);
    options.width = MAIN_WINDOW_WIDTH;
    options.height = MAIN_WINDOW_HEIGHT;
    options.min_width = MAIN_WINDOW_MIN_WIDTH;
    options.min_height = MAIN_WINDOW_MIN_HEIGHT;
    options.resizable = true;
    options.visible = true;
    options.decorated = true;
    options.centred = true;
    options.init_script = init_script;
    options.on_page_load = [&state](shell::Window&, const std::string& url, shell::PageLoadEvent) {
        main_window_on_page_load(state, url);
    };

    auto window = app.create_window(std::move(options));
    if (!window) {
        auto text = fmt::format("failed to build the main window: {}", window.error().message);
        log_to_file(fmt::format("setup(): create_main_window FAILED: {}", text));
        console(fmt::format("main window creation failed: {}", text));
        return fail(std::move(text));
    }

    if (!icon) {
        console("Lesson 834: no Resources-dir icon resolved — window keeps the shell's default icon");
    } else if (auto set = (*window)->set_icon(*icon); !set) {
        console(fmt::format("Lesson 834: window.set_icon failed: {} — window keeps the shell's default icon", set.error().message));
    }

    capture_immediately(state, **window);
    log_to_file("setup(): main window created (rc13 Lesson 491)");
    return {};
}

void main_window_on_page_load(AppState& state, const std::string& url)
{
    if (url == "about:blank")
        return;
    if (!is_dashboard_url(url)) {
        log_to_file(fmt::format("create_main_window: on_page_load: ignoring non-dashboard URL = {}", url));
        return;
    }
    if (state.dashboard_url_locked.get())
        return;
    state.dashboard_url.set(url);
    log_to_file(fmt::format("create_main_window: on_page_load: saved dashboard URL = {} (locked, future page-loads will not overwrite)", url));
    state.dashboard_url_locked.set(true);
}

} // namespace qv::main_window
