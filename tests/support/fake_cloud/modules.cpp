// The module catalogue, the account's installed modules and tool runs.

#include "support/fake_cloud/routes.h"

namespace qv::testing::fake_cloud {

void modules_routes(FakeCloud& cloud)
{
    cloud.on("GET", "/v1/categories", Reply::json(200, { { "categories", nlohmann::json::array() } }));
    cloud.on("GET", "/v1/marketplace/modules", Reply::json(200, { { "modules", nlohmann::json::array() } }));
    cloud.on("GET", "/v1/modules/installed", Reply::json(200, { { "modules", nlohmann::json::array() } }));
    cloud.on("POST", "/v1/modules/install", Reply::json(200, { { "ok", true } }));
    cloud.on("POST", "/v1/modules/uninstall", Reply::json(200, { { "ok", true } }));
    // A tool run: echoes the tool and its inputs so a test can see what arrived.
    cloud.on("POST", "/v1/modules/{id}/run", [](const RecordedRequest& req) {
        auto body = req.json();
        if (!body.is_object() || !body.contains("tool") || !body["tool"].is_string())
            return Reply::json(422, { { "error", "tool missing" } });
        auto rest = req.path.substr(std::string_view("/v1/modules/").size());
        auto id = rest.substr(0, rest.rfind("/run"));
        auto inputs = body.contains("inputs") ? body["inputs"] : nlohmann::json::object();
        return Reply::json(200,
            { { "outputs", "```json\n" + inputs.dump() + "\n```" }, { "duration_ms", 42 }, { "module_id", id },
                { "tool", body["tool"] }, { "run_id", 7 } });
    });
}

} // namespace qv::testing::fake_cloud
