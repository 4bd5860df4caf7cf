#include "dispatch/dispatcher.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <variant>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "core/log.h"
#include "dispatch/command_table.h"

namespace qv::dispatch {
namespace {

// A reply that is sent exactly once. An asynchronous arm that drops its reply function
// without calling it still gets the page an answer, instead of a call that never ends.
class ReplyOnce {
public:
    ReplyOnce(std::string command, shell::CommandReply reply, std::function<void()> on_sent = {})
        : m_command(std::move(command))
        , m_reply(std::move(reply))
        , m_on_sent(std::move(on_sent))
    {
    }
    ~ReplyOnce()
    {
        if (!m_sent.exchange(true))
            deliver(err_text(fmt::format("command {} ended without an answer", m_command)));
    }
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;
    void send(ArmResult result)
    {
        if (m_sent.exchange(true))
            return;
        deliver(std::move(result));
    }

private:
    void deliver(ArmResult result)
    {
        try {
            m_reply(checked(std::move(result)));
        } catch (...) {
            // The shell's reply path failed; nothing more can reach the page.
        }
        if (m_on_sent)
            m_on_sent();
    }
    // A value that the JSON writer refuses (a string that is not UTF-8) becomes the writer's
    // message, so the page never sees a success it cannot read.
    static ArmResult checked(ArmResult result)
    {
        try {
            if (result)
                (void)result->dump();
            else
                (void)result.error().dump();
        } catch (const std::exception& e) {
            return err_text(json_error_text(e));
        }
        return result;
    }

    std::string m_command;
    shell::CommandReply m_reply;
    std::function<void()> m_on_sent;
    std::atomic<bool> m_sent { false };
};

// Kept alive until the arm has replied.
struct PendingCall {
    std::optional<Call> call;
};

std::string exception_text(std::string_view command)
{
    try {
        throw;
    } catch (const log::Panic& p) {
        log::log_panic(log::format_location(p.where()), p.what());
        return fmt::format("command {} failed: {}", command, p.what());
    } catch (const std::exception& e) {
        log::log_panic("<unknown>:0:0", e.what());
        return fmt::format("command {} failed: {}", command, e.what());
    } catch (...) {
        log::log_panic("<unknown>:0:0", "<non-string panic payload>");
        return fmt::format("command {} failed", command);
    }
}

} // namespace

void Registry::insert(std::string_view name, Arm arm)
{
    const CommandName* entry = find_command(name);
    if (!entry) {
        m_problems.push_back(fmt::format("arm registered for {}, which is not a command of the table", name));
        return;
    }
    bool async = std::holds_alternative<AsyncArm>(arm);
    if (async != (entry->mode == CommandMode::Async)) {
        m_problems.push_back(fmt::format("arm for {} registered as {} but the command is {}", name,
                                         async ? "asynchronous" : "synchronous", async ? "synchronous" : "asynchronous"));
        return;
    }
    if (!m_arms.emplace(std::string(name), std::move(arm)).second)
        m_problems.push_back(fmt::format("arm for {} registered twice", name));
}

void Registry::add(std::string_view name, SyncArm arm)
{
    insert(name, Arm(std::in_place_type<SyncArm>, std::move(arm)));
}

void Registry::add_async(std::string_view name, AsyncArm arm)
{
    insert(name, Arm(std::in_place_type<AsyncArm>, std::move(arm)));
}

const Arm* Registry::find(std::string_view name) const
{
    auto it = m_arms.find(name);
    return it == m_arms.end() ? nullptr : &it->second;
}

struct Dispatcher::Runtime {
    explicit Runtime(unsigned threads) { pool.emplace(threads == 0 ? 1 : threads); }
    // Held shared by every call through the shell's handler, exclusively while closing, so a
    // call that arrives after the dispatcher is gone gets an answer instead of a dangling one.
    std::shared_mutex gate;
    bool open = true;
    std::mutex mutex;
    std::condition_variable idle;
    size_t in_flight = 0;
    std::optional<asio::thread_pool> pool;
};

Dispatcher::Dispatcher(const Registry& arms, const Deps& deps, unsigned async_threads)
    : m_arms(arms)
    , m_deps(deps)
    , m_runtime(std::make_shared<Runtime>(async_threads))
{
    for (const auto& problem : m_arms.problems())
        log::console(fmt::format("dispatch: {}", problem));
}

Dispatcher::~Dispatcher()
{
    {
        std::unique_lock gate(m_runtime->gate);
        m_runtime->open = false;
    }
    m_runtime->pool->stop();
    m_runtime->pool->join();
    // Tasks that never started are destroyed here, while everything they answer through
    // still exists: each gets its "ended without an answer" reply.
    m_runtime->pool.reset();
}

bool Dispatcher::invoke(const std::string& command, Json args, shell::CommandReply reply)
{
    const CommandName* entry = find_command(command);
    if (!entry)
        return false;

    const Arm* arm = m_arms.find(entry->name);
    const auto* async = arm ? std::get_if<AsyncArm>(arm) : nullptr;
    std::function<void()> on_sent;
    if (async) {
        std::lock_guard lock(m_runtime->mutex);
        ++m_runtime->in_flight;
        on_sent = [runtime = m_runtime.get()] {
            std::lock_guard lock(runtime->mutex);
            if (--runtime->in_flight == 0)
                runtime->idle.notify_all();
        };
    }
    auto once = std::make_shared<ReplyOnce>(command, std::move(reply), std::move(on_sent));
    if (!arm) {
        once->send(err_text(not_built_text(entry->name)));
        return true;
    }

    auto pending = std::make_shared<PendingCall>();
    pending->call.emplace(Call {
        .command = command,
        .args = ArgDecoder(command, args),
        .deps = m_deps,
        .state = m_deps.state,
        .app = m_deps.shell,
    });

    if (!async) {
        try {
            once->send(std::get<SyncArm>(*arm)(*pending->call));
        } catch (...) {
            once->send(err_text(exception_text(command)));
        }
        return true;
    }

    asio::post(*m_runtime->pool, [async, pending, once = std::move(once), command] {
        // The reply function keeps the call alive until the arm has answered.
        auto reply = [pending, once](ArmResult result) { once->send(std::move(result)); };
        try {
            (*async)(*pending->call, reply);
        } catch (...) {
            once->send(err_text(exception_text(command)));
        }
    });
    return true;
}

shell::CommandHandler Dispatcher::handler()
{
    return [this, runtime = m_runtime](const std::string& command, Json args, const shell::CommandCaller&,
                                       shell::CommandReply reply) {
        std::shared_lock gate(runtime->gate);
        if (!runtime->open) {
            reply(std::unexpected(OrderedJson(fmt::format("command {} not run: the application is shutting down", command))));
            return;
        }
        auto keep = std::make_shared<shell::CommandReply>(std::move(reply));
        if (!invoke(command, std::move(args), [keep](shell::CommandOutcome outcome) { (*keep)(std::move(outcome)); }))
            (*keep)(std::unexpected(OrderedJson(not_found_text(command))));
    };
}

void Dispatcher::wait_async_idle()
{
    std::unique_lock lock(m_runtime->mutex);
    m_runtime->idle.wait(lock, [&] { return m_runtime->in_flight == 0; });
}

} // namespace qv::dispatch
