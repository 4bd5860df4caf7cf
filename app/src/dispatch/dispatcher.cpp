#include "dispatch/dispatcher.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <variant>

#include <fmt/format.h>

#include "core/log.h"
#include "core/work_queue.h"
#include "dispatch/command_names.h"

namespace qv::dispatch {
namespace {

// Kept alive until the arm has replied.
struct PendingCall {
    std::optional<Call> call;
};

// Only whether it decoded counts; the value is the arm's to read once it is built.
template<typename T>
Result<void> decoded(const Result<T>& result)
{
    if (!result)
        return std::unexpected(result.error());
    return {};
}

template<typename Reader>
Result<void> decode_scalar(const Reader& reader, const commands::Argument& arg)
{
    using enum commands::ArgType;
    const auto key = arg.key;
    switch (arg.type) {
    case Text:
        return arg.optional ? decoded(reader.opt_text(key)) : decoded(reader.text(key));
    case Bool:
        return arg.optional ? decoded(reader.opt_boolean(key)) : decoded(reader.boolean(key));
    case U64:
        return arg.optional ? decoded(reader.opt_u64(key)) : decoded(reader.u64(key));
    case I64:
        return arg.optional ? decoded(reader.opt_i64(key)) : decoded(reader.i64(key));
    case Json:
        return arg.optional ? decoded(reader.opt_value(key)) : decoded(reader.value(key));
    case Uuid:
        if constexpr (requires { reader.uuid(key); })
            return arg.optional ? decoded(reader.opt_uuid(key)) : decoded(reader.uuid(key));
        break;
    case Record:
        break;
    }
    return fail(fmt::format("{} has a type its reader does not know", key));
}

// A record argument: the fields that are there are read first, then the missing required ones
// are reported, as a JSON reader meets them only after the whole object.
Result<void> decode_record(const ArgDecoder& args, const commands::Argument& arg)
{
    auto fields = commands::record_fields(arg.record);
    std::vector<std::string_view> names;
    for (const auto& field : fields)
        names.push_back(field.key);
    auto reader = TRY(args.record(arg.key, arg.record, names));
    for (const auto& field : fields)
        if (reader.has(field.key))
            TRY(decode_scalar(reader, field));
    for (const auto& field : fields)
        if (!field.optional && !reader.has(field.key))
            TRY(decode_scalar(reader, field));
    return {};
}

// What the table lists for a command whose arm is not built: its arguments are decoded all the
// same, so a page's call gets the argument error it will get once the arm exists.
Result<void> decode_listed_arguments(const CommandName& entry, const ArgDecoder& args)
{
    for (const auto& arg : commands::arguments(entry))
        TRY(arg.type == commands::ArgType::Record ? decode_record(args, arg) : decode_scalar(args, arg));
    return {};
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
    explicit Runtime(unsigned threads)
        : pool("qv-async-calls", threads)
    {
    }
    // Held shared by every call through the shell's handler, exclusively while closing, so a
    // call that arrives after the dispatcher is gone gets an answer instead of a dangling one.
    std::shared_mutex gate;
    bool open = true;
    std::mutex mutex;
    std::condition_variable idle;
    size_t in_flight = 0;
    // The shell's calls, one at a time in arrival order; the page's call is read here too, so
    // it crosses no thread between the window and its command. Exit can give up the calls
    // still queued (a sign-in that still waits on the cloud must not hold the window open).
    std::shared_ptr<WorkQueue> lane = std::make_shared<WorkQueue>("qv-sync-calls");
    WorkQueue pool;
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
    // A call that still runs after the calls were given up finishes before its arm goes.
    m_runtime->lane->stop();
    // Tasks that never started are dropped here, while everything they answer through still
    // exists: each gets its "ended without an answer" reply.
    m_runtime->pool.release();
    m_runtime->pool.stop();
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
        auto decoded = decode_listed_arguments(*entry, ArgDecoder(command, args));
        reply(err_text(decoded ? not_built_text(entry->name) : decoded.error().message));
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

    m_runtime->pool.post([async, pending, reply, command](bool refused) {
        if (refused)
            return;
        // The reply function keeps the call alive until the arm has answered.
        try {
            (*async)(*pending->call, [pending, reply](ArmResult result) { reply(std::move(result)); });
        } catch (...) {
            reply(err_text(bridge::failure_text(command)));
        }
    });
    return true;
}

void Dispatcher::run_call(const std::string& command, Json args, shell::CommandReply reply)
{
    std::shared_lock gate(m_runtime->gate);
    if (!m_runtime->open || m_runtime->released)
        return refuse_at_exit(command, reply);
    // The bridge's catch-all is around the call; a throw ends here the same way for a call
    // that came from elsewhere.
    try {
        if (!run(command, std::move(args), reply))
            reply(std::unexpected(OrderedJson(not_found_text(command))));
    } catch (...) {
        reply(err_text(bridge::failure_text(command)));
    }
}

void Dispatcher::refuse_at_exit(const std::string& command, const shell::CommandReply& reply)
{
    reply(std::unexpected(OrderedJson(fmt::format("command {} not run: the application is shutting down", command))));
}

shell::CommandHandler Dispatcher::handler()
{
    return [this, runtime = m_runtime](const std::string& command, Json args, const shell::CommandCaller&,
                                       shell::CommandReply reply) {
        // The shell's calls arrive on the lane already.
        if (runtime->lane->on_worker())
            return run_call(command, std::move(args), std::move(reply));
        {
            std::shared_lock gate(runtime->gate);
            if (!runtime->open || runtime->released)
                return refuse_at_exit(command, reply);
        }
        runtime->lane->post([this, command, args = std::move(args), reply](bool refused) mutable {
            // Given up at exit: a call that never started is refused.
            if (refused)
                return refuse_at_exit(command, reply);
            run_call(command, std::move(args), std::move(reply));
        });
    };
}

shell::CommandLane Dispatcher::lane()
{
    return m_runtime->lane;
}

std::function<void()> Dispatcher::releaser()
{
    return [runtime = m_runtime] {
        runtime->released = true;
        runtime->lane->release();
    };
}

bool Dispatcher::busy()
{
    if (m_runtime->lane->busy())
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
