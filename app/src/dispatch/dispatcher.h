#pragma once
// The command dispatcher: looks a page's call up in the command table and hands it to the
// arm that a subsystem added to the registry. Synchronous arms run inside invoke() on the caller's
// thread; the shell's calls run them one at a time on the dispatcher's own lane while the
// shell's command thread waits, so that exit need not wait for one. Asynchronous arms run as
// tasks on the dispatcher's asynchronous run time and reply when they are done.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "shell/shell.h"

namespace qv::dispatch {

class Dispatcher {
public:
    // `arms` and `deps` must outlive the dispatcher; the registry is complete by now.
    Dispatcher(const Registry& arms, const Deps& deps, unsigned async_threads = 2);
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

    // What exit calls (from any thread, also after the dispatcher is gone): the shell's calls
    // stop waiting for commands in flight and new calls are refused. A command still running
    // finishes on its own thread, answering nobody.
    std::function<void()> releaser();
    // Whether a command is still running (synchronous or asynchronous).
    bool busy();

private:
    struct Runtime;
    // invoke() without the catch-all.
    bool run(const std::string& command, Json args, shell::CommandReply& reply);
    const Registry& m_arms;
    const Deps& m_deps;
    std::shared_ptr<Runtime> m_runtime;
};

} // namespace qv::dispatch
