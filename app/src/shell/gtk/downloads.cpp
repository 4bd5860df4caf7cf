/*
 * Answers WebKit's request for a download's destination with a file freshly reserved in the
 * download folder, or cancels the download when no file or URI can be had.
 */
#include "shell/gtk/downloads.h"

#include "core/log.h"
#include "shell/downloads.h"

namespace qv::shell::gtk {

namespace {

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer)
{
    auto dir = download_dir();
    // A failed folder lookup carries its error into `reserved`, so one check covers both failures;
    // a null suggestion is passed on as an empty name.
    auto reserved = dir ? reserve_download(*dir, suggested ? suggested : "") : std::unexpected(dir.error());
    if (!reserved) {
        log::console("download refused: " + reserved.error().message);
        webkit_download_cancel(download);
        return TRUE;
    }
    gchar* uri = g_filename_to_uri(reserved->c_str(), nullptr, nullptr);
    if (!uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // The empty file reserved above is the only one the download may replace.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

} // namespace

void keep_in_download_folder(WebKitDownload* download)
{
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

} // namespace qv::shell::gtk
