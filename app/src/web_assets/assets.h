#pragma once
// The web interface compiled into the program, each file Brotli-compressed at build time and
// decompressed again on every request.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::web_assets {

struct EmbeddedAsset {
    std::string_view key; // "/index.html", "/assets/..."
    std::span<const unsigned char> compressed;
    std::size_t size; // bytes after decompression
};

// Every asset, sorted by key.
std::span<const EmbeddedAsset> list_assets();
// Decompressed bytes of `key`, or nothing when the key is unknown or its bytes are damaged.
std::optional<std::string> get_asset(std::string_view key);

struct ServedAsset {
    std::string key;
    std::string mime_type;
    std::string body;
};
// Resolves a request path by the fallback order: the key, key + ".html", key + "/index.html",
// then "/index.html". Nothing only when even the page is missing.
std::optional<ServedAsset> serve_asset(std::string_view request_path);
std::string mime_type_for(std::string_view key);

// The host bridge script that runs first in every page of the main window.
std::string_view host_bridge_script();
// What the main window runs first in every page: the program's version as the pages' global
// `__APP_VERSION__` (Settings shows it), the global `__QV_HOST__` {login_endpoint, shells}
// (the login page and Settings name the server, the terminal offers the shells), then the host
// bridge script.
std::string main_window_script();

} // namespace qv::web_assets
