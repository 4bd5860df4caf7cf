#pragma once
// Files dropped on a window. The web view gives a page no path for a file dropped from the file
// manager: the drag's URI list is turned into local paths and announced to the application's own
// page (never to another origin) as the event "qv:dropped-paths", ahead of the drop event itself.
// Another origin's page gets no local path at all. GUI thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qv::shell::gtk {

// The view's "drag-data-received", run before the web view's own handler.
void on_drag_data(WebKitWebView* view, GdkDragContext* context, GtkSelectionData* data);

} // namespace qv::shell::gtk
