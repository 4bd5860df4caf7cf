#pragma once
// Where the cloud is and which token to send: asked afresh for every request, nothing cached.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::account {

enum class VoraKeySource : uint8_t { Env, SystemDidiDeza, Existing, None, LoginRequired };
std::string_view key_source_name(VoraKeySource s);

// First non-blank of VORA_BASE, VORA_URL, BRENMOOR_VORA_URL (returned as set), then the system
// gateway configuration's baseUrl, then the built-in default.
std::string resolve_vora_base_url();
// VORA_API_KEY trimmed, else a string apiKey in chat.json, else "not logged in".
Result<std::string> current_vora_jwt();

std::string strip_trailing_v1(std::string_view url);
std::string normalize_vora_base_url(std::string_view url);
std::optional<std::string> upgrade_legacy_vora_base_url(std::string_view stored);

} // namespace qv::account
