#pragma once
// The gateway, chat window and overlay commands.

#include <string>
#include <tuple>

#include "commands/declare.h"

namespace qv::gateway_lifecycle {

struct OpenOverlayArgs {
    std::string overlay_key;
};
QV_ARGS(OpenOverlayArgs, overlay_key)

inline constexpr commands::Sync<> FIRST_RUN_REPORT {"first_run_report"};
inline constexpr commands::Sync<> START_GATEWAY_AFTER_LOGIN {"start_gateway_after_login"};
inline constexpr commands::Sync<> REFRESH_GATEWAY {"qv_refresh_gateway"};
inline constexpr commands::Async<> DIDIDEZA_OPEN_WINDOW {"didideza_open_window"};
inline constexpr commands::Sync<> DIDIDEZA_BACK_TO_DASHBOARD {"didideza_back_to_dashboard", commands::GATEWAY};
inline constexpr commands::Sync<OpenOverlayArgs> OPEN_OVERLAY {"qv_open_overlay", commands::GATEWAY};
inline constexpr commands::Sync<> CLOSE_OVERLAY {"qv_close_overlay", commands::GATEWAY};

inline constexpr std::tuple COMMANDS { FIRST_RUN_REPORT, START_GATEWAY_AFTER_LOGIN, REFRESH_GATEWAY, DIDIDEZA_OPEN_WINDOW,
                                       DIDIDEZA_BACK_TO_DASHBOARD, OPEN_OVERLAY, CLOSE_OVERLAY };

} // namespace qv::gateway_lifecycle

// For the command table, under the folder's name.
namespace qv::commands::declared {
inline constexpr auto& gateway_lifecycle = qv::gateway_lifecycle::COMMANDS;
}
