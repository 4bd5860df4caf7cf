/*
 * Makes the two module requests and turns their JSON answers into typed results. Both functions go
 * through the same stages: send, parse the body, read the document. The first stage that fails
 * ends the call with its own message, and the wording hook gives both requests the same text for a
 * failed send.
 */
#include "cloud.h"

#include <chrono>

#include <fmt/format.h>

#include "cloud/module_run.h"

namespace qv::tui::cloud {

namespace {

// "<method> <URL> failed: " and the client's own text, or the refused status.
Error failure(const qv::cloud::Failure& f)
{
    // With a reason this reads "failed: HTTP status 404 Not Found"; with an empty one the blank
    // before it is dropped too.
    if (f.answered())
        return Error(fmt::format("{} {} failed: HTTP status {}{}{}", f.method, f.url, f.status(), f.answer.reason.empty() ? "" : " ",
                                 f.answer.reason));
    return Error(fmt::format("{} {} failed: {}", f.method, f.url, f.text()));
}

} // namespace

Result<InstalledModulesResponse> installed_modules(const qv::cloud::Client& cloud)
{
    auto at = cloud.pinned();
    // Used just in the non-JSON message below; the request itself is given the path.
    auto url = at.url("/v1/modules/installed");
    auto req = qv::cloud::Request::get("/v1/modules/installed", { .timeout = std::chrono::seconds(15), .accept = qv::cloud::Accept::BelowError });
    req.wording = failure;
    auto res = TRY(at.send(req));
    auto doc = parse_json(res.body);
    if (!doc)
        return failf("GET {} returned non-JSON: {}", url, doc.error().message);
    auto modules = read_installed_modules(*doc);
    if (!modules)
        return failf("installed modules: {}", modules.error().message);
    return modules;
}

Result<RunResponse> run_tool(const qv::cloud::Client& cloud, const std::string& module_id, const std::string& tool, const Json& inputs)
{
    auto path = qv::cloud::module_run_path(module_id);
    auto at = cloud.pinned();
    auto url = at.url(path);
    // A run is given 60 seconds, against 15 for the listing above.
    auto req = qv::cloud::Request::with_json("POST", path, qv::cloud::module_run_body({ inputs, "tui", tool }),
                                             { .timeout = std::chrono::seconds(60), .accept = qv::cloud::Accept::BelowError });
    req.wording = failure;
    auto res = TRY(at.send(req));
    auto doc = parse_json(res.body);
    if (!doc)
        return failf("POST {} returned non-JSON: {}", url, doc.error().message);
    auto run = read_run_response(*doc);
    if (!run)
        return failf("run response: {}", run.error().message);
    return run;
}

} // namespace qv::tui::cloud
