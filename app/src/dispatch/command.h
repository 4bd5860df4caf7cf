#pragma once
// How a subsystem provides the body of a command to the dispatcher.
//
// The dispatcher owns the fixed table of command names (their order, and whether each is
// synchronous or asynchronous). Each subsystem registers the arm of its own commands from its
// own source file:
//
//     QV_COMMAND_ARM(qv_secret_list, [](qv::dispatch::Call& call) -> qv::dispatch::ArmResult {
//         auto name = TRY_ARG(call.args.text("name"));
//         ...
//         return qv::OrderedJson(nullptr);
//     });
//
// A name of the table without a registered arm answers that the command is not built yet.
// qv_app is linked whole-archive (target qv_app_all), so these static registrations are kept.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/args.h"
#include "core/json.h"

namespace qv {
struct AppState;
namespace shell {
class Shell;
}
namespace pairing_commands {
struct PairingCommands;
}
namespace workspace_sync {
class WorkspaceClient;
}
}

namespace qv::dispatch {

// Success: the result value (records keep declared key order). Failure: the error value,
// a JSON string for most commands, a {code, message} object for task and agent commands.
using ArmResult = std::expected<OrderedJson, OrderedJson>;

struct Call {
    std::string command;
    ArgDecoder args;            // decodes the camelCase argument keys with the dispatcher's texts
    AppState& state;            // key `state`
    shell::Shell& app;          // the application handle (keys `app` / `appHandle`)
    pairing_commands::PairingCommands* cmds = nullptr;     // key `cmds`
    workspace_sync::WorkspaceClient* client = nullptr;     // key `client`
};

using SyncArm = std::function<ArmResult(Call&)>;
// Asynchronous arms run on the asynchronous run time and call `reply` exactly once.
using AsyncArm = std::function<void(Call&, std::function<void(ArmResult)> reply)>;

// Registers the arm for a command name. A second registration of one name is a programming
// error (reported at start-up by the dispatcher's self-check).
bool register_sync_arm(std::string_view name, SyncArm arm);
bool register_async_arm(std::string_view name, AsyncArm arm);

// Error value helpers.
inline std::unexpected<OrderedJson> err_text(std::string text) { return std::unexpected<OrderedJson>(OrderedJson(std::move(text))); }

// A subsystem's result as the page receives it: the value, or its error message as text;
// a result without a value answers null.
template<typename T>
ArmResult answer(const Result<T>& r)
{
    if (!r)
        return err_text(r.error().message);
    if constexpr (std::is_void_v<T>)
        return OrderedJson(nullptr);
    else
        return OrderedJson(*r);
}

} // namespace qv::dispatch

#define QV_DISPATCH_CONCAT2(a, b) a##b
#define QV_DISPATCH_CONCAT(a, b) QV_DISPATCH_CONCAT2(a, b)
#define QV_COMMAND_ARM(name, ...) \
    static const bool QV_DISPATCH_CONCAT(qv_arm_registered_, __LINE__) = ::qv::dispatch::register_sync_arm(#name, __VA_ARGS__)
#define QV_ASYNC_COMMAND_ARM(name, ...) \
    static const bool QV_DISPATCH_CONCAT(qv_arm_registered_, __LINE__) = ::qv::dispatch::register_async_arm(#name, __VA_ARGS__)

// TRY_ARG(expr): unwraps an argument decoding result, or returns its wrapped error text as
// the arm's failure reply.
#define TRY_ARG(expr)                                                                          \
    ({                                                                                         \
        auto&& _qv_arg = (expr);                                                               \
        if (!_qv_arg) [[unlikely]]                                                             \
            return ::qv::dispatch::err_text(std::move(_qv_arg).error().message);               \
        std::move(_qv_arg).value();                                                            \
    })
