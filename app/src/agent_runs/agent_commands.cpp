#include "agent_runs/agent_commands.h"

#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "agent_client/device_id.h"
#include "agent_client/launch.h"
#include "agent_client/times.h"
#include "agent_runs/agent_runs.h"
#include "agent_runs/scheduler.h"
#include "agent_tick/tick.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"

namespace qv::agent_runs {

namespace stdfs = std::filesystem;

namespace {

std::unexpected<Error> command_error(std::string code, std::string message)
{
    return fail(std::move(message), std::move(code));
}

bool blank(const std::optional<std::string>& v) { return !v || text::is_blank(*v); }

std::optional<std::string> kept(const std::optional<std::string>& v)
{
    return blank(v) ? std::nullopt : v;
}

std::string normalised(const std::string& v) { return text::ascii_lower(text::trim_white_space(v)); }

std::string choice(const std::optional<std::string>& v, std::string_view fallback)
{
    return blank(v) ? std::string(fallback) : normalised(*v);
}

} // namespace

CommandResult<std::string> token_or_login_error(const cloud::Client& cloud)
{
    auto jwt = cloud.token();
    if (!jwt)
        return command_error("not_logged_in",
                             fmt::format("no VORA session token: {}. Sign in from the Tasks page first.", jwt.error().message));
    return *jwt;
}

CommandResult<std::string> token_or_signin_error(const cloud::Client& cloud)
{
    auto jwt = cloud.token();
    if (!jwt)
        return command_error("not_signed_in", jwt.error().message);
    return *jwt;
}

AgentTaskCreateArgs create_body(const AgentTaskCreateArgs& a)
{
    AgentTaskCreateArgs c;
    c.name = std::string(text::trim_white_space(a.name));
    c.prompt = a.prompt;
    c.description = kept(a.description);
    c.workflow = kept(a.workflow);
    c.model_id = kept(a.model_id);
    c.tool_execution = choice(a.tool_execution, "server");
    c.notify = choice(a.notify, "workspace");
    c.priority = choice(a.priority, "medium");
    c.enabled = a.enabled.value_or(true);
    c.local_id = kept(a.local_id);
    return c;
}

agent_client::AgentTaskPatch patch_body(const AgentTaskUpdateArgs& a)
{
    agent_client::AgentTaskPatch p;
    if (a.name)
        p.name = std::string(text::trim_white_space(*a.name));
    p.prompt = a.prompt;
    p.description = a.description;
    p.workflow = a.workflow;
    p.model_id = a.model_id;
    if (a.tool_execution)
        p.tool_execution = normalised(*a.tool_execution);
    if (a.notify)
        p.notify = normalised(*a.notify);
    if (a.priority)
        p.priority = normalised(*a.priority);
    p.enabled = a.enabled;
    return p;
}

CommandResult<std::vector<agent_client::AgentTask>> task_list(const cloud::Client& cloud)
{
    TRY(token_or_login_error(cloud));
    auto list = agent_client::list_agent_tasks(cloud);
    if (!list)
        return command_error("list_failed", list.error().message);
    return std::move(*list);
}

CommandResult<agent_client::AgentTask> task_create(const cloud::Client& cloud, const AgentTaskCreateArgs& args)
{
    TRY(token_or_login_error(cloud));
    if (text::is_blank(args.name))
        return command_error("invalid_name", "the task needs a name");
    if (text::is_blank(args.prompt))
        return command_error("invalid_prompt", "the task needs a prompt");
    auto task = agent_client::create_agent_task(cloud, create_body(args));
    if (!task)
        return command_error("create_failed", task.error().message);
    return std::move(*task);
}

CommandResult<agent_client::AgentTask> task_update(const cloud::Client& cloud, const AgentTaskUpdateArgs& args)
{
    TRY(token_or_login_error(cloud));
    auto task = agent_client::patch_agent_task(cloud, args.task_id, patch_body(args));
    if (!task)
        return command_error("update_failed", task.error().message);
    return std::move(*task);
}

CommandResult<bool> task_delete(const cloud::Client& cloud, int64_t task_id)
{
    TRY(token_or_login_error(cloud));
    if (auto r = agent_client::delete_agent_task(cloud, task_id); !r)
        return command_error("delete_failed", r.error().message);
    return true;
}

CommandResult<RunNowResult> run_now(const cloud::Client& cloud, int64_t task_id)
{
    auto jwt = TRY(token_or_login_error(cloud));
    // One base URL and one token for the claim and for the run that reports to it.
    auto at = cloud.pinned().with_token(cloud::fixed_token(jwt));
    auto task = agent_client::get_agent_task(at, task_id);
    if (!task)
        return command_error("task_fetch_failed", task.error().message);
    auto scheduled_for = agent_client::chrono_like_now(cloud.clock());
    auto device = agent_client::device_id();
    if (!device)
        return command_error("claim_failed", device.error().message);
    auto claim = agent_client::claim_run(at, task_id, std::nullopt, scheduled_for, *device);
    if (!claim)
        return command_error("claim_failed", claim.error().message);
    if (std::holds_alternative<agent_client::AlreadyClaimed>(*claim))
        return command_error("already_claimed", "another device already claimed this run");
    auto run_id = std::get<agent_client::Claimed>(*claim).run_id;
    // The run is of the task asked for, whatever id the answer names.
    task->id = task_id;
    // A launch that fails is reported to the cloud, so the run does not stay claimed.
    auto launched = agent_tick::launch_claimed(at, run_id, *task, scheduled_for, *device);
    if (!launched)
        return command_error("launch_failed", launched.error().message);
    return RunNowResult { launched->run_id, launched->worker_pid, launched->run_dir, false };
}

CommandResult<AgentRunListResult> run_list(const cloud::Client& cloud, const AgentRunListArgs& args)
{
    TRY(token_or_login_error(cloud));
    auto runs = agent_client::list_agent_runs(cloud, args.task_id, args.limit);
    if (!runs)
        return command_error("list_failed", runs.error().message);
    AgentRunListResult out;
    for (const auto& run : *runs) {
        if (run.status == "running" && agent_client::run_finished(run.id))
            out.pending_local.push_back(run.id);
    }
    out.runs = std::move(*runs);
    return out;
}

CommandResult<bool> run_acknowledge(const cloud::Client& cloud, int64_t run_id)
{
    TRY(token_or_login_error(cloud));
    if (auto r = agent_client::acknowledge_run(cloud, run_id); !r)
        return command_error("acknowledge_failed", r.error().message);
    return true;
}

CommandResult<agent_client::StorageQuota> storage_quota(const cloud::Client& cloud)
{
    TRY(token_or_login_error(cloud));
    auto q = agent_client::storage_quota(cloud);
    if (!q)
        return command_error("quota_failed", q.error().message);
    return *q;
}

CommandResult<PendingArtifactsResult> pending_artifacts(const cloud::Client& cloud)
{
    TRY(token_or_signin_error(cloud));
    auto at = cloud.pinned();
    auto runs = agent_client::list_agent_runs(at, std::nullopt, 100);
    if (!runs)
        return command_error("list_failed", runs.error().message);
    std::map<int64_t, std::string> names;
    if (auto tasks = agent_client::list_agent_tasks(at)) {
        for (const auto& t : *tasks)
            names.emplace(t.id, t.name);
    }
    std::vector<PendingArtifact> rows;
    for (const auto& run : *runs) {
        if (run.status != "succeeded" || run.acknowledged_at || blank(run.artifact_note_id))
            continue;
        PendingArtifact a;
        a.run_id = run.id;
        a.task_id = run.task_id;
        if (run.task_id) {
            if (auto it = names.find(*run.task_id); it != names.end())
                a.task_name = it->second;
        }
        a.note_id = *run.artifact_note_id;
        a.bytes = run.artifact_bytes;
        a.summary = run.summary;
        a.finished_at = run.finished_at;
        a.scheduled_for = run.scheduled_for;
        rows.push_back(std::move(a));
    }
    return make_pending_artifacts(std::move(rows));
}

CommandResult<ArtifactDetail> artifact_detail(const cloud::Client& cloud, int64_t run_id)
{
    TRY(token_or_signin_error(cloud));
    auto at = cloud.pinned();
    auto runs = agent_client::list_agent_runs(at, std::nullopt, 200);
    if (!runs)
        return command_error("list_failed", runs.error().message);
    auto it = std::find_if(runs->begin(), runs->end(), [&](const auto& r) { return r.id == run_id; });
    if (it == runs->end())
        return command_error("not_found", fmt::format("run {} not found", run_id));
    if (!it->artifact_note_id)
        return command_error("no_artifact", "this run has no artifact");
    auto note = agent_client::fetch_workspace_note(at, *it->artifact_note_id);
    if (!note)
        return command_error("fetch_failed", note.error().message);
    return make_artifact_detail(run_id, *it->artifact_note_id, *note, it->status);
}

SchedulerStatus scheduler_status(const std::shared_ptr<SchedulerHandle>& handle)
{
    SchedulerStatus s;
    if (!handle)
        return s;
    auto state = handle->state();
    s.running = !handle->stop_requested();
    s.enabled = state.enabled;
    s.tick_seconds = handle->config().tick_seconds;
    s.lookahead_minutes = handle->config().lookahead_minutes;
    s.backfill_minutes = handle->config().backfill_minutes;
    s.last_tick_at = state.last_tick_at;
    s.last_work_at = state.last_work_at;
    s.total_launched = state.total_launched;
    s.total_skipped = state.total_skipped;
    s.total_failed = state.total_failed;
    s.last_error = state.last_error;
    return s;
}

std::optional<stdfs::path> resolve_runner_path(const std::optional<stdfs::path>& exe)
{
    return agent_client::search_companion(agent_client::RUNNER_PROGRAM, exe).found;
}

std::optional<uint32_t> runner_process_pid(const stdfs::path& proc_root)
{
    std::error_code ec;
    stdfs::directory_iterator it(proc_root, ec);
    if (ec)
        return std::nullopt;
    for (const auto& entry : it) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.size() > 10 || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        auto value = std::stoull(name);
        if (value > UINT32_MAX)
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        if (!in)
            continue;
        std::string argv0;
        std::getline(in, argv0, '\0');
        bool match = stdfs::path(argv0).filename() == agent_client::RUNNER_PROGRAM;
        if (!match) {
            auto exe = stdfs::read_symlink(entry.path() / "exe", ec);
            match = !ec && exe.filename() == agent_client::RUNNER_PROGRAM;
        }
        if (match)
            return static_cast<uint32_t>(value);
    }
    return std::nullopt;
}

BackgroundRunnerStatus background_runner_status(const std::optional<stdfs::path>& exe)
{
    auto path = resolve_runner_path(exe);
    if (!path)
        return make_background_runner_status(std::nullopt, std::nullopt);
    return make_background_runner_status(path->string(), runner_process_pid());
}

namespace {

using dispatch::ArmResult;
using dispatch::Call;
using Reply = std::function<void(ArmResult)>;

template<typename T>
ArmResult to_arm(const CommandResult<T>& r)
{
    if (!r)
        return std::unexpected(dispatch::to_reply(tasks::command_error_record(r.error())));
    if constexpr (std::is_same_v<T, bool>) {
        return OrderedJson(*r);
    } else if constexpr (std::is_same_v<T, std::vector<agent_client::AgentTask>>) {
        OrderedJson list = OrderedJson::array();
        for (const auto& t : *r)
            list.push_back(dispatch::to_reply(t));
        return list;
    } else {
        return dispatch::to_reply(*r);
    }
}

} // namespace

void AgentRunsFeature::remove_stale_temporaries(const dispatch::Deps&) { (void)agent_client::remove_stale_run_temporaries(); }

void AgentRunsFeature::register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    registry.add(AGENT_TASK_LIST, [](Call& call, Reply reply) { reply(to_arm(task_list(call.deps.cloud))); });
    registry.add(AGENT_TASK_CREATE, [](Call& call, const AgentTaskCreateCall& a, Reply reply) {
        reply(to_arm(task_create(call.deps.cloud, a.args)));
    });
    registry.add(AGENT_TASK_UPDATE, [](Call& call, const AgentTaskUpdateCall& a, Reply reply) {
        reply(to_arm(task_update(call.deps.cloud, a.args)));
    });
    registry.add(AGENT_TASK_DELETE, [](Call& call, TaskIdArgs a, Reply reply) { reply(to_arm(task_delete(call.deps.cloud, a.task_id))); });
    registry.add(AGENT_RUN_NOW, [](Call& call, TaskIdArgs a, Reply reply) { reply(to_arm(run_now(call.deps.cloud, a.task_id))); });
    registry.add(AGENT_RUN_LIST, [](Call& call, const AgentRunListCall& a, Reply reply) {
        reply(to_arm(run_list(call.deps.cloud, a.args)));
    });
    registry.add(AGENT_RUN_ACKNOWLEDGE, [](Call& call, RunIdArgs a, Reply reply) {
        reply(to_arm(run_acknowledge(call.deps.cloud, a.run_id)));
    });
    registry.add(AGENT_STORAGE_QUOTA, [](Call& call, Reply reply) { reply(to_arm(storage_quota(call.deps.cloud))); });
    registry.add(AGENT_PENDING_ARTIFACTS, [](Call& call, Reply reply) { reply(to_arm(pending_artifacts(call.deps.cloud))); });
    registry.add(AGENT_ARTIFACT_DETAIL, [](Call& call, RunIdArgs a, Reply reply) {
        reply(to_arm(artifact_detail(call.deps.cloud, a.run_id)));
    });
    registry.add(AGENT_SCHEDULER_STATUS, [this](Call&, Reply reply) { reply(dispatch::to_reply(scheduler_status(scheduler()))); });
    registry.add(AGENT_BACKGROUND_RUNNER_STATUS, [](Call&, Reply reply) {
        reply(dispatch::to_reply(background_runner_status(proc::current_exe())));
    });
}

Result<void> AgentRunsFeature::start(dispatch::StartContext& ctx)
{
    auto handle = TRY(spawn(SchedulerConfig { 60, 10, 5, true }, ctx.cloud));
    log::console(fmt::format("agent scheduler started (tick={}s, lookahead={}min)", handle.config().tick_seconds,
                             handle.config().lookahead_minutes));
    m_scheduler.set(std::make_shared<SchedulerHandle>(std::move(handle)));
    return {};
}

bool AgentRunsFeature::stop(std::chrono::milliseconds deadline)
{
    auto handle = m_scheduler.take();
    return !handle || handle->stop(deadline);
}

} // namespace qv::agent_runs
