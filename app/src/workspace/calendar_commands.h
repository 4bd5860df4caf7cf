#pragma once
// The calendar's commands (the client lives in calendar/).

namespace qv::dispatch {
class Registry;
}

namespace qv::workspace {

void register_calendar_commands(dispatch::Registry& registry);

} // namespace qv::workspace
