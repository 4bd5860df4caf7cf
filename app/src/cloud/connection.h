#pragma once
// Where the cloud is and which token to send: asked afresh for every request, nothing cached,
// so a sign-in, a sign-out or a changed environment takes effect on the next call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::cloud {

// The built-in base URL of the cloud API: no path, no trailing slash.
inline constexpr std::string_view DEFAULT_VORA_BASE_URL = "https://api.vora.brenmoor.com";

// The files the connection is read from. The gateway configuration, which holds the account
// token: $HOME/.quorvane/chat.json (./.quorvane/chat.json without HOME).
std::filesystem::path didideza_json_path();
// The system gateway configuration, $HOME/.didideza/didideza.json; none without HOME. Windows:
// %APPDATA%\didideza\didideza.json, none without APPDATA (system_config_*.cpp).
std::optional<std::filesystem::path> system_didideza_json_path();
// The Windows form as text: <appdata>\didideza\didideza.json, a relative path for an empty one.
std::optional<std::string> windows_system_didideza_json_path(const std::optional<std::string>& appdata);

// The base URL sources, each a rule of the environment; none is normalised.
// The account's: the first non-blank of VORA_BASE, VORA_URL, BRENMOOR_VORA_URL (returned as
// set), then the system gateway configuration's baseUrl (trimmed), then the built-in default.
std::string resolve_vora_base_url();
// The sign-in's and the provider-key events': VORA_API_URL trimmed when it is not blank, else
// the built-in default.
std::string login_base_url();
// The note sync's: the first of VORA_BASE, VORA_URL, BRENMOOR_VORA_URL that is not blank by ASCII
// white space (returned as set), else the built-in default; never the system configuration.
std::string note_sync_base_url();
// VORA_API_KEY trimmed, else a string apiKey in chat.json (trimmed), else "not logged in".
Result<std::string> current_vora_jwt();

// Trimmed, every trailing "/" removed, then one trailing "/v1" removed: a base ending in "/",
// "/v1" or "/v1/" gives the same result.
std::string normalize_api_base(std::string_view url);
// The one request URL: normalize_api_base(base) followed by `path`, which starts with "/v1".
std::string api_url(std::string_view base_url, std::string_view path);

} // namespace qv::cloud
