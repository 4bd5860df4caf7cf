#pragma once
// How a subsystem provides the bodies of its commands to the dispatcher.
//
// Each subsystem declares its commands in its folder's commands.h (commands/declare.h) and
// adds their arms from its feature's register_commands(Registry&, const Deps&), which the
// composition root calls once before the program serves commands. An arm gets the call and
// its argument record, already read:
//
//     registry.add(TERMINAL_POLL, [](Call& call, const TerminalPollArgs& args) -> ArmResult { ... });
//     registry.add(TASK_SYNC, [](Call& call, TaskSyncArgs args, Reply reply) { ... });
//
// Every name of the table has an arm; one without is a programming error that
// require_every_command() reports.

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "commands/declare.h"
#include "core/args.h"
#include "core/json.h"

// An Error that TRY returns from an arm answers its message as text: argument errors and the
// failures of every command outside the task and agent groups reach the page so.
template<>
struct qv::ErrorValue<qv::OrderedJson> {
    static OrderedJson from(Error&& error) { return OrderedJson(std::move(error.message)); }
};

namespace qv {
struct AppState;
namespace shell {
class Shell;
}
}

namespace qv::dispatch {

// Success: the result value (records keep declared key order). Failure: the error value,
// a JSON string for most commands, a {code, message} object for task and agent commands.
using ArmResult = std::expected<OrderedJson, OrderedJson>;

struct Deps;

struct Call {
    std::string command;
    ArgDecoder args;  // decodes the camelCase argument keys with the dispatcher's texts
    const Deps& deps; // what the handlers work with
    AppState& state;  // deps.state, kept short for the handlers
    shell::Shell& app; // deps.shell
};

using SyncArm = std::function<ArmResult(Call&)>;
// Asynchronous arms run on the asynchronous run time and call `reply` exactly once.
using Reply = std::function<void(ArmResult)>;
using AsyncArm = std::function<void(Call&, Reply reply)>;

// Error value helpers.
inline std::unexpected<OrderedJson> err_text(std::string text) { return std::unexpected<OrderedJson>(OrderedJson(std::move(text))); }

using Arm = std::variant<SyncArm, AsyncArm>;

// The arms of every command, filled by the subsystems before the dispatcher serves calls and
// read-only after that.
class Registry {
public:
    // A second arm for one name, an arm for a name outside the table or of the wrong mode is a
    // programming error: it is not added and shows in problems().
    void add(std::string_view name, SyncArm arm);
    void add_async(std::string_view name, AsyncArm arm);
    // A declared command's arm: `arm(call, args)` for a synchronous command, `arm(call, args,
    // reply)` for an asynchronous one, without `args` when it has none. Its argument record is
    // read first; a fault is the answer and the arm does not run.
    template<typename Args, typename F>
    void add(const commands::Sync<Args>& command, F arm);
    template<typename Args, typename F>
    void add(const commands::Async<Args>& command, F arm);
    const Arm* find(std::string_view name) const;
    bool has(std::string_view name) const { return find(name) != nullptr; }
    // Adds a problem for every name of the table that has no arm (once every arm is added).
    void require_every_command();
    const std::vector<std::string>& problems() const { return m_problems; }

private:
    void insert(std::string_view name, Arm arm);
    std::map<std::string, Arm, std::less<>> m_arms;
    std::vector<std::string> m_problems;
};

template<typename Args, typename F>
void Registry::add(const commands::Sync<Args>& command, F arm)
{
    if constexpr (std::is_same_v<Args, commands::NoArgs>) {
        add(command.name, SyncArm(std::move(arm)));
    } else {
        add(command.name, SyncArm([arm = std::move(arm)](Call& call) -> ArmResult {
            auto args = TRY(commands::read_arguments<Args>(call.args));
            return arm(call, std::move(args));
        }));
    }
}

template<typename Args, typename F>
void Registry::add(const commands::Async<Args>& command, F arm)
{
    if constexpr (std::is_same_v<Args, commands::NoArgs>) {
        add_async(command.name, AsyncArm(std::move(arm)));
    } else {
        add_async(command.name, AsyncArm([arm = std::move(arm)](Call& call, Reply reply) {
            auto args = commands::read_arguments<Args>(call.args);
            if (!args)
                return reply(err_text(std::move(args.error().message)));
            arm(call, std::move(*args), std::move(reply));
        }));
    }
}

// A record as the reply value.
template<typename T>
OrderedJson to_reply(const T& record)
{
    OrderedJson out;
    to_json(out, record);
    return out;
}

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
