#include "shell/gtk/drops.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/text.h"
#include "core/utf8.h"
#include "shell_config/shell_config.h"

namespace qv::shell::gtk {
namespace {

bool offers_uri_list(GdkDragContext* context)
{
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = context ? gdk_drag_context_list_targets(context) : nullptr; t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list)
            return true;
    return false;
}

bool names_local_file(std::string_view text)
{
    return text::ascii_lower(text).find("file:") != std::string::npos;
}

// What another origin's page gets of a drag from another program: its URI list without local
// files, and no other flavour that could spell a local path (the web view builds its markup and
// text from the URIs left). The buffer is the caller's and is freed by it, so it is rewritten in
// place: the kept text, then zero bytes, which every reader takes as its end.
void strip_local_paths(GdkDragContext* context, GtkSelectionData* data)
{
    auto* bytes = const_cast<guchar*>(gtk_selection_data_get_data(data));
    gint length = gtk_selection_data_get_length(data);
    if (!bytes || length <= 0)
        return;
    std::string_view text(reinterpret_cast<const char*>(bytes), size_t(length));
    std::string kept;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u; ++u)
            if (!names_local_file(*u))
                kept += std::string(*u) + "\r\n";
        g_strfreev(uris);
    } else if (!offers_uri_list(context) && !names_local_file(text)) {
        return;
    }
    std::fill(bytes, bytes + length, guchar(0));
    std::copy_n(kept.data(), std::min(kept.size(), size_t(length)), bytes);
}

} // namespace

void on_drag_data(WebKitWebView* view, GdkDragContext* context, GtkSelectionData* data)
{
    const gchar* uri = webkit_web_view_get_uri(view);
    if (!uri || !std::string_view(uri).starts_with(shell_config::APP_PAGE_URL)) {
        // A drag within the window's own page is the page's own business.
        if (!gtk_drag_get_source_widget(context))
            strip_local_paths(context, data);
        return;
    }
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris)
        return;
    Json paths = Json::array();
    for (gchar** u = uris; *u; ++u) {
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(*u, &host, nullptr);
        bool local = path && (!host || std::string_view(host).empty() || std::string_view(host) == "localhost");
        if (local)
            paths.push_back(utf8::lossy(path));
        g_free(path);
        g_free(host);
    }
    g_strfreev(uris);
    if (paths.empty())
        return;
    std::string script = "window.dispatchEvent(new CustomEvent('qv:dropped-paths',{detail:" + dump_compact(paths) + "}));";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

} // namespace qv::shell::gtk
