#pragma once
// The command dispatcher: looks a page's call up in the command table and hands it to the
// arm that a subsystem added to the registry. Synchronous arms run inside invoke() on the caller's
// thread; the shell's calls run them one at a time on the dispatcher's own lane, where the
// shell hands each page call straight from the window, so that a call crosses two threads
// and exit need not wait for one. Asynchronous arms run as tasks on the dispatcher's
// asynchronous run time and reply when they are done.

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
    // not-found text itself. On the lane it runs the call there and then; from any other
    // thread it queues the call on the lane and returns. It may outlive the dispatcher: calls
    // then get a refusal.
    shell::CommandHandler handler();
    // The lane the shell runs page calls on (Shell::set_command_handler).
    shell::CommandLane lane();

    // Waits until every asynchronous task started so far has replied (tests, the driver).
    void wait_async_idle();

    // What exit calls (from any thread, also after the dispatcher is gone): the calls queued
    // on the lane and new ones are refused. A command still running finishes on the lane,
    // answering nobody.
    std::function<void()> releaser();
    // Whether a command is still running (synchronous or asynchronous).
    bool busy();

private:
    struct Runtime;
    // invoke() without the catch-all.
    bool run(const std::string& command, Json args, shell::CommandReply& reply);
    // One of the shell's calls, on the lane.
    void run_call(const std::string& command, Json args, shell::CommandReply reply);
    static void refuse_at_exit(const std::string& command, const shell::CommandReply& reply);
    const Registry& m_arms;
    const Deps& m_deps;
    std::shared_ptr<Runtime> m_runtime;
};

} // namespace qv::dispatch
