#pragma once
// A download the shell let start: its file goes to the user's download folder under a fresh
// name (shell/downloads.h), never over a file that was there.

#include <webkit2/webkit2.h>

namespace qv::shell::gtk {

void keep_in_download_folder(WebKitDownload* download);

} // namespace qv::shell::gtk
