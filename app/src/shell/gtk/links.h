#pragma once
// A window's links: every navigation of its web view (sub-frames' included) decided by
// shell/link_policy.h, an http(s) link the user followed handed to the system browser once per
// press, and no new web view with the bridge. GUI thread only.

#include <chrono>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/user_gesture.h"

namespace qv::shell::gtk {

// Decides the navigations of `view`, and arms `gesture` with the presses it receives (before
// the view handles them). `gesture` outlives the view.
void watch_links(WebKitWebView* view, UserGesture& gesture);
// The view asked for by a page of `view` ("create"): none, or a hidden catcher for the address
// an empty window opened by a click gets next.
GtkWidget* new_view_for(WebKitWebView* view, WebKitNavigationAction* action, UserGesture& gesture);
// Spends the window's press on one thing; false when the user made none just now.
bool take_gesture(UserGesture& gesture, std::chrono::milliseconds window);

} // namespace qv::shell::gtk
