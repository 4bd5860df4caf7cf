#include "tasks/task_sync.h"

#include <iostream>
#include <unordered_map>

#include <fmt/format.h>

#include "cloud/client.h"
#include "core/args.h"
#include "core/http.h"
#include "core/json.h"
#include "core/text.h"
#include "core/url.h"
#include "credential_store/credential_store.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "tasks/commands.h"
#include "tasks/task_records.h"
#include "tasks/task_store.h"
#include "tasks/task_token.h"

namespace qv::tasks {

namespace stdfs = std::filesystem;

bool server_may_get_token(std::string_view server)
{
    auto u = url::parse(server);
    if (!u)
        return false;
    auto scheme = u->lower_scheme();
    if (scheme == "https")
        return true;
    if (scheme != "http" || u->userinfo)
        return false;
    return url::is_loopback_host(u->lower_host());
}

namespace {

// The account's token, trimmed, when it has one.
std::optional<std::string> account_token(const cloud::Client& cloud)
{
    if (auto jwt = cloud.token()) {
        auto trimmed = std::string(text::trim_white_space(*jwt));
        if (!trimmed.empty())
            return trimmed;
    }
    return std::nullopt;
}

Result<std::string> stored_token(credential_store::CredentialStore& store, const stdfs::path& tasks_path)
{
    const std::string none = "no VORA API token configured. Log in to VORA first, or run `qv_task_login <token>` to set a per-feature token.";
    auto legacy = legacy_token_path_for(tasks_path);
    auto stored = load_task_token(store, tasks_path);
    if (!stored) {
        std::error_code ec;
        if (stdfs::exists(stdfs::symlink_status(legacy, ec)))
            return std::unexpected(stored.error()); // names the file
        // No file to name: the store that would hold the token did not answer.
        return wrap(stored.error(), none);
    }
    if (!*stored)
        return fail(none);
    auto token = std::string(text::trim_white_space(**stored));
    if (token.empty())
        return failf("token file {} is empty", legacy.string());
    return token;
}

// The account's token at each request; without one, the stored per-feature token, read from
// its store once for the pass.
std::shared_ptr<const cloud::TokenSource> pass_token(const cloud::Client& cloud, credential_store::CredentialStore& store,
                                                     const stdfs::path& tasks_path)
{
    auto stored = std::make_shared<std::optional<Result<std::string>>>();
    return cloud::token_from([cloud, &store, tasks_path, stored]() -> Result<std::string> {
        if (auto jwt = account_token(cloud))
            return *jwt;
        if (!*stored)
            *stored = stored_token(store, tasks_path);
        return **stored;
    });
}

} // namespace

Result<std::string> choose_sync_token(const cloud::Client& cloud, credential_store::CredentialStore& store,
                                      const stdfs::path& tasks_path)
{
    if (auto jwt = account_token(cloud))
        return *jwt;
    return stored_token(store, tasks_path);
}

namespace {

// A task as the cloud's task service takes it.
struct TaskUpload {
    std::string name;
    std::string description;
    std::string priority;
    bool completed = false;
    std::string date;
    std::string source = "quorvane";
};
QV_RECORD(TaskUpload, name, description, priority, completed, date, source)

// A task as the cloud's task service returns it.
struct RemoteTask {
    int64_t id = 0;
    std::string local_id;
    std::string name;
    std::string description;
    std::string priority;
    bool completed = false;
    std::string date;
    std::optional<std::string> source;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;

    static constexpr record::Rules RULES { .objects_only = true };
};
QV_RECORD(RemoteTask, id, local_id, name, description, priority, completed, date, source, created_at, updated_at)

std::string body_of(const Task& t)
{
    return dump_compact(OrderedJson(TaskUpload { t.name, t.description, priority_name(t.priority), t.completed, t.date }));
}

// One cloud task as a local one.
Result<Task> remote_task(const Json& value)
{
    auto remote = TRY(read_record<RemoteTask>(value));
    Task t;
    t.local_id = std::move(remote.local_id);
    t.name = std::move(remote.name);
    t.description = std::move(remote.description);
    t.priority = parse_priority(remote.priority);
    t.completed = remote.completed;
    t.date = std::move(remote.date);
    t.updated_at = std::move(remote.updated_at);
    return t;
}

// The sync's wording of a request that got no answer; without a token, the token's own text.
cloud::Wording unanswered(std::string_view form)
{
    return [form](const cloud::Failure& f) { return f.sent() ? Error(fmt::format(fmt::runtime(form), f.url, f.text())) : f.error; };
}

Result<std::vector<Task>> pull(const cloud::Client& cloud, const std::optional<std::string>& last_sync, const SyncLimits& limits)
{
    std::string path = "/v1/tasks";
    if (last_sync)
        path += "?since=" + url::percent_encode(*last_sync);
    auto req = cloud::Request::get(path, { .timeout = limits.pull_timeout, .accept = cloud::Accept::Any });
    req.wording = unanswered("GET {} transport error: {}");
    auto resp = TRY(cloud.send(req));
    auto url = cloud.url(path);
    if (resp.status == 401 || resp.status == 403)
        return failf("auth failed ({}): check VORA_API_TOKEN or `qv_task_login`", resp.status);
    if (resp.status < 200 || resp.status > 299)
        return failf("GET {} -> {}: {}", url, resp.status, resp.body);
    auto doc = parse_json_refusing_duplicates(resp.body);
    if (!doc || !doc->is_array())
        return failf("decoding GET response: {}", resp.body);
    std::vector<Task> out;
    out.reserve(doc->size());
    for (const auto& item : *doc) {
        auto t = remote_task(item);
        if (!t)
            return failf("decoding GET response: {}", resp.body);
        out.push_back(std::move(*t));
    }
    return out;
}

Result<void> push_one(const cloud::Client& cloud, const Task& t, const SyncLimits& limits)
{
    auto req = cloud::Request::with_json("PUT", "/v1/tasks/" + url::percent_encode(*t.local_id), body_of(t),
                                         { .timeout = limits.push_timeout, .accept = cloud::Accept::Any });
    req.wording = unanswered("PUT {}: {}");
    auto resp = TRY(cloud.send(req));
    if (resp.status < 200 || resp.status > 299)
        return failf("PUT {} -> {}: {}", cloud.url(req.path), resp.status, resp.body);
    auto doc = parse_json_refusing_duplicates(resp.body);
    if (!doc || !remote_task(*doc))
        return failf("decoding PUT response: {}", resp.body);
    return {};
}

// Control characters of an id or a body would split or forge log lines.
std::string one_line(std::string_view text)
{
    std::string out;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            out += fmt::format("\\x{:02x}", c);
        else
            out.push_back(static_cast<char>(c));
    return out;
}

// Keeps the local task only when its time is present, not empty and later than the cloud's.
bool local_wins(const Task& local, const Task& remote)
{
    return local.updated_at && !local.updated_at->empty() && *local.updated_at > remote.updated_at.value_or("");
}

} // namespace

Result<SyncReport> sync(const cloud::Client& cloud, const stdfs::path& tasks_path, const SyncLimits& limits)
{
    auto& clock = cloud.clock();
    TaskList snapshot;
    {
        auto held = TRY(TaskFileHold::take(tasks_path, false));
        if (!held.folder_missing())
            snapshot = TRY(load_tasks(tasks_path, clock));
        bool changed = false;
        for (auto& t : snapshot) {
            if (!t.local_id) {
                t.ensure_local_id();
                changed = true;
            }
            if (!t.updated_at) {
                t.updated_at = now_iso8601(clock);
                changed = true;
            }
        }
        if (changed)
            TRY(save_tasks(tasks_path, snapshot));
    }
    TRY(cloud.token());
    // One base URL and one connection for the whole pass; the token is read for each request.
    auto client = cloud.on_one_connection();
    std::optional<std::string> last_sync;
    if (auto state = load_sync_state_for(tasks_path))
        last_sync = state->last_sync;

    SyncReport report;
    for (const auto& t : snapshot) {
        if (!t.local_id)
            return fail("task missing local_id after backfill");
        if (auto pushed = push_one(client, t, limits); pushed)
            ++report.pushed;
        else {
            ++report.push_errors;
            std::cerr << fmt::format("[tasks::sync] push failed for {}: {}\n", one_line(*t.local_id), one_line(pushed.error().message));
        }
    }

    // Taken before the pull, so cloud changes made while it runs come next time.
    auto pull_started = now_iso8601(clock);
    auto remote = pull(client, last_sync, limits);
    if (!remote)
        return wrap(remote.error(), "pulling remote tasks failed");

    auto held = TRY(TaskFileHold::take(tasks_path, true));
    // Edits made while the requests ran are in the file: merge into it, not into the snapshot.
    auto list = TRY(load_tasks(tasks_path, clock));
    std::unordered_map<std::string, size_t> first_by_id;
    first_by_id.reserve(list.size() + remote->size());
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].local_id)
            first_by_id.emplace(*list[i].local_id, i);
    for (auto& r : *remote) {
        auto it = first_by_id.find(*r.local_id);
        if (it == first_by_id.end()) {
            first_by_id.emplace(*r.local_id, list.size());
            list.push_back(std::move(r));
            ++report.added;
        } else if (!local_wins(list[it->second], r)) {
            list[it->second] = std::move(r);
            ++report.updated;
        }
    }
    report.pulled = report.added + report.updated;
    TRY(save_tasks(tasks_path, list));
    TRY(save_sync_state_for(tasks_path, SyncState { pull_started }));
    report.last_sync = pull_started;
    return report;
}

std::string report_line(const SyncReport& r)
{
    return fmt::format("Synced: pushed {} ({} errs), pulled {} (added {}, updated {}). Last sync: {}", r.pushed, r.push_errors, r.pulled,
                       r.added, r.updated, r.last_sync);
}

void register_sync_commands(dispatch::Registry& registry)
{
    using dispatch::ArmResult;
    using dispatch::Call;
    registry.add(TASK_SYNC, [](Call& call, const TaskSyncArgs& a, std::function<void(ArmResult)> reply) {
        reply([&]() -> ArmResult {
            const auto& server = a.server;
            auto sync_failed = [](std::string message) {
                return std::unexpected(dispatch::to_reply(TaskCommandError { "sync_failed", std::move(message) }));
            };
            std::string base = server && !server->empty() ? *server : call.deps.cloud.base_url();
            if (server && !server->empty() && !server_may_get_token(*server))
                return sync_failed(fmt::format("refusing to send the token to {}: use https or a loopback http address", *server));
            auto path = default_tasks_path();
            auto& store = call.deps.credentials;
            cloud::Client at(cloud::Context { .base_url = [base] { return base; },
                                              .token = pass_token(call.deps.cloud, store, path),
                                              .clock = call.deps.cloud.clock() });
            auto report = sync(at, path);
            if (!report)
                return sync_failed(report.error().message);
            return OrderedJson(report_line(*report));
        }());
    });
    registry.add(TASK_LOGIN, [](Call& call, const TaskLoginArgs& a, std::function<void(ArmResult)> reply) {
        reply([&]() -> ArmResult {
            auto saved = save_task_token(call.deps.credentials, default_tasks_path(), a.token);
            if (!saved)
                return std::unexpected(dispatch::to_reply(TaskCommandError { "token_save_failed", saved.error().message }));
            return OrderedJson(nullptr);
        }());
    });
}

} // namespace qv::tasks
