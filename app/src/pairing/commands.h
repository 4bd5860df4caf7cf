/*
 * Declares the pairing commands as compile-time constants, each tying a command name to the struct
 * of arguments it takes. The constants are gathered in the COMMANDS tuple, which the command table
 * reaches through the alias in commands::declared.
 */
#pragma once
// The phone pairing commands.

#include <string>
#include <tuple>

#include "commands/declare.h"

namespace qv::pairing {

struct InitiatePairArgs {
    std::string phone_pubkey_b64;
    std::string device_name;
};
// The field names are repeated here, so renaming a field means changing both places.
QV_ARGS(InitiatePairArgs, phone_pubkey_b64, device_name)

struct RegisterDesktopArgs {
    std::string desktop_pubkey_b64;
    std::string fingerprint;
};
QV_ARGS(RegisterDesktopArgs, desktop_pubkey_b64, fingerprint)

struct RegisterDesktopSelfArgs {
    std::string frontend_fingerprint;
};
QV_ARGS(RegisterDesktopSelfArgs, frontend_fingerprint)

struct RevokeDeviceArgs {
    commands::Uuid device_id;
};
QV_ARGS(RevokeDeviceArgs, device_id)

struct SetDropFolderArgs {
    std::string folder;
};
QV_ARGS(SetDropFolderArgs, folder)

inline constexpr commands::Sync<> GET_PAIRING_STATUS {"qv_get_pairing_status"};
// The template argument is the command's argument struct; an empty Sync<> marks a command declared
// without one.
inline constexpr commands::Sync<InitiatePairArgs> INITIATE_PAIR {"qv_initiate_pair"};
inline constexpr commands::Sync<> PAIRED_DEVICES {"qv_paired_devices"};
inline constexpr commands::Sync<RegisterDesktopArgs> REGISTER_DESKTOP {"qv_register_desktop"};
inline constexpr commands::Sync<RegisterDesktopSelfArgs> REGISTER_DESKTOP_SELF {"qv_register_desktop_self"};
inline constexpr commands::Sync<> RESTORE_PAIRING_IDENTITY {"qv_restore_pairing_identity"};
inline constexpr commands::Sync<RevokeDeviceArgs> REVOKE_DEVICE {"qv_revoke_device"};
inline constexpr commands::Sync<SetDropFolderArgs> SET_DROP_FOLDER {"qv_set_drop_folder"};
inline constexpr commands::Sync<> UNREGISTER_DESKTOP {"qv_unregister_desktop"};

// A constant declared above reaches the command table only if it is also listed here.
inline constexpr std::tuple COMMANDS { GET_PAIRING_STATUS, INITIATE_PAIR, PAIRED_DEVICES, REGISTER_DESKTOP,
                                       REGISTER_DESKTOP_SELF, RESTORE_PAIRING_IDENTITY, REVOKE_DEVICE, SET_DROP_FOLDER,
                                       UNREGISTER_DESKTOP };

} // namespace qv::pairing

// For the command table, under the folder's name.
namespace qv::commands::declared {
// A reference, so the table sees the same tuple object and not a second copy.
inline constexpr auto& pairing = qv::pairing::COMMANDS;
}
