#pragma once
// The eight local tools the gateway's model may call (carried out by quorvane-tools): their
// names, the description the model reads and the JSON schema of their parameters.

#include <span>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "dispatch/fwd.h"

namespace qv::tools::schemas {

enum class LocalToolName : uint8_t { ReadFile, WriteFile, EditFile, ListDir, BashRun, ApplyPatch, RememberFact, QvWebFetch };

// The name the model and the tool executor use ("read_file", ..., "qv_web_fetch").
std::string_view tool_name(LocalToolName name);
// The member name ("ReadFile", ...), the JSON form of a LocalToolName.
std::string_view member_name(LocalToolName name);
void to_json(Json& j, LocalToolName name);
void to_json(OrderedJson& j, LocalToolName name);

inline constexpr LocalToolName ALL_LOCAL_TOOL_NAMES[] = {
    LocalToolName::ReadFile, LocalToolName::WriteFile,  LocalToolName::EditFile,     LocalToolName::ListDir,
    LocalToolName::BashRun,  LocalToolName::ApplyPatch, LocalToolName::RememberFact, LocalToolName::QvWebFetch,
};

struct LocalTool {
    LocalToolName name;
    std::string_view description;
    Json parameters;
};

LocalTool read_file();
LocalTool list_dir();
LocalTool write_file();
LocalTool edit_file();
LocalTool apply_patch();
LocalTool bash_run();
LocalTool remember_fact();
LocalTool web_fetch();

// A new list, in catalogue order: read_file, list_dir, write_file, edit_file, apply_patch,
// bash_run, remember_fact, qv_web_fetch.
std::vector<LocalTool> all_local_tools();
// One process-wide list built on first use.
std::span<const LocalTool> all_local_tools_slice();

// {"type": "function", "function": {name, description, parameters}}.
Json local_tool_to_openai(const LocalTool& tool);

// The qv_list_tools command.
void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps);

} // namespace qv::tools::schemas
