#pragma once
// Records of the cloud's module interface: the installed-modules answer, the tools found in
// a module's client manifest, the run answer; and the small text helpers of a run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace qv::tui {

struct InstalledTool {
    std::string name;
    std::string description;
    Json form_schema; // null when absent
};

struct InstalledModule {
    std::string module_id;
    std::string name;
    std::string description;
    Json client_manifest;
    std::string installed_at;
    std::optional<std::string> last_used_at;

    // The texts may be left out (empty) but are never null.
    static constexpr record::Rules RULES { .defaulted = "name description installed_at", .objects_only = true };
};
QV_RECORD(InstalledModule, module_id, name, description, client_manifest, installed_at, last_used_at)

struct InstalledModulesResponse {
    std::vector<InstalledModule> modules;
};
QV_RECORD(InstalledModulesResponse, modules)

struct RunResponse {
    std::string outputs;
    int64_t duration_ms = 0;
    std::string module_id;
    std::string tool;
    int64_t run_id = 0;
};
QV_RECORD(RunResponse, outputs, duration_ms, module_id, tool, run_id)

Result<InstalledTool> read_installed_tool(const Json& value);
// The answers are objects, read with qv::read_record.
Result<InstalledModulesResponse> read_installed_modules(const Json& value);
Result<RunResponse> read_run_response(const Json& value);

// The readable elements of the manifest's "tools" array, in order; others are skipped.
std::vector<InstalledTool> module_tools(const InstalledModule& module);

// Trims the run output and removes one surrounding ``` fence.
std::string clean_outputs(std::string_view outputs);

} // namespace qv::tui
