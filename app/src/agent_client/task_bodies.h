#pragma once
// What a cloud agent task is created or changed with: the pages send these as command
// arguments (snake_case fields), and once filled in they are the bodies of the cloud's create
// and patch calls (qv::to_body: empty optionals left out).

#include <optional>
#include <string>

#include "core/json.h"

namespace qv::agent_client {

// The settings of a cloud agent task that its creation and its changes may give.
struct AgentTaskSettings {
    std::optional<std::string> description;
    std::optional<std::string> workflow;
    std::optional<std::string> model_id;
    std::optional<std::string> tool_execution;
    std::optional<std::string> notify;
    std::optional<std::string> priority;
    std::optional<bool> enabled;
};
QV_RECORD(AgentTaskSettings, description, workflow, model_id, tool_execution, notify, priority, enabled)

// A new cloud agent task (qv_agent_task_create): name and prompt, its settings, a local id; once
// its defaults are filled in, the body of the cloud's create call.
struct AgentTaskCreateArgs : AgentTaskSettings {
    std::string name;
    std::string prompt;
    std::optional<std::string> local_id;
};
QV_RECORD_AROUND(AgentTaskCreateArgs, (name, prompt), AgentTaskSettings, (local_id))

// The fields an agent task change may set: the body of the cloud's patch call, only the present
// ones written ("{}" when none is).
struct AgentTaskPatch : AgentTaskSettings {
    std::optional<std::string> name;
    std::optional<std::string> prompt;
};
QV_RECORD_EXTENDING(AgentTaskPatch, AgentTaskSettings, name, prompt)

} // namespace qv::agent_client
