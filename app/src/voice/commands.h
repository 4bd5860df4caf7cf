/*
 * Declares the voice commands as compile-time constants that pair each name with its argument
 * type. The tuple gathers them for the command table, and register_commands attaches handlers to
 * the same constants.
 */
#pragma once
// The voice commands.

#include <cstdint>
#include <optional>
#include <tuple>

#include "commands/declare.h"

namespace qv::voice {

struct NativeCaptureArgs {
    // An empty optional means no time-out was given, which differs from a time-out of zero.
    std::optional<uint64_t> timeout_ms;
};
QV_ARGS(NativeCaptureArgs, timeout_ms)

inline constexpr commands::Sync<> VOICE_DIAGNOSTICS {"voice_diagnostics"};
inline constexpr commands::Sync<> VOICE_OPEN_SOUND_SETTINGS {"voice_open_sound_settings"};
inline constexpr commands::Sync<> VOICE_OPEN_WINDOWS_UPDATE {"voice_open_windows_update"};
inline constexpr commands::Sync<NativeCaptureArgs> VOICE_NATIVE_CAPTURE {"qv_voice_native_capture", commands::GATEWAY};

inline constexpr std::tuple COMMANDS { VOICE_DIAGNOSTICS, VOICE_OPEN_SOUND_SETTINGS, VOICE_OPEN_WINDOWS_UPDATE,
                                       VOICE_NATIVE_CAPTURE };

} // namespace qv::voice

// For the command table, under the folder's name.
namespace qv::commands::declared {
inline constexpr auto& voice = qv::voice::COMMANDS;
}
