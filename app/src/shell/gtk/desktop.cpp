/*
 * Connects the shell to GTK, GDK and WebKitGTK: it reads the state of windows, monitors and
 * pointer into plain structs, and shows popup menus and page script dialogs. The readers return a
 * snapshot and keep nothing. Menus and dialogs outlive the call that opens them, so their data is
 * owned by signal closures and freed when GTK drops the handler. Answers arrive later, through the
 * menu's callback or the WebKit dialog object.
 */
#include "shell/gtk/desktop.h"

#include "shell_config/shell_config.h"

namespace qv::shell::gtk {

namespace {

// GDK gives both rectangles in application pixels, not device pixels, so the scale factor goes
// with them. The work area leaves out space taken by panels and docks.
Monitor monitor_of(GdkMonitor* monitor)
{
    Monitor out;
    const char* model = gdk_monitor_get_model(monitor);
    out.name = model ? model : "";
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    out.area = {r.x, r.y, r.width, r.height};
    gdk_monitor_get_workarea(monitor, &r);
    out.work_area = {r.x, r.y, r.width, r.height};
    out.scale_factor = gdk_monitor_get_scale_factor(monitor);
    return out;
}

// Dark if the application preference says so or the theme name ends in "-dark" or ":dark", as
// "Adwaita-dark" does. Without GTK settings the result is empty, neither dark nor light.
std::string desktop_theme()
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return {};
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    std::string theme = name ? name : "";
    // g_object_get hands over a copy of the string, which must be freed here.
    g_free(name);
    return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark") ? "dark" : "light";
}

using Picked = std::function<void(const std::string&)>;

// What a menu item carries: its id and the callback shared by the whole menu.
struct ItemData {
    std::string id;
    // Each item holds a share, so the callback lives until the last item of the menu and its
    // submenus is gone.
    std::shared_ptr<Picked> picked;
};

void on_item_activate(GtkMenuItem*, gpointer data)
{
    auto* item = static_cast<ItemData*>(data);
    (*item->picked)(item->id);
}

// Runs when the signal closure is finalised, so the data is freed with its item whether or not it
// was ever picked.
void free_item(gpointer data, GClosure*)
{
    delete static_cast<ItemData*>(data);
}

gboolean destroy_later(gpointer widget)
{
    gtk_widget_destroy(GTK_WIDGET(widget));
    // Ends the idle source after one run; a second run would use a destroyed widget.
    return G_SOURCE_REMOVE;
}

// Gone once closed; later, because a pick is reported after the menu closes.
void on_menu_deactivate(GtkMenuShell* shell, gpointer)
{
    g_idle_add(destroy_later, shell);
}

// Calls itself for submenus, passing the same callback down, so a pick at any depth reports
// through one function. A kind not named here becomes a plain labelled item.
GtkWidget* build_menu(const MenuEntry& menu, const std::shared_ptr<Picked>& picked)
{
    GtkWidget* shell = gtk_menu_new();
    for (const auto& entry : menu.items) {
        GtkWidget* item = nullptr;
        if (entry.kind == "separator") {
            item = gtk_separator_menu_item_new();
        } else if (entry.kind == "check") {
            item = gtk_check_menu_item_new_with_label(entry.text.c_str());
            // Must come before the "activate" handler is connected: setting a check item active
            // emits that signal, which would report a pick the user never made.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        } else {
            item = gtk_menu_item_new_with_label(entry.text.c_str());
        }
        gtk_widget_set_sensitive(item, entry.enabled);
        // An entry that opens a submenu gets no handler, so only its leaves report an id.
        if (entry.kind == "submenu" || entry.kind == "menu")
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(entry, picked));
        else if (entry.kind != "separator")
            g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new ItemData {entry.id, picked}, free_item,
                                  GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    }
    // For a GtkMenu this shows the items but not the menu itself, which appears when it is popped
    // up.
    gtk_widget_show_all(shell);
    return shell;
}

// A script dialog waiting for the user's answer.
struct PendingDialog {
    // Holds a reference until the page has been answered, then null; that is how the two functions
    // below agree on who closes it.
    WebKitScriptDialog* dialog;
    // Null unless the dialog is a prompt.
    GtkWidget* entry;
};

// Any response other than OK, including closing the box, counts as a refusal: a confirm yields
// false and a prompt gets no text.
void on_dialog_response(GtkDialog* box, gint response, gpointer data)
{
    auto* p = static_cast<PendingDialog*>(data);
    if (!p->dialog)
        return;
    bool ok = response == GTK_RESPONSE_OK;
    auto type = webkit_script_dialog_get_dialog_type(p->dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(p->dialog, ok);
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && ok)
        webkit_script_dialog_prompt_set_text(p->dialog, gtk_entry_get_text(GTK_ENTRY(p->entry)));
    // The answer must be set before this call, which lets the page continue.
    webkit_script_dialog_close(p->dialog);
    // Cleared before the box is destroyed, because destroying it leads to free_dialog, which would
    // otherwise close and release the dialog a second time.
    webkit_script_dialog_unref(std::exchange(p->dialog, nullptr));
    gtk_widget_destroy(GTK_WIDGET(box));
}

// A dialog destroyed unanswered (its window closed) still lets the page go on.
void free_dialog(gpointer data, GClosure*)
{
    auto* p = static_cast<PendingDialog*>(data);
    if (p->dialog) {
        webkit_script_dialog_close(p->dialog);
        webkit_script_dialog_unref(p->dialog);
    }
    delete p;
}

} // namespace

WindowFacts read_window_facts(GtkWindow* window, WebKitWebView* view)
{
    WindowFacts f;
    const char* title = gtk_window_get_title(window);
    f.title = title ? title : "";
    f.scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    // There is no GDK window until the widget is realised; the frame, state flags and monitor then
    // keep their defaults.
    if (gdk_window) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);
        f.outer = {frame.x, frame.y, frame.width, frame.height};
        GdkWindowState state = gdk_window_get_state(gdk_window);
        f.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
        f.minimised = state & GDK_WINDOW_STATE_ICONIFIED;
        f.maximised = state & GDK_WINDOW_STATE_MAXIMIZED;
        f.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
        f.monitor = monitor_of(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window));
    }
    GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(view));
    int x = 0;
    int y = 0;
    if (view_window)
        gdk_window_get_origin(view_window, &x, &y);
    // The position is the view's origin on the screen and the size is its allocation, so this is
    // the page area without the window frame. An unrealised view reports 0, 0 as its position.
    f.inner = {x, y, gtk_widget_get_allocated_width(GTK_WIDGET(view)), gtk_widget_get_allocated_height(GTK_WIDGET(view))};
    f.focused = gtk_window_is_active(window);
    f.decorated = gtk_window_get_decorated(window);
    f.resizable = gtk_window_get_resizable(window);
    f.maximisable = f.resizable;
    f.minimisable = true;
    f.closable = gtk_window_get_deletable(window);
    f.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    f.enabled = gtk_widget_get_sensitive(GTK_WIDGET(window));
    f.theme = desktop_theme();
    return f;
}

// The primary monitor comes first and is skipped in the loop, so it is listed once. If the display
// names no primary, all monitors follow in the display's order.
std::vector<Monitor> read_monitors()
{
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary)
        out.push_back(monitor_of(primary));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        if (GdkMonitor* m = gdk_display_get_monitor(display, i); m != primary)
            out.push_back(monitor_of(m));
    return out;
}

// The position is in screen coordinates, not relative to a window. No display, seat or pointer
// device gives nullopt.
std::optional<Point> read_cursor_position()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return std::nullopt;
    Point at;
    gdk_device_get_position(pointer, nullptr, &at.x, &at.y);
    return at;
}

void toggle_maximise(GtkWindow* window)
{
    if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
    else
        gtk_window_maximize(window);
}

void toggle_inspector(WebKitWebView* view)
{
    // WebKit offers the inspector only with developer extras on, so they are enabled first;
    // closing it leaves them on.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    // This is the view that displays the inspector, null while the inspector is not loaded or has
    // been closed.
    if (webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
}

// Returns as soon as the menu is up; `picked` runs later from the main loop, or not at all if the
// menu is dismissed.
void show_menu(WebKitWebView* view, const MenuEntry& menu, std::optional<Point> at,
               std::function<void(const std::string& id)> picked)
{
    auto callback = std::make_shared<Picked>(std::move(picked));
    GtkWidget* popup = build_menu(menu, callback);
    gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(view), nullptr);
    g_signal_connect(popup, "deactivate", G_CALLBACK(on_menu_deactivate), nullptr);
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
    if (at && target) {
        // `at` is relative to the view's window. A point of 10, 20 puts the menu's top left corner
        // there; without a point or a realised view the menu opens at the pointer.
        GdkRectangle rect {at->x, at->y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(popup), target, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
    }
}

// Returning false leaves the dialog to the caller, which happens for the question asked before
// leaving a page. True means it is shown here and answered later.
bool show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog)
{
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        return false;
    bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
    // Not modal: a modal grab would keep the main window from being closed while a page's
    // dialog is up (the page itself waits for the answer either way).
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                            asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                            asks ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), std::string(shell_config::PRODUCT_NAME).c_str());
    GtkWidget* entry = nullptr;
    // The entry is what on_dialog_response reads the text from, so it is created for prompts only.
    // Enter in it triggers the default button, set to OK below.
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry, FALSE, FALSE, 0);
        gtk_widget_show(entry);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);

    // The page waits until the dialog closes; the answer goes back when the user responds.
    g_signal_connect_data(box, "response", G_CALLBACK(on_dialog_response),
                          new PendingDialog {webkit_script_dialog_ref(dialog), entry}, free_dialog, GConnectFlags(0));
    gtk_widget_show(box);
    return true;
}

} // namespace qv::shell::gtk
