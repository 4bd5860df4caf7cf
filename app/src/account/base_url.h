#pragma once
// The account side's URL helpers (login, relogin, the provider block); where the cloud is and
// which token to send are the cloud connection's (cloud/connection.h).

#include <optional>
#include <string>
#include <string_view>

#include "cloud/connection.h"
#include "core/error.h"

namespace qv::account {

enum class VoraKeySource : uint8_t { Env, SystemDidiDeza, Existing, None, LoginRequired };
std::string_view key_source_name(VoraKeySource s);

std::string strip_trailing_v1(std::string_view url);
std::string normalize_vora_base_url(std::string_view url);
std::optional<std::string> upgrade_legacy_vora_base_url(std::string_view stored);

} // namespace qv::account
