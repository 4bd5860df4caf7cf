#pragma once
// The records the pages send as one argument of a command. Each is defined once here: the
// command table lists its fields from this definition, the command's arm reads it with
// ArgDecoder::record<T>, and the records that go on to the cloud are written from it too.
// Their fields are snake_case, unlike the camelCase argument keys around them.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace qv::commands {

using record::FaultOrder;

// A new local task (qv_task_add).
struct AddTaskArgs {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> priority;
    std::optional<std::string> date;

    static constexpr record::Rules RULES { .order = FaultOrder::OptionalFirst };
};
QV_RECORD(AddTaskArgs, name, description, priority, date)

// A change to a local task (qv_task_update); absent fields stay as they are.
struct UpdateTaskArgs {
    std::string local_id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> priority;
    std::optional<std::string> date;
    std::optional<bool> completed;

    static constexpr record::Rules RULES { .order = FaultOrder::OptionalFirst };
};
QV_RECORD(UpdateTaskArgs, local_id, name, description, priority, date, completed)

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
// its defaults are filled in, the body of the cloud's create call (empty optionals left out).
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

// A change to a cloud agent task (qv_agent_task_update): the task, then the patch's fields.
struct AgentTaskUpdateArgs : AgentTaskPatch {
    int64_t task_id = 0;
};
QV_RECORD_EXTENDING(AgentTaskUpdateArgs, AgentTaskPatch, task_id)

// The run-list filter (qv_agent_run_list).
struct AgentRunListArgs {
    std::optional<int64_t> task_id;
    std::optional<int64_t> limit;
};
QV_RECORD(AgentRunListArgs, task_id, limit)

// What the user enters for a calendar event (qv_calendar_create_event, qv_calendar_update_event),
// sent on to the cloud with the set members only.
struct EventIn {
    std::string title;
    std::string start_at;
    std::string end_at;
    std::optional<std::string> tz_name;
    std::optional<std::string> description;
    std::optional<std::string> location;
    std::optional<bool> all_day;
    std::optional<std::string> show_as;
    std::optional<int64_t> category_id;
    std::optional<int64_t> calendar_id;
    std::optional<int64_t> reminder_minutes;
    std::optional<std::string> rrule;
    std::optional<int64_t> agent_task_id;
    std::optional<bool> agent_enabled;
    std::optional<Json> agent_params;
    std::optional<bool> clear_agent;

    static constexpr record::Rules RULES { .order = FaultOrder::OptionalFirst };
};
QV_RECORD(EventIn, title, start_at, end_at, tz_name, description, location, all_day, show_as, category_id, calendar_id,
          reminder_minutes, rrule, agent_task_id, agent_enabled, agent_params, clear_agent)

// The free-slot search (qv_calendar_find_free_slot), sent on to the cloud with the set members.
struct FreeSlotRequest {
    std::string window_start;
    std::string window_end;
    std::optional<int64_t> duration_minutes;
    std::optional<int64_t> work_start_hour;
    std::optional<int64_t> work_end_hour;
    std::optional<int64_t> max_results;

    static constexpr record::Rules RULES { .order = FaultOrder::OptionalFirst };
};
QV_RECORD(FreeSlotRequest, window_start, window_end, duration_minutes, work_start_hour, work_end_hour, max_results)

// A file to stage for the chat (qv_stage_attachment).
struct StageAttachmentArgs {
    std::string src_path;
    std::optional<std::string> original_name;
};
QV_RECORD(StageAttachmentArgs, src_path, original_name)

} // namespace qv::commands
