#pragma once
// What the GTK window can tell and show besides its page: window and monitor facts, the
// pointer, pop-up menus, the inspector, and the page's alert, confirm and prompt as the
// application's own dialogs. GUI thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace qv::shell::gtk {

WindowFacts read_window_facts(GtkWindow* window, WebKitWebView* view);
std::vector<Monitor> read_monitors();
std::optional<Point> read_cursor_position();
void toggle_maximise(GtkWindow* window);
void toggle_inspector(WebKitWebView* view);
// Pops `menu` up over the view; `picked` gets the id of the item the user chose.
void show_menu(WebKitWebView* view, const MenuEntry& menu, std::optional<Point> at,
               std::function<void(const std::string& id)> picked);
// Answers the page's alert, confirm or prompt with a dialog of the application, titled with its
// name; false for the dialogs left to the web view (leaving the page).
bool show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog);

} // namespace qv::shell::gtk
