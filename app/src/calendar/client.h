#pragma once
// The calendar API's operations besides the event listing (listing.h): one blocking request
// each, 15 s for the whole exchange, the decoded answer or one line of error text.

#include <cstdint>
#include <string>
#include <vector>

#include "calendar/listing.h"
#include "calendar/records.h"

namespace qv::calendar {

Result<EventOut> qv_calendar_create_event(const std::string& jwt, const std::string& base_url, EventIn event);
Result<EventOut> qv_calendar_update_event(const std::string& jwt, const std::string& base_url, int64_t event_id, EventIn event);
Result<void> qv_calendar_delete_event(const std::string& jwt, const std::string& base_url, int64_t event_id);
Result<FreeSlotResponse> qv_calendar_find_free_slot(const std::string& jwt, const std::string& base_url, FreeSlotRequest request);
Result<std::vector<CalendarOut>> qv_calendar_list_calendars(const std::string& jwt, const std::string& base_url);
Result<std::vector<CategoryOut>> qv_calendar_list_categories(const std::string& jwt, const std::string& base_url);

} // namespace qv::calendar
