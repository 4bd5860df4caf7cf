#pragma once
// The command dispatcher: looks a page's call up in the command table and hands it to the
// arm that a subsystem registered for it. Synchronous arms run inside invoke() on the caller's
// thread (the shell's one command thread); asynchronous arms run as tasks on the dispatcher's
// asynchronous run time and reply when they are done.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"
#include "dispatch/command.h"
#include "shell/shell.h"

namespace qv::dispatch {

// Problems found among the registered arms (a name registered twice, an arm for a name that
// is not in the table). Empty when all is well.
std::vector<std::string> registration_problems();
// Whether some subsystem registered an arm for this name.
bool has_arm(std::string_view name);

using Arm = std::variant<SyncArm, AsyncArm>;
using ArmMap = std::map<std::string, Arm, std::less<>>;

class Dispatcher {
public:
    // `app` must outlive the dispatcher. The managed states are looked up on every call.
    // `arms` replaces the registered arms (tests).
    explicit Dispatcher(shell::Shell& app, unsigned async_threads = 2, std::optional<ArmMap> arms = std::nullopt);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // False when the name is not in the table: then nothing was replied. Otherwise the reply
    // is sent exactly once: before returning for a synchronous command, later for an
    // asynchronous one.
    bool invoke(const std::string& command, Json args, shell::CommandReply reply);

    // The shell's command handler: answers a name that is not in the table with the
    // not-found text itself. It may outlive the dispatcher: calls then get a refusal. What a
    // synchronous arm throws is left to the bridge's catch-all around it.
    shell::CommandHandler handler();

    // Waits until every asynchronous task started so far has replied (tests, the driver).
    void wait_async_idle();

private:
    struct Runtime;
    const Arm* find_arm(std::string_view name) const;
    // invoke() without the catch-all.
    bool run(const std::string& command, Json args, shell::CommandReply& reply);
    shell::Shell& m_app;
    std::optional<ArmMap> m_arms;
    std::shared_ptr<Runtime> m_runtime;
};

} // namespace qv::dispatch
