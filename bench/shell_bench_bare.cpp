// The bare arm of shell_bench --startup: a GTK 3 window with one WebKitGTK view drawn as the
// program draws its own (the same settings and cache model, no GL compositing, a persistent
// data folder), loading a 64 KiB page from a custom scheme. It links nothing but GTK and
// WebKitGTK, and reports through the same start-up probe as the program.
//   shell_bench_bare <web data folder>

#include <chrono>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/startup_probe.h"

namespace {

// Builds a page of exactly 64 KiB. The loop adds paragraphs while one more still leaves room for
// the closing tags, then spaces fill the gap. With 85 bytes of head, 93 per paragraph and 14 at
// the end, 703 paragraphs fit and 58 spaces bring the total to 65536.
std::string page()
{
    std::string html = "<!doctype html><html><head><meta charset=\"UTF-8\"><title>Quorvane</title></head><body>";
    const std::string para = "<p>The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs.</p>\n";
    const std::string end = "</body></html>";
    while (html.size() + para.size() + end.size() <= 64 * 1024)
        html += para;
    // The loop's test keeps html plus end within 64 KiB, so this unsigned subtraction cannot wrap.
    html.append(64 * 1024 - html.size() - end.size(), ' ');
    return html + end;
}

// Answers each request on the scheme with the same text, whatever path was asked for.
void serve(WebKitURISchemeRequest* request, gpointer data)
{
    const auto* text = static_cast<const std::string*>(data);
    // The bytes are wrapped, not copied, so the string behind data must outlive every stream made
    // from it.
    GBytes* bytes = g_bytes_new_static(text->data(), text->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(text->size()), "text/html");
    // The request and the stream hold their own references, so both local ones are dropped here.
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

int main(int argc, char** argv)
{
    // Taken before GTK starts, so that the toolkit's own initialisation counts as start-up time.
    auto started = std::chrono::system_clock::now();
    if (argc != 2 || !gtk_init_check(nullptr, nullptr))
        return 1;
    // Static, because serve reads it through a raw pointer for as long as the context may ask.
    static const std::string text = page();
    std::string base = argv[1];
    std::string cache = base + "/cache";
    auto* data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                                                          "base-cache-directory", cache.c_str(), nullptr));
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The const_cast only fits the gpointer parameter; serve casts back to const and never writes.
    webkit_web_context_register_uri_scheme(ctx, "bare", serve, const_cast<std::string*>(&text), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The context and the content manager can be set only at construction, hence g_object_new with
    // properties.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Quorvane");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Armed before the load and the show below, so that neither can get ahead of the probe. The
    // start goes in as milliseconds since the epoch.
    qv::shell::gtk::arm_startup_probe(window, content, std::chrono::duration<double, std::milli>(started.time_since_epoch()).count());
    webkit_web_view_load_uri(view, "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
