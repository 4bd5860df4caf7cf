// One window of the GTK shell: its web view with the bridge in the top document only, what the
// shell's Window does with it (each on the GUI thread), and the view's signals.

#include <string>
#include <utility>

#include "shell/gtk/bridge_scripts.h"
#include "shell/gtk/desktop.h"
#include "shell/gtk/drops.h"
#include "shell/gtk/links.h"
#include "shell/gtk/shell_impl.h"
#include "shell/gtk/startup_probe.h"
#include "shell/link_policy.h"
#include "shell_config/permissions.h"
#include "shell_config/shell_config.h"

namespace qv::shell::gtk {

// A view without an address, or with an empty one, reports "about:blank".
Result<std::string> GtkWin::url()
{
    std::string out;
    TRY(on_gui([&]() -> Result<void> {
        const char* uri = webkit_web_view_get_uri(m_view);
        out = uri && *uri ? uri : "about:blank";
        return {};
    }));
    return out;
}

// Returns once the load has been asked for; its progress arrives through on_load_changed().
Result<void> GtkWin::navigate(const std::string& url)
{
    return on_gui([&]() -> Result<void> {
        webkit_web_view_load_uri(m_view, url.c_str());
        return {};
    });
}

Result<void> GtkWin::focus()
{
    return on_gui([&]() -> Result<void> {
        gtk_window_present(GTK_WINDOW(m_window));
        gtk_widget_grab_focus(GTK_WIDGET(m_view));
        return {};
    });
}

Result<void> GtkWin::unminimise()
{
    return on_gui([&]() -> Result<void> {
        gtk_window_deiconify(GTK_WINDOW(m_window));
        return {};
    });
}

// No callback is passed, so neither the script's result nor an exception in it comes back; an
// error here means the window or the loop is gone.
Result<void> GtkWin::eval_js(const std::string& script)
{
    return on_gui([&]() -> Result<void> {
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return {};
    });
}

Result<void> GtkWin::set_icon(const std::filesystem::path& image_file)
{
    return on_gui([&]() -> Result<void> {
        GError* error = nullptr;
        if (!gtk_window_set_icon_from_file(GTK_WINDOW(m_window), image_file.c_str(), &error)) {
            // The message is copied before g_clear_error() frees it.
            std::string text = error ? error->message : "cannot load the icon";
            g_clear_error(&error);
            return fail(text);
        }
        return {};
    });
}

Result<void> GtkWin::close()
{
    auto done = on_gui([&]() -> Result<void> {
        // Destroying the widget runs on_destroy() before this call returns, so the window is
        // already marked closed and out of the shell's map.
        gtk_widget_destroy(m_window);
        return {};
    });
    // on_gui() refuses a closed window, but for the caller the goal is reached: closing twice
    // succeeds both times. Any error for a window still open is passed on.
    if (!done && m_closed)
        return {};
    return done;
}

Result<WindowFacts> GtkWin::facts()
{
    WindowFacts out;
    TRY(on_gui([&]() -> Result<void> {
        out = read_window_facts(GTK_WINDOW(m_window), m_view);
        return {};
    }));
    return out;
}

Result<void> GtkWin::toggle_maximise()
{
    return on_gui([&]() -> Result<void> {
        // Qualified, because the plain name would find this member function and not the one that
        // takes a GtkWindow.
        gtk::toggle_maximise(GTK_WINDOW(m_window));
        return {};
    });
}

Result<void> GtkWin::toggle_devtools()
{
    return on_gui([&]() -> Result<void> {
        toggle_inspector(m_view);
        return {};
    });
}

Result<void> GtkWin::popup_menu(const MenuEntry& menu, std::optional<Point> at)
{
    return on_gui([&]() -> Result<void> {
        GtkShell* shell = &m_impl.shell;
        // The user picks after this method has returned, perhaps with the window gone. So the
        // callback holds the shell and a copy of the label, not `this`; emit_to() then finds no
        // such label and its error is dropped.
        show_menu(m_view, menu, at, [shell, label = m_options.label](const std::string& id) {
            (void)shell->emit_to(label, MENU_EVENT, Json {{"id", id}});
        });
        return {};
    });
}

bool GtkWin::download_started_by_user(WebKitWebView* view)
{
    // m_view is null after closing, so the first test keeps a null view from matching it. The
    // gesture is asked for last, and only for a download of this window's own view.
    return view && view == m_view && take_gesture(m_gesture, DOWNLOAD_GESTURE_WINDOW);
}

// Reads the view directly, without on_gui(), so it must be called on the GUI thread. Unlike url(),
// it gives an empty string when there is no address.
std::string GtkWin::current_uri() const
{
    const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    return uri ? uri : "";
}

// The way to the widgets for the public methods. `fn` runs on the GUI thread and only while the
// window is open; on_destroy() clears the pointers on that same thread, so they can't go null
// between the check and the call. The result is that of `fn`, "window closed", or LOOP_ENDED when
// the work never ran.
Result<void> GtkWin::on_gui(const std::function<Result<void>()>& fn)
{
    Result<void> out = fail(std::string(LOOP_ENDED));
    bool ran = m_impl.call_blocking([&] {
        if (m_closed) {
            out = fail("window closed");
            return;
        }
        out = fn();
    });
    if (!ran)
        return fail(std::string(LOOP_ENDED));
    return out;
}

// New web views: never one with the bridge. An http(s) address goes to the system browser;
// an empty window opened by a click gets a catcher for the address set next.
GtkWidget* GtkWin::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data)
{
    return new_view_for(view, action, static_cast<GtkWin*>(data)->m_gesture);
}

void GtkWin::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                                   gpointer self)
{
    auto* win = static_cast<GtkWin*>(self);
    if (data && win->m_view)
        on_drag_data(win->m_view, context, data);
}

// The application's own pages get its own dialogs; other pages keep the web view's.
gboolean GtkWin::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data)
{
    auto* self = static_cast<GtkWin*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    // FALSE hands the dialog back to the web view; a view without an address counts as a foreign
    // page.
    if (!uri || shell_config::classify_page(uri) != shell_config::PageKind::Own)
        return FALSE;
    return show_script_dialog(GTK_WINDOW(self->m_window), dialog);
}

// Order matters: the bridge's handler and scripts go into the content manager, the view is created
// with that manager, the signals are connected, and the first load comes last, so the first page
// already has all of them.
Result<void> GtkWin::build()
{
    m_content = webkit_user_content_manager_new();
    // A null `world` puts the script among the page's own scripts; a name puts it in an isolated
    // world that shares the document but not the page's JavaScript variables.
    auto add_script = [&](std::string_view source, const char* world) {
        // Top document only: sub-frames get no bridge.
        WebKitUserScript* script = world
            ? webkit_user_script_new_for_world(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content, script);
        // The manager holds its own reference to the script.
        webkit_user_script_unref(script);
    };
    const std::string world(BRIDGE_WORLD);
    // Registered for the bridge's world only, so a page's own scripts find no handler of this
    // name.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(m_content, std::string(BRIDGE_HANDLER).c_str(),
                                                                                world.c_str()))
        return fail("cannot register the command bridge");
    g_signal_connect(m_content, ("script-message-with-reply-received::" + std::string(BRIDGE_HANDLER)).c_str(),
                     G_CALLBACK(on_bridge_message), this);
    add_script(STAMP_BRIDGE, world.c_str());
    // Added ahead of the window's init script, which runs in the same world and so can use the
    // bridge.
    add_script(PAGE_BRIDGE, nullptr);
    if (!m_options.init_script.empty())
        add_script(m_options.init_script, nullptr);

    // The content manager can only be given at construction, hence g_object_new(). The web context
    // is the shell's, shared by its windows.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_impl.web_context, "user-content-manager",
                                          m_content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The pages are forms and lists: drawn without a GL compositor the web process needs about
    // a third less memory and the first page comes sooner.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    watch_links(m_view, m_gesture);
    g_signal_connect(m_view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    // Runs before the web view's own handler, so the page has the paths before its drop event.
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(m_window);
    gtk_window_set_title(w, m_options.title.c_str());
    gtk_window_set_default_size(w, m_options.width, m_options.height);
    // One positive minimum is enough to set the hint; the other goes in as it is, so 400 and 0 ask
    // for a minimum of 400 by 0.
    if (m_options.min_width > 0 || m_options.min_height > 0) {
        GdkGeometry hints {};
        hints.min_width = m_options.min_width;
        hints.min_height = m_options.min_height;
        gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(w, m_options.resizable);
    gtk_window_set_decorated(w, m_options.decorated);
    if (m_options.centred)
        gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    // The container takes ownership of the view, so destroying the window takes the view with it.
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    // The exchange returns the old flag and leaves it true: the first window sees false and arms
    // the probe, the second sees true and doesn't. Without a probe option the flag is not touched.
    if (m_impl.options.startup_probe && !std::exchange(m_impl.probe_armed, true))
        arm_startup_probe(m_window, m_content, *m_impl.options.startup_probe);

    std::string first = m_options.url.empty() ? std::string(shell_config::APP_PAGE_URL) : m_options.url;
    webkit_web_view_load_uri(m_view, first.c_str());
    // A window created invisible still loads its page.
    if (m_options.visible)
        gtk_widget_show_all(m_window);
    return {};
}

void GtkWin::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<GtkWin*>(data);
    // Redirects and commits are not reported, so the callback hears of a load's start and its end
    // only.
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED)
        return;
    if (!self->m_options.on_page_load)
        return;
    const char* uri = webkit_web_view_get_uri(view);
    // The callback may close this window, which drops the map's reference; this one keeps the
    // object, and the callback stored in it, alive until the call returns.
    auto keep = self->shared_from_this();
    self->m_options.on_page_load(*self, uri ? uri : "about:blank",
                                 event == WEBKIT_LOAD_STARTED ? PageLoadEvent::Started : PageLoadEvent::Finished);
}

void GtkWin::on_destroy(GtkWidget*, gpointer data)
{
    auto* self = static_cast<GtkWin*>(data);
    // Marked closed first, so on_gui() turns away later calls. The widgets are GTK's to free and
    // are only forgotten here.
    self->m_closed = true;
    self->m_view = nullptr;
    self->m_window = nullptr;
    if (self->m_content) {
        // Something else may still hold the content manager; left connected, it could deliver a
        // bridge message to a window object that no longer exists.
        g_signal_handlers_disconnect_by_data(self->m_content, self);
        g_object_unref(self->m_content);
        self->m_content = nullptr;
    }
    // Must stay last: it may release the last reference to `self`, and after the last window it
    // starts the exit.
    self->m_impl.forget(self->m_options.label);
}

} // namespace qv::shell::gtk
