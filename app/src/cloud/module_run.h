#pragma once
// A module tool run, POST /v1/modules/<id>/run, as the desktop and the terminal program both
// send it.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/json.h"
#include "core/url.h"

namespace qv::cloud {

// Declared order is also the keys' byte order, so the body reads the same whichever JSON
// type writes it.
struct ModuleRun {
    Json inputs;
    // Which program asks; the cloud tells its callers apart by it.
    std::string surface;
    std::string tool;
};
QV_RECORD(ModuleRun, inputs, surface, tool)

// The compact body: {"inputs":…,"surface":…,"tool":…}.
inline std::string module_run_body(const ModuleRun& run) { return dump_compact(OrderedJson(run)); }

// The request path, the module id as one percent-encoded segment.
inline std::string module_run_path(std::string_view module_id)
{
    return fmt::format("/v1/modules/{}/run", url::percent_encode(module_id));
}

} // namespace qv::cloud
