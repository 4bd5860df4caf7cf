#include "workspace_sync/workspace_client.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace qv::workspace_sync {

Error workspace_error::of(const cloud::Failure& failure)
{
    if (!failure.sent() || failure.auth_rejected())
        return not_logged_in();
    return request(failure.text());
}

std::string Shared::token() const
{
    auto t = cloud.token();
    return t ? *t : std::string();
}

void Shared::say(std::string_view line) const
{
    if (console)
        console(line);
    else
        log::console_line(line);
}

Shared::Shared(cloud::Client cloud, std::optional<std::filesystem::path> cursor_dir, SyncOptions options)
    : cloud(std::move(cloud))
    , cursor_dir(std::move(cursor_dir))
    , console(options.console)
    , options(std::move(options))
{
}

void Shared::sleep(std::chrono::milliseconds d)
{
    std::unique_lock lock(m_wake_mutex);
    cloud.clock().wait_for(lock, m_wake, d, [&] { return !running.load() || m_nudged; });
    m_nudged = false;
}

void Shared::wake()
{
    {
        std::lock_guard lock(m_wake_mutex);
    }
    m_wake.notify_all();
}

void Shared::nudge()
{
    {
        std::lock_guard lock(m_wake_mutex);
        m_nudged = true;
    }
    m_wake.notify_all();
}

std::shared_ptr<WorkspaceClient> WorkspaceClient::with_cursor_dir(const cloud::Client& cloud, std::optional<std::filesystem::path> cursor_dir,
                                                                  SyncOptions options)
{
    std::shared_ptr<WorkspaceClient> client(new WorkspaceClient());
    client->m_shared = std::make_shared<Shared>(cloud.pinned(), std::move(cursor_dir), std::move(options));
    return client;
}

WorkspaceClient::~WorkspaceClient()
{
    (void)stop();
}

void WorkspaceClient::set_cursor_dir(std::filesystem::path path)
{
    std::lock_guard lock(m_shared->dir_mutex);
    m_shared->cursor_dir = std::move(path);
}

void WorkspaceClient::token_changed() { m_shared->nudge(); }

void WorkspaceClient::start()
{
    if (m_shared->running.exchange(true))
        return;
    std::optional<std::filesystem::path> dir;
    {
        std::lock_guard lock(m_shared->dir_mutex);
        dir = m_shared->cursor_dir;
    }
    std::string token = m_shared->token();
    std::lock_guard lock(m_handle_mutex);
    auto task = BackgroundTask::start("workspace-sync", [shared = m_shared, dir = std::move(dir), token = std::move(token)](
                                                            const StopToken& stop) mutable {
        stop.on_stop([shared] {
            shared->running = false;
            shared->wake();
        });
        sync_loop(std::move(shared), std::move(dir), std::move(token));
    });
    if (!task) {
        log::console_line("failed to spawn workspace-sync thread");
        std::abort();
    }
    m_task = std::move(*task);
}

WorkspaceStatus WorkspaceClient::status() const
{
    return WorkspaceStatus { m_shared->running.load(), m_shared->last_event_id.load(), m_shared->tasks_processed.load() };
}

bool WorkspaceClient::stop(std::chrono::milliseconds deadline)
{
    m_shared->running = false;
    m_shared->wake();
    std::lock_guard lock(m_handle_mutex);
    return m_task.stop(deadline);
}

std::string desktop_device_id()
{
    auto valid = [](const char* name) -> std::optional<std::string> {
        auto v = env::get(name);
        if (!v || !utf8::is_valid(*v))
            return std::nullopt;
        return v;
    };
    if (auto id = valid("VORA_DESKTOP_DEVICE_ID"); id && !text::is_blank(*id))
        return *id;
    if (auto v = valid("COMPUTERNAME"))
        return *v;
    if (auto v = valid("HOSTNAME"))
        return *v;
    return "quorvane-desktop";
}

std::string now_iso8601(Clock& clock) { return utc_iso8601(static_cast<int64_t>(clock.epoch_ms() / 1000)); }

} // namespace qv::workspace_sync
