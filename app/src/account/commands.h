#pragma once
// The sign-in, sign-out, registration and plan commands.

#include <string>
#include <tuple>

#include "commands/declare.h"

namespace qv::account {

struct VoraLoginArgs {
    std::string email;
    std::string password;
    bool remember = false;
};
QV_ARGS(VoraLoginArgs, email, password, remember)

struct OpenRegisterUrlArgs {
    std::string url;
};
QV_ARGS(OpenRegisterUrlArgs, url)

inline constexpr commands::Sync<VoraLoginArgs> VORA_LOGIN {"vora_login"};
inline constexpr commands::Sync<> VORA_LOGOUT {"vora_logout"};
inline constexpr commands::Sync<> SILENT_RELOGIN {"silent_relogin"};
inline constexpr commands::Sync<OpenRegisterUrlArgs> OPEN_REGISTER_URL {"open_register_url"};
inline constexpr commands::Sync<> GET_TIER {"qv_get_tier"};
inline constexpr commands::Sync<> GET_USER_INFO {"qv_get_user_info"};
inline constexpr commands::Sync<> GET_QUOTA {"qv_get_quota"};

inline constexpr std::tuple COMMANDS { VORA_LOGIN, VORA_LOGOUT, SILENT_RELOGIN, OPEN_REGISTER_URL, GET_TIER, GET_USER_INFO, GET_QUOTA };

} // namespace qv::account

// For the command table, under the folder's name.
namespace qv::commands::declared {
inline constexpr auto& account = qv::account::COMMANDS;
}
