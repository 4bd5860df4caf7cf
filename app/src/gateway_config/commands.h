#pragma once
// The plan commands over the gateway's configuration.

#include <optional>
#include <string>
#include <tuple>

#include "commands/declare.h"

namespace qv::gateway_config {

struct ApplyTierChangeArgs {
    std::string new_tier_str;
};
QV_ARGS(ApplyTierChangeArgs, new_tier_str)

struct SetTierDefaultsArgs {
    // Left out or null: the plan's defaults without overriding the user's pick.
    std::optional<bool> force;
};
QV_ARGS(SetTierDefaultsArgs, force)

inline constexpr commands::Sync<> REFRESH_TIER {"qv_refresh_tier"};
inline constexpr commands::Sync<ApplyTierChangeArgs> APPLY_TIER_CHANGE {"qv_apply_tier_change"};
inline constexpr commands::Sync<SetTierDefaultsArgs> SET_TIER_DEFAULTS {"qv_set_tier_defaults"};

inline constexpr std::tuple COMMANDS { REFRESH_TIER, APPLY_TIER_CHANGE, SET_TIER_DEFAULTS };

} // namespace qv::gateway_config

// For the command table, under the folder's name.
namespace qv::commands::declared {
inline constexpr auto& gateway_config = qv::gateway_config::COMMANDS;
}
