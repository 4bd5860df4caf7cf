#pragma once
// The provider key commands.

#include <optional>
#include <string>
#include <tuple>

#include "commands/declare.h"

namespace qv::provider_keys {

struct SetProviderKeyArgs {
    std::string provider_id;
    std::string api_key;
    std::optional<std::string> base_url;
};
QV_ARGS(SetProviderKeyArgs, provider_id, api_key, base_url)

struct ProviderIdArgs {
    std::string provider_id;
};
QV_ARGS(ProviderIdArgs, provider_id)

inline constexpr commands::Sync<SetProviderKeyArgs> SET_PROVIDER_KEY {"qv_set_provider_key"};
inline constexpr commands::Sync<> LIST_PROVIDER_KEYS {"qv_list_provider_keys"};
inline constexpr commands::Sync<ProviderIdArgs> CLEAR_PROVIDER_KEY {"qv_clear_provider_key"};

inline constexpr std::tuple COMMANDS { SET_PROVIDER_KEY, LIST_PROVIDER_KEYS, CLEAR_PROVIDER_KEY };

} // namespace qv::provider_keys

// For the command table, under the folder's name.
namespace qv::commands::declared {
inline constexpr auto& provider_keys = qv::provider_keys::COMMANDS;
}
