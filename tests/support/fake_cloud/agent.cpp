// Agent tasks, runs, quota and artifacts: a small stateful service. A second claim of the same
// task, event and time answers 409; a completion report updates the run and stores its summary
// as the artifact note "note-<run id>". Saved as "agent".

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "support/fake_cloud/routes.h"

namespace qv::testing::fake_cloud {

void agent_routes(FakeCloud& cloud)
{
    struct AgentStore {
        std::mutex mutex;
        std::vector<nlohmann::json> tasks;
        std::vector<nlohmann::json> runs; // newest first, as the service lists them
        std::set<std::string> claims;
        int64_t next_task = 1;
        int64_t next_run = 100;
    };
    auto store = std::make_shared<AgentStore>();
    auto clock = cloud.state<AgentClock>();
    cloud.keep(
        "agent",
        [store] {
            std::lock_guard lock(store->mutex);
            return nlohmann::json { { "tasks", store->tasks }, { "runs", store->runs }, { "claims", store->claims },
                { "next_task", store->next_task }, { "next_run", store->next_run } };
        },
        [store](const nlohmann::json& saved) {
            auto tasks = saved.at("tasks").get<std::vector<nlohmann::json>>();
            auto runs = saved.at("runs").get<std::vector<nlohmann::json>>();
            auto claims = saved.at("claims").get<std::set<std::string>>();
            auto next_task = saved.at("next_task").get<int64_t>();
            auto next_run = saved.at("next_run").get<int64_t>();
            std::lock_guard lock(store->mutex);
            store->tasks = std::move(tasks);
            store->runs = std::move(runs);
            store->claims = std::move(claims);
            store->next_task = next_task;
            store->next_run = next_run;
        });
    auto id_at = [](const RecordedRequest& req, std::string_view prefix) -> std::optional<int64_t> {
        auto rest = std::string_view(req.path).substr(prefix.size());
        rest = rest.substr(0, rest.find('/'));
        try {
            size_t used = 0;
            auto v = std::stoll(std::string(rest), &used);
            if (used == rest.size())
                return v;
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
    const nlohmann::json task_defaults = { { "local_id", nullptr }, { "description", nullptr }, { "workflow", nullptr },
        { "model_id", nullptr }, { "tool_execution", "server" }, { "notify", "workspace" }, { "priority", "medium" },
        { "enabled", true } };
    cloud.on("GET", "/v1/agent-tasks", [store](const RecordedRequest& req) {
        if (!authorised(req))
            return not_authenticated();
        std::lock_guard lock(store->mutex);
        return Reply::json(200, nlohmann::json(store->tasks));
    });
    cloud.on("POST", "/v1/agent-tasks", [store, clock, task_defaults](const RecordedRequest& req) {
        if (!authorised(req))
            return not_authenticated();
        auto body = req.json();
        if (!body.is_object() || !body.contains("name") || !body.contains("prompt"))
            return Reply::json(422, { { "detail", "name and prompt are required" } });
        std::lock_guard lock(store->mutex);
        nlohmann::json t = task_defaults;
        t.update(body);
        t["id"] = store->next_task++;
        t["created_at"] = clock->stamp("2026-12-24T08:00:00Z");
        t["updated_at"] = t["created_at"];
        store->tasks.push_back(t);
        return Reply::json(200, t);
    });
    using Items = std::vector<nlohmann::json>;
    // A route on one task or run: the bearer check, then the item with the path's id under the
    // store's lock (404 `missing` when there is none), handed to `fn` with its list.
    auto on_item = [&cloud, store, id_at](const char* method, std::string pattern, Items AgentStore::*items,
                       const char* missing, std::function<Reply(Items&, Items::iterator, const RecordedRequest&)> fn) {
        std::string prefix = pattern.substr(0, pattern.find("{id}"));
        cloud.on(method, pattern, [store, id_at, items, missing, prefix, fn](const RecordedRequest& req) {
            if (!authorised(req))
                return not_authenticated();
            auto id = id_at(req, prefix);
            std::lock_guard lock(store->mutex);
            Items& list = (*store).*items;
            auto it = id
                ? std::find_if(list.begin(), list.end(), [&](const nlohmann::json& item) { return item["id"] == *id; })
                : list.end();
            if (it == list.end())
                return Reply::json(404, { { "detail", missing } });
            return fn(list, it, req);
        });
    };
    on_item("GET", "/v1/agent-tasks/{id}", &AgentStore::tasks, "task not found",
        [](Items&, Items::iterator it, const RecordedRequest&) { return Reply::json(200, *it); });
    on_item("PATCH", "/v1/agent-tasks/{id}", &AgentStore::tasks, "task not found",
        [clock](Items&, Items::iterator it, const RecordedRequest& req) {
            auto body = req.json();
            if (body.is_object())
                it->update(body);
            (*it)["updated_at"] = clock->stamp("2026-12-24T09:00:00Z");
            return Reply::json(200, *it);
        });
    on_item("DELETE", "/v1/agent-tasks/{id}", &AgentStore::tasks, "task not found",
        [](Items& list, Items::iterator it, const RecordedRequest&) {
            list.erase(it);
            return Reply::text(204, "");
        });
    cloud.on("POST", "/v1/agent-runs/claim", [store, clock](const RecordedRequest& req) {
        if (!authorised(req))
            return not_authenticated();
        auto body = req.json();
        if (!body.is_object() || !body.contains("task_id") || !body.contains("scheduled_for"))
            return Reply::json(422, { { "detail", "task_id and scheduled_for are required" } });
        std::lock_guard lock(store->mutex);
        auto key = body["task_id"].dump() + "|" + body.value("event_id", nlohmann::json()).dump() + "|"
            + body["scheduled_for"].dump();
        if (!store->claims.insert(key).second)
            return Reply::json(409, { { "detail", "already claimed" } });
        int64_t id = store->next_run++;
        store->runs.insert(store->runs.begin(),
            nlohmann::json { { "id", id }, { "task_id", body["task_id"] },
                { "event_id", body.value("event_id", nlohmann::json()) }, { "status", "running" },
                { "scheduled_for", body["scheduled_for"] }, { "started_at", clock->stamp("2026-12-24T08:00:00Z") },
                { "claimed_by", body.value("claimed_by", nlohmann::json()) }, { "artifact_bytes", 0 } });
        return Reply::json(200, { { "run_id", id } });
    });
    cloud.on("GET", "/v1/agent-runs", [store](const RecordedRequest& req) {
        if (!authorised(req))
            return not_authenticated();
        std::optional<int64_t> task_id;
        size_t limit = SIZE_MAX;
        std::string_view q = req.query;
        while (!q.empty()) {
            auto amp = q.find('&');
            auto part = q.substr(0, amp);
            if (part.starts_with("task_id="))
                task_id = std::stoll(std::string(part.substr(8)));
            else if (part.starts_with("limit="))
                limit = static_cast<size_t>(std::max<long long>(0, std::stoll(std::string(part.substr(6)))));
            q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
        }
        std::lock_guard lock(store->mutex);
        auto out = nlohmann::json::array();
        for (const auto& r : store->runs) {
            if (out.size() >= limit)
                break;
            if (!task_id || r["task_id"] == *task_id)
                out.push_back(r);
        }
        return Reply::json(200, out);
    });
    on_item("POST", "/v1/agent-runs/{id}/acknowledge", &AgentStore::runs, "run not found",
        [clock](Items&, Items::iterator it, const RecordedRequest&) {
            (*it)["acknowledged_at"] = clock->stamp("2026-12-24T10:00:00Z");
            return Reply::json(200, { { "ok", true } });
        });
    on_item("POST", "/v1/agent-runs/{id}/complete", &AgentStore::runs, "run not found",
        [&cloud, clock](Items&, Items::iterator it, const RecordedRequest& req) {
            auto body = req.json();
            if (body.is_object()) {
                for (const char* k :
                    { "status", "exit_code", "error", "summary", "artifact_note_id", "artifact_bytes" })
                    if (body.contains(k))
                        (*it)[k] = body[k];
                if (body.contains("summary") && body.value("status", "") == "succeeded"
                    && !body.contains("artifact_note_id")) {
                    auto note = "note-" + std::to_string((*it)["id"].get<int64_t>());
                    (*it)["artifact_note_id"] = note;
                    cloud.set_note_subkey(
                        note, "result", { { "content", body["summary"] }, { "usage", { { "tokens", 12 } } } });
                }
            }
            (*it)["finished_at"] = clock->stamp("2026-12-24T08:01:00Z");
            return Reply::json(200, { { "ok", true } });
        });
    cloud.on("GET", "/v1/agent-storage/quota", [](const RecordedRequest& req) {
        if (!authorised(req))
            return not_authenticated();
        return Reply::json(200,
            { { "tier", FakeCloud::DEFAULT_TIER }, { "tier_quota_bytes", 104857600 }, { "addon_bytes", 0 },
                { "total_quota_bytes", 104857600 }, { "used_bytes", 1048576 }, { "remaining_bytes", 103809024 },
                { "note_ttl_days", 30 } });
    });
}

} // namespace qv::testing::fake_cloud
