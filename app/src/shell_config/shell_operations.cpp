#include "shell_config/shell_operations.h"

#include <algorithm>
#include <array>

namespace qv::shell_config {

namespace {

using Names = std::string_view;

constexpr std::array<Names, 8> PATH_OPS = {
    "path.resolve_directory", "path.resolve", "path.normalize", "path.join",
    "path.dirname", "path.extname", "path.basename", "path.is_absolute",
};

constexpr std::array<Names, 4> EVENT_OPS = {OP_EVENT_EMIT, "event.emit_to", OP_EVENT_LISTEN, OP_EVENT_UNLISTEN};

// The queries (and the maximise toggle) first: they are the default set.
constexpr std::array<Names, 78> WINDOW_OPS = {
    "window.get_all_windows", "window.scale_factor", "window.inner_position", "window.outer_position",
    "window.inner_size", "window.outer_size", "window.is_fullscreen", "window.is_minimized",
    "window.is_maximized", "window.is_focused", "window.is_decorated", "window.is_resizable",
    "window.is_maximizable", "window.is_minimizable", "window.is_closable", "window.is_visible",
    "window.is_enabled", "window.is_always_on_top", "window.title", "window.current_monitor",
    "window.primary_monitor", "window.monitor_from_point", "window.available_monitors", "window.cursor_position",
    "window.theme", "window.activity_name", "window.scene_identifier", "window.internal_toggle_maximize",
    // Not in the default set: everything that makes, changes or ends a window.
    "window.create", "window.center", "window.request_user_attention", "window.set_enabled",
    "window.set_resizable", "window.set_maximizable", "window.set_minimizable", "window.set_closable",
    "window.set_title", "window.maximize", "window.unmaximize", "window.minimize",
    "window.unminimize", "window.show", "window.hide", "window.close",
    "window.destroy", "window.set_decorations", "window.set_shadow", "window.set_effects",
    "window.set_always_on_top", "window.set_always_on_bottom", "window.set_visible_on_all_workspaces",
    "window.set_content_protected", "window.set_size", "window.set_min_size", "window.set_max_size",
    "window.set_size_constraints", "window.set_position", "window.set_fullscreen", "window.set_simple_fullscreen",
    "window.set_focus", "window.set_focusable", "window.set_skip_taskbar", "window.set_cursor_grab",
    "window.set_cursor_visible", "window.set_cursor_icon", "window.set_cursor_position", "window.set_ignore_cursor_events",
    "window.start_dragging", "window.start_resize_dragging", "window.set_progress_bar", "window.set_badge_count",
    "window.set_badge_label", "window.set_overlay_icon", "window.set_icon", "window.set_title_bar_style",
    "window.set_theme", "window.toggle_maximize", "window.set_background_color",
};
constexpr size_t WINDOW_DEFAULTS = 28;

constexpr std::array<Names, 18> WEBVIEW_OPS = {
    "webview.get_all_webviews", "webview.webview_position", "webview.webview_size", "webview.internal_toggle_devtools",
    "webview.create_webview", "webview.create_webview_window", "webview.clear_all_browsing_data", "webview.print",
    "webview.reparent", "webview.set_webview_auto_resize", "webview.set_webview_background_color",
    "webview.set_webview_focus", "webview.set_webview_position", "webview.set_webview_size", "webview.set_webview_zoom",
    "webview.webview_close", "webview.webview_hide", "webview.webview_show",
};
constexpr size_t WEBVIEW_DEFAULTS = 4;

constexpr std::array<Names, 15> APP_OPS = {
    "app.version", "app.name", "app.shell_version", "app.identifier", "app.bundle_type",
    "app.register_listener", "app.remove_listener", "app.supports_multiple_windows",
    "app.app_hide", "app.app_show", "app.default_window_icon", "app.fetch_data_store_identifiers",
    "app.remove_data_store", "app.set_app_theme", "app.set_dock_visibility",
};
constexpr size_t APP_DEFAULTS = 8;

constexpr std::array<Names, 5> IMAGE_OPS = {"image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size"};

constexpr std::array<Names, 1> RESOURCE_OPS = {"resources.close"};

constexpr std::array<Names, 22> MENU_OPS = {
    "menu.new", "menu.create_default", "menu.append", "menu.prepend", "menu.insert", "menu.remove",
    "menu.remove_at", "menu.items", "menu.get", "menu.popup", "menu.set_as_app_menu", "menu.set_as_window_menu",
    "menu.set_as_help_menu_for_nsapp", "menu.set_as_windows_menu_for_nsapp", "menu.text", "menu.set_text",
    "menu.is_enabled", "menu.set_enabled", "menu.is_checked", "menu.set_checked", "menu.set_accelerator",
    "menu.set_icon",
};

constexpr std::array<Names, 12> TRAY_OPS = {
    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_menu", "tray.set_tooltip",
    "tray.set_title", "tray.set_visible", "tray.set_temp_dir_path", "tray.set_icon_as_template",
    "tray.set_icon_with_as_template", "tray.set_show_menu_on_left_click",
};

constexpr std::array<Names, 6> CLIPBOARD_OPS = {
    "clipboard_clear", "clipboard_read_text", "clipboard_read_image",
    OP_CLIPBOARD_WRITE_TEXT, "clipboard_write_html", "clipboard_write_image",
};

// The family's default is opening a file or address, which nothing grants.
constexpr std::array<Names, 5> CHILD_OPS = {
    OP_CHILD_EXECUTE, "child_process.spawn", "child_process.stdin_write", "child_process.kill", "child_process.open",
};
constexpr std::array<Names, 1> CHILD_DEFAULTS = {"child_process.open"};

constexpr std::array<Names, 2> PROCESS_OPS = {OP_PROCESS_EXIT, OP_PROCESS_RESTART};

constexpr std::array<Names, 4> UPDATER_OPS = {OP_UPDATER_CHECK, OP_UPDATER_DOWNLOAD, OP_UPDATER_INSTALL,
                                              OP_UPDATER_DOWNLOAD_AND_INSTALL};

constexpr std::span<const Names> all(std::span<const Names> ops) { return ops; }
constexpr std::span<const Names> first(std::span<const Names> ops, size_t n) { return ops.first(n); }

const std::array<ShellFamily, 13> FAMILIES = {{
    {"core:path", PATH_OPS, all(PATH_OPS), true},
    {"core:event", EVENT_OPS, all(EVENT_OPS), true},
    {"core:window", WINDOW_OPS, first(WINDOW_OPS, WINDOW_DEFAULTS), true},
    {"core:webview", WEBVIEW_OPS, first(WEBVIEW_OPS, WEBVIEW_DEFAULTS), true},
    {"core:app", APP_OPS, first(APP_OPS, APP_DEFAULTS), true},
    {"core:image", IMAGE_OPS, all(IMAGE_OPS), true},
    {"core:resources", RESOURCE_OPS, all(RESOURCE_OPS), true},
    {"core:menu", MENU_OPS, all(MENU_OPS), true},
    {"core:tray", TRAY_OPS, all(TRAY_OPS), true},
    {"clipboard", CLIPBOARD_OPS, {}, false},
    {"child-process", CHILD_OPS, CHILD_DEFAULTS, false},
    {"process", PROCESS_OPS, all(PROCESS_OPS), false},
    {"updater", UPDATER_OPS, all(UPDATER_OPS), false},
}};

constexpr std::array<Names, 2> EVENTS = {UPDATER_PROGRESS_EVENT, MENU_EVENT};

} // namespace

std::span<const ShellFamily> shell_families() { return FAMILIES; }

bool is_shell_operation(std::string_view name)
{
    for (const auto& family : FAMILIES)
        if (std::ranges::find(family.operations, name) != family.operations.end())
            return true;
    return false;
}

std::span<const std::string_view> shell_events() { return EVENTS; }

} // namespace qv::shell_config
