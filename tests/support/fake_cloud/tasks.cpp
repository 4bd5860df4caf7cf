// The task list.

#include <algorithm>
#include <memory>
#include <mutex>

#include "support/fake_cloud/routes.h"

namespace qv::testing::fake_cloud {

// A stored list keyed by the decoded local id; the cloud stamps an old updated_at so a device's
// own copies win the merge unless a test scripts otherwise.
void tasks_routes(FakeCloud& cloud)
{
    struct TaskStore {
        std::mutex mutex;
        std::vector<nlohmann::json> tasks;
    };
    auto tasks = std::make_shared<TaskStore>();
    cloud.on("PUT", "/v1/tasks/{id}", [tasks](const RecordedRequest& req) {
        auto body = req.json();
        if (!body.is_object())
            return Reply::json(422, { { "error", "body must be an object" } });
        std::string local_id = percent_decode(std::string_view(req.path).substr(std::string_view("/v1/tasks/").size()));
        std::lock_guard lock(tasks->mutex);
        auto it = std::find_if(tasks->tasks.begin(), tasks->tasks.end(),
            [&](const nlohmann::json& t) { return t["local_id"] == local_id; });
        nlohmann::json stored = body;
        stored["id"]
            = it == tasks->tasks.end() ? static_cast<int64_t>(tasks->tasks.size() + 1) : (*it)["id"].get<int64_t>();
        stored["local_id"] = local_id;
        stored["created_at"] = "2000-01-01T00:00:00+00:00";
        stored["updated_at"] = "2000-01-01T00:00:00+00:00";
        if (it == tasks->tasks.end())
            tasks->tasks.push_back(stored);
        else
            *it = stored;
        return Reply::json(200, stored);
    });
    cloud.on("GET", "/v1/tasks", [tasks](const RecordedRequest&) {
        std::lock_guard lock(tasks->mutex);
        return Reply::json(200, nlohmann::json(tasks->tasks));
    });
}

} // namespace qv::testing::fake_cloud
