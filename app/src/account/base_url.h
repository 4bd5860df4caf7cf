#pragma once
// The account side's URL helpers (login, relogin, the provider block) over the cloud
// connection, whose base URL and token lookups it passes on under its own name.

#include <optional>
#include <string>
#include <string_view>

#include "cloud/connection.h"
#include "core/error.h"

namespace qv::account {

using cloud::current_vora_jwt;
using cloud::resolve_vora_base_url;

enum class VoraKeySource : uint8_t { Env, SystemDidiDeza, Existing, None, LoginRequired };
std::string_view key_source_name(VoraKeySource s);

std::string strip_trailing_v1(std::string_view url);
std::string normalize_vora_base_url(std::string_view url);
std::optional<std::string> upgrade_legacy_vora_base_url(std::string_view stored);

} // namespace qv::account
