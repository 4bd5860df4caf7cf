/*
 * Serves the embedded web interface from a sorted table of compressed files. A request path is
 * normalised in serve_asset, tried under several keys through get_asset, which finds and
 * decompresses the entry, and then given a type by mime_type_for. The main window's start script
 * is assembled separately from the version, host facts and the bridge script. Nothing is cached,
 * so each hit decompresses again.
 */
#include "web_assets/assets.h"

#include <algorithm>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "cloud/connection.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/version.h"

namespace qv::web_assets {

namespace embedded {
// Written by the build (embed/embed_assets.cpp).
extern const EmbeddedAsset ASSETS[];
extern const std::size_t ASSET_COUNT;
extern const unsigned char HOST_BRIDGE[];
extern const std::size_t HOST_BRIDGE_SIZE;
}

std::span<const EmbeddedAsset> list_assets()
{
    return {embedded::ASSETS, embedded::ASSET_COUNT};
}

std::optional<std::string> get_asset(std::string_view key)
{
    auto assets = list_assets();
    // The binary search relies on the table being sorted by key. It returns the first key not less
    // than the one asked for, so the equality test below is what tells a hit from a miss.
    auto it = std::ranges::lower_bound(assets, key, {}, &EmbeddedAsset::key);
    if (it == assets.end() || it->key != key)
        return std::nullopt;
    std::string out(it->size, '\0');
    // This goes in as the room in the buffer and comes back as the bytes written, so output
    // shorter than the recorded size is rejected too.
    std::size_t decoded = out.size();
    auto rc = BrotliDecoderDecompress(it->compressed.size(), it->compressed.data(), &decoded,
                                      reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->size)
        return std::nullopt;
    return out;
}

std::string mime_type_for(std::string_view key)
{
    // Only the text after the last dot counts, so "/app.min.js" gives "js". The comparison is
    // case-sensitive: "PNG" falls through to the general binary type.
    auto dot = key.rfind('.');
    auto ext = dot == std::string_view::npos ? std::string_view {} : key.substr(dot + 1);
    if (ext == "html" || ext == "htm")
        return "text/html";
    if (ext == "js" || ext == "mjs")
        return "text/javascript";
    if (ext == "css")
        return "text/css";
    if (ext == "json" || ext == "map")
        return "application/json";
    if (ext == "svg")
        return "image/svg+xml";
    if (ext == "png")
        return "image/png";
    if (ext == "ico")
        return "image/x-icon";
    if (ext == "woff2")
        return "font/woff2";
    if (ext == "wasm")
        return "application/wasm";
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(std::string_view request_path)
{
    std::string key(request_path.substr(0, request_path.find_first_of("?#")));
    while (key.starts_with('/'))
        key.erase(0, 1);
    // Exactly one leading slash remains, as table keys have: "//assets/app.js?v=2" becomes
    // "/assets/app.js".
    key.insert(0, "/");
    // "/docs/" becomes "/docs", so the candidates are "/docs", "/docs.html" and
    // "/docs/index.html". The length test keeps a lone "/" from becoming empty.
    if (key.size() > 1 && key.ends_with('/'))
        key.pop_back();
    for (const auto& candidate : {key, key + ".html", key + "/index.html"}) {
        if (auto body = get_asset(candidate))
            return ServedAsset {candidate, mime_type_for(candidate), std::move(*body)};
    }
    // An unknown path still gets the main page, and the returned key says "/index.html" rather
    // than the path requested.
    log::log_to_file(fmt::format("asset not found: {}", key));
    if (auto body = get_asset("/index.html"))
        return ServedAsset {"/index.html", "text/html", std::move(*body)};
    return std::nullopt;
}

std::string_view host_bridge_script()
{
    return {reinterpret_cast<const char*>(embedded::HOST_BRIDGE), embedded::HOST_BRIDGE_SIZE};
}

std::string main_window_script()
{
    // What the pages cannot ask for before a sign-in: the server the sign-in goes to, and the
    // terminal shells that can start here.
    Json host { { "login_endpoint", cloud::normalize_api_base(cloud::login_base_url()) }, { "shells", paths::installed_shells() } };
    // The JSON text doubles as JavaScript literals. Both globals are assigned ahead of the bridge
    // script, so they are set by the time it runs.
    return fmt::format("window.__APP_VERSION__ = {};\nwindow.__QV_HOST__ = {};\n{}", dump_compact(Json(std::string(build::VERSION))),
                       dump_compact(host), host_bridge_script());
}

} // namespace qv::web_assets
