#include "dispatch/dispatcher.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <variant>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "core/log.h"
#include "core/thread.h"
#include "dispatch/command_names.h"

namespace qv::dispatch {
namespace {

// Kept alive until the arm has replied.
struct PendingCall {
    std::optional<Call> call;
};

// The thread that runs the shell's synchronous calls, one at a time in arrival order, while
// the shell's command thread waits for each. The wait can be given up at exit (a sign-in
// that still waits on the cloud must not hold the window open); the call then finishes here
// and its answer goes to a page that is gone.
class SyncLane {
public:
    SyncLane()
        : m_thread([this] { loop(); })
    {
    }
    ~SyncLane() { stop(); }

    // Lets the call that runs finish, then ends the thread.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    enum class Outcome { Done, NotRun, StillRunning };

    // Runs `job` on the lane and waits for it, unless the waits are given up first.
    Outcome run(std::function<void()> job)
    {
        auto progress = std::make_shared<Progress>();
        std::unique_lock lock(m_mutex);
        if (m_released)
            return Outcome::NotRun;
        m_jobs.push_back({ std::move(job), progress });
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return progress->done || m_released; });
        return progress->done ? Outcome::Done : progress->started ? Outcome::StillRunning : Outcome::NotRun;
    }

    // Gives up every wait; calls not started yet are dropped, later ones are not run.
    void release()
    {
        std::deque<Job> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
            dropped.swap(m_jobs);
        }
        m_changed.notify_all();
    }

    bool busy()
    {
        std::lock_guard lock(m_mutex);
        return m_running || !m_jobs.empty();
    }

private:
    struct Progress {
        bool started = false;
        bool done = false;
    };
    struct Job {
        std::function<void()> fn;
        std::shared_ptr<Progress> progress;
    };

    void loop()
    {
        set_current_thread_name("qv-sync-calls");
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_running = true;
            job.progress->started = true;
            lock.unlock();
            job.fn();
            job.fn = nullptr;
            lock.lock();
            m_running = false;
            job.progress->done = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    bool m_running = false;
    bool m_released = false;
    bool m_stopping = false;
    std::thread m_thread;
};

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

void Registry::require_every_command()
{
    for (const auto& entry : command_names())
        if (!has(entry.name))
            m_problems.push_back(fmt::format("no arm registered for {}", entry.name));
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
    SyncLane lane;
    std::atomic<bool> released { false };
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
    // A call that still runs after the waits were given up finishes before its arm goes.
    m_runtime->lane.stop();
    m_runtime->pool->stop();
    m_runtime->pool->join();
    // Tasks that never started are destroyed here, while everything they answer through
    // still exists: each gets its "ended without an answer" reply.
    m_runtime->pool.reset();
}

bool Dispatcher::invoke(const std::string& command, Json args, shell::CommandReply reply)
{
    // Calls through the shell's handler meet the bridge's catch-all; these meet the same one here.
    try {
        return run(command, std::move(args), reply);
    } catch (...) {
        reply(err_text(bridge::failure_text(command)));
        return true;
    }
}

bool Dispatcher::run(const std::string& command, Json args, shell::CommandReply& reply)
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
    // The reply is the one exactly-once guard: an arm that drops it unanswered still gets the
    // page an answer, instead of a call that never ends.
    reply.track(command, std::move(on_sent));
    if (!arm) {
        // A programming error that require_every_command() reports at start.
        reply(err_text(fmt::format("command {} failed: no arm registered", entry->name)));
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
        reply(std::get<SyncArm>(*arm)(*pending->call));
        return true;
    }

    asio::post(*m_runtime->pool, [async, pending, reply, command] {
        // The reply function keeps the call alive until the arm has answered.
        try {
            (*async)(*pending->call, [pending, reply](ArmResult result) { reply(std::move(result)); });
        } catch (...) {
            reply(err_text(bridge::failure_text(command)));
        }
    });
    return true;
}

shell::CommandHandler Dispatcher::handler()
{
    return [this, runtime = m_runtime](const std::string& command, Json args, const shell::CommandCaller&,
                                       shell::CommandReply reply) {
        auto refuse = [&] {
            reply(std::unexpected(OrderedJson(fmt::format("command {} not run: the application is shutting down", command))));
        };
        std::shared_lock gate(runtime->gate);
        if (!runtime->open || runtime->released) {
            refuse();
            return;
        }
        auto outcome = runtime->lane.run([this, command, args = std::move(args), reply]() mutable {
            // The bridge's catch-all is on the other thread; a throw ends here the same way.
            try {
                if (!run(command, std::move(args), reply))
                    reply(std::unexpected(OrderedJson(not_found_text(command))));
            } catch (...) {
                reply(err_text(bridge::failure_text(command)));
            }
        });
        // Given up at exit: a call that never started is refused; one that runs answers later
        // into a reply that is dropped.
        if (outcome == SyncLane::Outcome::NotRun)
            refuse();
    };
}

std::function<void()> Dispatcher::releaser()
{
    return [runtime = m_runtime] {
        runtime->released = true;
        runtime->lane.release();
    };
}

bool Dispatcher::busy()
{
    if (m_runtime->lane.busy())
        return true;
    std::lock_guard lock(m_runtime->mutex);
    return m_runtime->in_flight > 0;
}

void Dispatcher::wait_async_idle()
{
    std::unique_lock lock(m_runtime->mutex);
    m_runtime->idle.wait(lock, [&] { return m_runtime->in_flight == 0; });
}

} // namespace qv::dispatch
