#pragma once
// The two calls of the cloud's module interface, through the cloud client of the session's
// base URL and token. Redirects are never followed, so the bearer token only ever goes to the
// configured host.

#include <string>

#include "cloud/client.h"
#include "core/error.h"
#include "core/json.h"
#include "modules.h"

namespace qv::tui::cloud {

// GET {base}/v1/modules/installed; errors are the whole failure text shown to the user.
Result<InstalledModulesResponse> installed_modules(const qv::cloud::Client& cloud);

// POST {base}/v1/modules/{id}/run with the compact body, surface "tui"; errors as above.
Result<RunResponse> run_tool(const qv::cloud::Client& cloud, const std::string& module_id, const std::string& tool, const Json& inputs);

} // namespace qv::tui::cloud
