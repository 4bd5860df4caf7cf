// The task list (saved as "tasks").

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "support/fake_cloud/routes.h"

namespace qv::testing::fake_cloud {

// A stored list keyed by the decoded local id; the cloud stamps an old updated_at so a device's
// own copies win the merge unless a test scripts otherwise.
void tasks_routes(FakeCloud& cloud)
{
    // The two members change together under the mutex. Tasks are replaced in place or appended,
    // not removed one by one, so the positions in `by_local_id` stay valid.
    struct TaskStore {
        std::mutex mutex;
        std::vector<nlohmann::json> tasks; // in the order first stored
        std::unordered_map<std::string, size_t> by_local_id; // position in `tasks`
    };
    auto tasks = std::make_shared<TaskStore>();
    cloud.keep(
        "tasks",
        [tasks] {
            std::lock_guard lock(tasks->mutex);
            // Only the list is saved, as the index can be rebuilt from it.
            return nlohmann::json(tasks->tasks);
        },
        [tasks](const nlohmann::json& saved) {
            auto list = saved.get<std::vector<nlohmann::json>>();
            std::unordered_map<std::string, size_t> by_local_id;
            // Builds the index in a local map, so a missing or repeated local_id throws before the
            // store is touched.
            for (size_t i = 0; i < list.size(); ++i)
                if (!by_local_id.try_emplace(list[i].at("local_id").get<std::string>(), i).second)
                    throw std::runtime_error("a task's local_id is given twice");
            std::lock_guard lock(tasks->mutex);
            tasks->tasks = std::move(list);
            tasks->by_local_id = std::move(by_local_id);
        });
    cloud.on("PUT", "/v1/tasks/{id}", [tasks](const RecordedRequest& req) {
        auto body = req.json();
        if (!body.is_object())
            return Reply::json(422, { { "error", "body must be an object" } });
        std::string local_id = percent_decode(std::string_view(req.path).substr(std::string_view("/v1/tasks/").size()));
        std::lock_guard lock(tasks->mutex);
        // The current size is the position a new task will take. For a known local_id nothing is
        // inserted and `at` points to its old position.
        auto [at, added] = tasks->by_local_id.try_emplace(local_id, tasks->tasks.size());
        nlohmann::json stored = body;
        // With two tasks stored, a new one goes to position 2 and gets id 3; a known one keeps its
        // id. An id in the body is overwritten, as is its local_id by the one from the path.
        stored["id"] = added ? static_cast<int64_t>(at->second + 1) : tasks->tasks[at->second]["id"].get<int64_t>();
        stored["local_id"] = local_id;
        stored["created_at"] = "2000-01-01T00:00:00+00:00";
        stored["updated_at"] = "2000-01-01T00:00:00+00:00";
        if (added)
            tasks->tasks.push_back(stored);
        else
            tasks->tasks[at->second] = stored;
        return Reply::json(200, stored);
    });
    cloud.on("GET", "/v1/tasks", [tasks](const RecordedRequest&) {
        std::lock_guard lock(tasks->mutex);
        // Tasks come in the order they were first stored, since an update keeps its place.
        return Reply::json(200, nlohmann::json(tasks->tasks));
    });
}

} // namespace qv::testing::fake_cloud
