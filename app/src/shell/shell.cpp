#include "shell/shell.h"

#include <condition_variable>
#include <atomic>
#include <deque>
#include <thread>

#include "context/permissions.h"
#include "context/shell_config.h"
#include "core/args.h"
#include "core/paths.h"
#include "core/thread.h"
#if __has_include("core/resources.h")
#include "core/resources.h"
#define QV_HAVE_RESOURCES_DIR 1
#endif

namespace qv::shell {

// The one command thread: calls run in the order they arrived, one at a time.
struct Shell::CommandQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    CommandHandler handler;
    bool stopping = false;
    std::thread thread;

    CommandQueue()
        : thread([this] { loop(); })
    {
    }

    void loop()
    {
        set_current_thread_name("qv-commands");
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            stopping = true;
        }
        cv.notify_all();
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else if (thread.joinable())
            thread.detach();
    }
};

Shell::Shell()
    : m_commands(std::make_shared<CommandQueue>())
{
}

Shell::~Shell()
{
    stop_command_thread();
}

void Shell::stop_command_thread()
{
    m_commands->stop();
}

void Shell::set_command_handler(CommandHandler handler)
{
    std::lock_guard lock(m_commands->mutex);
    m_commands->handler = std::move(handler);
}

void Shell::add_run_event_callback(RunEventCallback callback)
{
    std::lock_guard lock(m_run_mutex);
    m_run_callbacks.push_back(std::move(callback));
}

void Shell::fire_run_event(RunEvent event)
{
    std::vector<RunEventCallback> callbacks;
    {
        std::lock_guard lock(m_run_mutex);
        callbacks = m_run_callbacks;
    }
    for (auto& callback : callbacks)
        callback(event);
}

CommandOutcome Shell::run_shell_operation(const std::string& command, const Json& args)
{
    ArgDecoder decoder(command, args);
    auto text = decoder.text("text");
    if (!text)
        return std::unexpected(OrderedJson(text.error().message));
    if (auto written = clipboard_write_text(*text); !written)
        return std::unexpected(OrderedJson(written.error().message));
    return OrderedJson(nullptr);
}

void Shell::deliver_command(const CommandCaller& caller, std::string command, Json args, CommandReply raw_reply)
{
    // Exactly one answer reaches the page, whatever the handler does.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    CommandReply reply = [answered, raw_reply = std::move(raw_reply)](CommandOutcome outcome) {
        if (!answered->exchange(true))
            raw_reply(std::move(outcome));
    };
    if (auto allowed = context::check_access(command, caller.window_label, caller.url); !allowed) {
        reply(std::unexpected(OrderedJson(allowed.error().message)));
        return;
    }
    auto queue = m_commands;
    std::lock_guard lock(queue->mutex);
    if (queue->stopping) {
        reply(std::unexpected(OrderedJson("the application is shutting down")));
        return;
    }
    queue->jobs.push_back([this, queue, caller, command = std::move(command), args = std::move(args), reply = std::move(reply)]() mutable {
        if (command == context::OP_CLIPBOARD_WRITE_TEXT) {
            reply(run_shell_operation(command, args));
            return;
        }
        CommandHandler handler;
        {
            std::lock_guard lock(queue->mutex);
            handler = queue->handler;
        }
        if (!handler) {
            reply(std::unexpected(OrderedJson(fmt::format("Command {} not found", command))));
            return;
        }
        // A throwing command must not end the command thread; the page gets the reason.
        try {
            handler(command, std::move(args), caller, reply);
        } catch (const std::exception& e) {
            reply(std::unexpected(OrderedJson(fmt::format("command {} failed: {}", command, e.what()))));
        }
    });
    queue->cv.notify_all();
}

Result<std::unique_ptr<proc::Child>> Shell::spawn(proc::SpawnOptions options)
{
    return proc::spawn(std::move(options));
}

std::filesystem::path Shell::sidecar_path(std::string_view name)
{
    auto exe = proc::current_exe();
    if (!exe)
        return std::filesystem::path(name);
    return exe->parent_path() / std::filesystem::path(name).filename();
}

Result<std::unique_ptr<proc::Child>> Shell::spawn_sidecar(std::string_view name, std::vector<std::string> args,
                                                          proc::SpawnOptions options)
{
    options.program = sidecar_path(name).string();
    options.args = std::move(args);
    return proc::spawn(std::move(options));
}

Result<std::filesystem::path> data_dir_for(std::string_view identifier) { return paths::data_dir_for(identifier); }

Result<std::filesystem::path> Shell::app_data_dir() const
{
    return paths::data_dir_for(context::IDENTIFIER);
}

std::filesystem::path Shell::resources_dir() const
{
#ifdef QV_HAVE_RESOURCES_DIR
    return qv::resources_dir();
#else
    return std::filesystem::path("resources");
#endif
}

std::string Shell::identifier() const
{
    return std::string(context::IDENTIFIER);
}

} // namespace qv::shell
