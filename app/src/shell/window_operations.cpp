// The window and web-view operations that pages may call: what a page may read of its window
// and the monitors, and the maximise and developer-tools toggles. Every window has one web
// view, with the window's label.

#include "shell/operations.h"

namespace qv::shell::operations {

namespace {

OrderedJson area_position(const Area& a) { return {{"x", a.x}, {"y", a.y}}; }

OrderedJson monitor_json(const Monitor& m)
{
    return {{"name", m.name},
            {"position", area_position(m.area)},
            {"size", area_size(m.area)},
            {"workArea", {{"position", area_position(m.work_area)}, {"size", area_size(m.work_area)}}},
            {"scaleFactor", m.scale_factor}};
}

OrderedJson optional_monitor(const std::optional<Monitor>& m) { return m ? monitor_json(*m) : OrderedJson(nullptr); }

// An operation that answers one fact of the window a call names.
void fact(const Family& family, std::string_view name, OrderedJson (*read)(const WindowFacts&))
{
    family.add(name, [family, read](Call& call) -> Answer { return read(TRY(family.facts_of(call))); });
}

void add_window_facts(const Family& family)
{
    fact(family, "window.scale_factor", [](const WindowFacts& f) { return OrderedJson(f.scale_factor); });
    fact(family, "window.inner_position", [](const WindowFacts& f) { return area_position(f.inner); });
    fact(family, "window.outer_position", [](const WindowFacts& f) { return area_position(f.outer); });
    fact(family, "window.inner_size", [](const WindowFacts& f) { return area_size(f.inner); });
    fact(family, "window.outer_size", [](const WindowFacts& f) { return area_size(f.outer); });
    fact(family, "window.is_fullscreen", [](const WindowFacts& f) { return OrderedJson(f.fullscreen); });
    fact(family, "window.is_minimized", [](const WindowFacts& f) { return OrderedJson(f.minimised); });
    fact(family, "window.is_maximized", [](const WindowFacts& f) { return OrderedJson(f.maximised); });
    fact(family, "window.is_focused", [](const WindowFacts& f) { return OrderedJson(f.focused); });
    fact(family, "window.is_decorated", [](const WindowFacts& f) { return OrderedJson(f.decorated); });
    fact(family, "window.is_resizable", [](const WindowFacts& f) { return OrderedJson(f.resizable); });
    fact(family, "window.is_maximizable", [](const WindowFacts& f) { return OrderedJson(f.maximisable); });
    fact(family, "window.is_minimizable", [](const WindowFacts& f) { return OrderedJson(f.minimisable); });
    fact(family, "window.is_closable", [](const WindowFacts& f) { return OrderedJson(f.closable); });
    fact(family, "window.is_visible", [](const WindowFacts& f) { return OrderedJson(f.visible); });
    fact(family, "window.is_enabled", [](const WindowFacts& f) { return OrderedJson(f.enabled); });
    fact(family, "window.is_always_on_top", [](const WindowFacts& f) { return OrderedJson(f.always_on_top); });
    fact(family, "window.title", [](const WindowFacts& f) { return OrderedJson(f.title); });
    fact(family, "window.theme", [](const WindowFacts& f) { return f.theme.empty() ? OrderedJson(nullptr) : OrderedJson(f.theme); });
    fact(family, "window.current_monitor", [](const WindowFacts& f) { return optional_monitor(f.monitor); });
    // Names of the activity and the scene exist on phones only.
    fact(family, "window.activity_name", [](const WindowFacts&) { return OrderedJson(nullptr); });
    fact(family, "window.scene_identifier", [](const WindowFacts&) { return OrderedJson(nullptr); });
}

void add_monitors(const Family& family)
{
    Shell& shell = family.shell();
    family.add("window.primary_monitor", [&shell](Call&) -> Answer {
        auto all = shell.monitors();
        return all.empty() ? OrderedJson(nullptr) : monitor_json(all.front());
    });
    family.add("window.available_monitors", [&shell](Call&) -> Answer {
        OrderedJson out = OrderedJson::array();
        for (const auto& m : shell.monitors())
            out.push_back(monitor_json(m));
        return out;
    });
    family.add("window.monitor_from_point", [&shell](Call& call) -> Answer {
        auto x = TRY(call.args.f64("x"));
        auto y = TRY(call.args.f64("y"));
        for (const auto& m : shell.monitors())
            if (x >= m.area.x && y >= m.area.y && x < m.area.x + m.area.width && y < m.area.y + m.area.height)
                return monitor_json(m);
        return OrderedJson(nullptr);
    });
    family.add("window.cursor_position", [&shell](Call&) -> Answer {
        auto at = shell.cursor_position();
        if (!at)
            return fail("the cursor position is not known");
        return OrderedJson {{"x", at->x}, {"y", at->y}};
    });
}

} // namespace

void add_webviews(const Family& family)
{
    Shell& shell = family.shell();
    family.add("webview.get_all_webviews", [&shell](Call&) -> Answer {
        OrderedJson out = OrderedJson::array();
        for (const auto& label : shell.window_labels())
            out.push_back({{"label", label}, {"windowLabel", label}});
        return out;
    });
    family.add("webview.webview_position", [family](Call& call) -> Answer {
        TRY(family.facts_of(call));
        return OrderedJson {{"x", 0}, {"y", 0}};
    });
    family.add("webview.webview_size", [family](Call& call) -> Answer { return area_size(TRY(family.facts_of(call)).inner); });
    family.add("webview.internal_toggle_devtools", [family](Call& call) -> Answer {
        TRY(TRY(family.window_of(call))->toggle_devtools());
        return OrderedJson(nullptr);
    });
}

void add_windows(const Family& family)
{
    Shell& shell = family.shell();
    family.add("window.get_all_windows", [&shell](Call&) -> Answer { return OrderedJson(shell.window_labels()); });
    add_window_facts(family);
    add_monitors(family);
    family.add("window.internal_toggle_maximize", [family](Call& call) -> Answer {
        auto win = TRY(family.window_of(call));
        auto facts = TRY(win->facts());
        if (facts.resizable && facts.maximisable)
            TRY(win->toggle_maximise());
        return OrderedJson(nullptr);
    });
}

} // namespace qv::shell::operations
