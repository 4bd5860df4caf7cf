#pragma once
// The one fetcher of a tick's events: those bound to a task (agent_enabled with an agent_task_id).
// A listing holds thousands of events and few are bound, so the answer is read with the fast
// reader, which checks every event's shape but builds only the bound ones. An answer it is not
// sure of is decoded as the listing's own decoding does, so an event that the listing refuses
// fails the tick with the listing's error, bound or not.

#include <string>
#include <string_view>
#include <vector>

#include "calendar/listing.h"
#include "cloud/client.h"
#include "core/error.h"

namespace qv::agent_tick {

// Whether the tick acts on the event.
bool bound_to_task(const calendar::EventOut& e);

// The bound events of calendar::parse_event_list(url, body), in the answer's order, or its error.
Result<std::vector<calendar::EventOut>> parse_task_events(std::string_view url, std::string body);

// The bound events of the window through `cloud` ("calendar fetch failed: <calendar error>").
// Only what a tick reads is filled in (id, title, start_at, agent_task_id, agent_enabled); the
// other fields keep their defaults.
Result<std::vector<calendar::EventOut>> fetch_task_events(const cloud::Client& cloud, const std::string& window_start,
                                                          const std::string& window_end);

} // namespace qv::agent_tick
