#pragma once
// The start-up probe a benchmark turns on: the times, in ms since the Unix epoch, of the
// program's main(), of the first window mapped and of its page's DOMContentLoaded, printed as
// one line "STARTUP <main> <mapped> <dcl>" on standard output. Nothing of it exists when off.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qv::shell::gtk {

// Watches `window` and the page `content` serves; call before the page starts loading.
void arm_startup_probe(GtkWidget* window, WebKitUserContentManager* content, double main_ms);

} // namespace qv::shell::gtk
