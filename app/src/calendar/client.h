#pragma once
// The calendar API's operations besides the event listing (listing.h): one blocking request
// each through the cloud client, 15 s for the whole exchange, the decoded answer or one line of
// error text.

#include <cstdint>
#include <string>
#include <vector>

#include "calendar/listing.h"
#include "calendar/records.h"

namespace qv::calendar {

Result<EventOut> qv_calendar_create_event(const cloud::Client& cloud, EventIn event);
Result<EventOut> qv_calendar_update_event(const cloud::Client& cloud, int64_t event_id, EventIn event);
Result<void> qv_calendar_delete_event(const cloud::Client& cloud, int64_t event_id);
Result<FreeSlotResponse> qv_calendar_find_free_slot(const cloud::Client& cloud, FreeSlotRequest request);
Result<std::vector<CalendarOut>> qv_calendar_list_calendars(const cloud::Client& cloud);
Result<std::vector<CategoryOut>> qv_calendar_list_categories(const cloud::Client& cloud);

} // namespace qv::calendar
