#include "shell/shell.h"

#include "shell/operations.h"

#include "shell_config/permissions.h"
#include "shell_config/shell_config.h"
#include "core/args.h"
#include "core/paths.h"
#include "core/thread.h"
#include "core/env.h"
#include "core/log.h"
#include "core/resources.h"

namespace qv::shell {

Shell::Shell(bridge::AccessCheck check_access)
    : m_bridge(std::make_unique<bridge::Bridge>(bridge::Policy {
          .check_access = check_access ? std::move(check_access) : bridge::AccessCheck(&shell_config::check_access),
          .origin_of = &shell_config::origin_of,
          .emit_name = std::string(shell_config::OP_EVENT_EMIT),
          .emit = [this](const std::string& event, const Json& payload) { (void)emit(event, payload); },
      }))
{
    add_operation(shell_config::OP_CLIPBOARD_WRITE_TEXT,
                  [this](const std::string& command, Json args, const CommandCaller&, CommandReply reply) {
                      reply(run_shell_operation(command, args));
                  });
    add_operations();
}

Shell::~Shell()
{
    stop_commands();
    stop_background_work();
}

void Shell::stop_commands()
{
    m_bridge->stop();
}

void Shell::stop_background_work()
{
    for (const auto& name : m_operations->tasks.stop())
        report_not_stopped(name, BackgroundTask::DEFAULT_DEADLINE);
}

void Shell::set_command_handler(CommandHandler handler, CommandLane lane)
{
    m_bridge->set_handler(std::move(handler), std::move(lane));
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

void Shell::add_operation(std::string_view name, CommandHandler operation)
{
    // Only names of the one table, so that the access table and the pages' names cover each.
    if (!shell_config::is_shell_operation(name))
        QV_PANIC("{} is not in the shell's operation table", name);
    m_bridge->add_operation(std::string(name), std::move(operation));
}

bool Shell::has_operation(std::string_view name) const
{
    return m_bridge->has_operation(name);
}

Result<void> Shell::run_in_background(std::string name, BackgroundTask::Body body)
{
    return m_operations->tasks.spawn(std::move(body), std::move(name));
}

bool Shell::background_work_running()
{
    return m_operations->tasks.running() > 0;
}

uint32_t Shell::keep_resource(std::shared_ptr<HeldResource> resource)
{
    std::lock_guard lock(m_operations->mutex);
    uint32_t id = m_operations->next_id++;
    m_operations->resources.emplace(id, std::move(resource));
    return id;
}

void Shell::with_held_resource(uint32_t rid, const std::function<void(HeldResource*)>& fn)
{
    std::lock_guard lock(m_operations->mutex);
    auto it = m_operations->resources.find(rid);
    auto* held = it == m_operations->resources.end() ? nullptr : std::get_if<std::shared_ptr<HeldResource>>(&it->second);
    fn(held ? held->get() : nullptr);
}

void Shell::deliver_command(const CommandCaller& caller, std::string command, Json args, CommandReply reply)
{
    m_bridge->call(caller, std::move(command), std::move(args), std::move(reply));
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
    return paths::data_dir_for(shell_config::IDENTIFIER);
}

std::filesystem::path Shell::resources_dir() const
{
    return qv::resources_dir();
}

std::string Shell::identifier() const
{
    return std::string(shell_config::IDENTIFIER);
}

} // namespace qv::shell
