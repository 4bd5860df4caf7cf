#pragma once
// The terminal and workflow commands.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "commands/declare.h"

namespace qv::terminals {

struct TerminalStartArgs {
    std::string shell;
};
QV_ARGS(TerminalStartArgs, shell)

struct TerminalPollArgs {
    std::string id;
    uint64_t since_seq = 0;
};
QV_ARGS(TerminalPollArgs, id, since_seq)

struct TerminalWriteArgs {
    std::string id;
    std::string input;
};
QV_ARGS(TerminalWriteArgs, id, input)

struct TerminalIdArgs {
    std::string id;
};
QV_ARGS(TerminalIdArgs, id)

struct ProseRunArgs {
    std::string file_or_slug;
    std::optional<std::string> user_input;
};
QV_ARGS(ProseRunArgs, file_or_slug, user_input)

struct ProseCompileArgs {
    std::string file_or_slug;
};
QV_ARGS(ProseCompileArgs, file_or_slug)

struct ProsePollArgs {
    std::string session_id;
    uint64_t last_seq = 0;
};
QV_ARGS(ProsePollArgs, session_id, last_seq)

struct ProseKillArgs {
    std::string session_id;
};
QV_ARGS(ProseKillArgs, session_id)

inline constexpr commands::Sync<TerminalStartArgs> TERMINAL_START {"qv_terminal_start"};
inline constexpr commands::Sync<TerminalPollArgs> TERMINAL_POLL {"qv_terminal_poll"};
inline constexpr commands::Sync<TerminalWriteArgs> TERMINAL_WRITE {"qv_terminal_write"};
inline constexpr commands::Sync<TerminalIdArgs> TERMINAL_KILL {"qv_terminal_kill"};
inline constexpr commands::Sync<> TERMINAL_LIST {"qv_terminal_list"};
inline constexpr commands::Sync<ProseRunArgs> PROSE_RUN {"prose_run"};
// A compile can take long: it runs on the asynchronous run time with a time limit, never
// holding up the lane of synchronous calls (terminal polls among them).
inline constexpr commands::Async<ProseCompileArgs> PROSE_COMPILE {"prose_compile"};
inline constexpr commands::Sync<ProsePollArgs> PROSE_POLL {"prose_poll"};
inline constexpr commands::Sync<ProseKillArgs> PROSE_KILL {"prose_kill"};
inline constexpr commands::Sync<> PROSE_EXAMPLES {"prose_examples"};

inline constexpr std::tuple COMMANDS { TERMINAL_START, TERMINAL_POLL, TERMINAL_WRITE, TERMINAL_KILL, TERMINAL_LIST,
                                       PROSE_RUN, PROSE_COMPILE, PROSE_POLL, PROSE_KILL, PROSE_EXAMPLES };

} // namespace qv::terminals

// For the command table, under the folder's name.
namespace qv::commands::declared {
inline constexpr auto& terminals = qv::terminals::COMMANDS;
}
