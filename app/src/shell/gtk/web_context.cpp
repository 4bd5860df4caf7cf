// The web context every window's view shares: where the pages keep their data, the embedded
// pages on the qv:// scheme, and the check that a download was started by the user.

#include "core/log.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/shell_impl.h"
#include "shell_config/permissions.h"
#include "shell_config/shell_config.h"
#include "web_assets/assets.h"

namespace qv::shell::gtk {

void GtkShell::Impl::make_web_context(const std::optional<std::filesystem::path>& data_dir)
{
    if (data_dir && !data_dir->empty()) {
        std::string base = data_dir->string();
        std::string cache = (*data_dir / "cache").string();
        data_manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                                                                "base-cache-directory", cache.c_str(), nullptr));
    } else {
        data_manager = webkit_website_data_manager_new_ephemeral();
    }
    web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(web_context, "download-started", G_CALLBACK(&Impl::on_download_started), this);
    const std::string scheme(shell_config::APP_SCHEME);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &Impl::serve_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Secure: pages get WebCrypto; CORS-enabled: module scripts load.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// A page's download goes on only when the user's press in its window started it; any other
// (a script's navigation to an attachment, a download from a view without a window) is refused.
void GtkShell::Impl::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    bool allowed = false;
    {
        std::lock_guard lock(self->windows_mutex);
        for (auto& [label, win] : self->windows)
            if (win->download_started_by_user(view)) {
                allowed = true;
                break;
            }
    }
    if (!allowed) {
        log::console("download refused: no user action started it");
        webkit_download_cancel(download);
        return;
    }
    keep_in_download_folder(download);
}

void GtkShell::Impl::serve_scheme(WebKitURISchemeRequest* request, gpointer)
{
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<web_assets::ServedAsset> served;
    if (uri && shell_config::classify_page(uri) == shell_config::PageKind::Own)
        served = web_assets::serve_asset(webkit_uri_scheme_request_get_path(request));
    if (!served) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto size = static_cast<gint64>(served->body.size());
    GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->mime_type == "text/html")
        soup_message_headers_append(headers, "Content-Security-Policy", std::string(shell_config::CONTENT_SECURITY_POLICY).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace qv::shell::gtk
