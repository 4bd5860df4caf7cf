#pragma once
// The vault, placeholder expansion and friendly secret commands.

#include <string>
#include <tuple>

#include "commands/declare.h"

namespace qv::secrets {

struct SecretSetArgs {
    std::string name;
    std::string value;
};
QV_ARGS(SecretSetArgs, name, value)

struct SecretNameArgs {
    std::string name;
};
QV_ARGS(SecretNameArgs, name)

struct SecretExpandArgs {
    std::string input;
};
QV_ARGS(SecretExpandArgs, input)

struct SecretSetFriendlyArgs {
    std::string label;
    std::string value;
    std::string lifetime;
    std::string kind;
};
QV_ARGS(SecretSetFriendlyArgs, label, value, lifetime, kind)

inline constexpr commands::Sync<SecretSetArgs> SECRET_SET {"qv_secret_set"};
inline constexpr commands::Sync<SecretNameArgs> SECRET_DELETE {"qv_secret_delete"};
inline constexpr commands::Sync<> SECRET_LIST {"qv_secret_list"};
inline constexpr commands::Sync<SecretExpandArgs> SECRET_EXPAND {"qv_secret_expand"};
inline constexpr commands::Sync<> SECRET_DEBUG_DUMP {"qv_secret_debug_dump"};
inline constexpr commands::Sync<SecretSetFriendlyArgs> SECRET_SET_FRIENDLY {"qv_secret_set_friendly"};
inline constexpr commands::Sync<> SECRET_LIST_EPHEMERALS {"qv_secret_list_ephemerals"};
inline constexpr commands::Sync<> SECRET_CLEAR_SESSION_EPHEMERALS {"qv_secret_clear_session_ephemerals"};
inline constexpr commands::Sync<> SECRET_CLEAR_ALL_EPHEMERALS {"qv_secret_clear_all_ephemerals"};

inline constexpr std::tuple COMMANDS { SECRET_SET, SECRET_DELETE, SECRET_LIST, SECRET_EXPAND, SECRET_DEBUG_DUMP,
                                       SECRET_SET_FRIENDLY, SECRET_LIST_EPHEMERALS, SECRET_CLEAR_SESSION_EPHEMERALS,
                                       SECRET_CLEAR_ALL_EPHEMERALS };

} // namespace qv::secrets

// For the command table, under the folder's name.
namespace qv::commands::declared {
inline constexpr auto& secrets = qv::secrets::COMMANDS;
}
