/*
 * Reads calendar records from JSON member by member and builds the JSON bodies of the two requests
 * that carry user input. A reader returns at its first fault, so the order of its reads decides
 * which fault is reported when there are several. Most read optional or defaulted members first
 * and required ones last. The body builders do the reverse trip, writing required members
 * unconditionally and the others only when set.
 */
#include "calendar/records.h"

#include <fmt/format.h>

namespace qv::calendar {
namespace {

// Leaves `out` at the default its struct gave it when the field is absent. A present field goes
// through `read`, and a failure there is passed on, not replaced by the default.
template<typename T, typename Read>
Result<void> read_if(const RecordReader& r, std::string_view field, T& out, Read read)
{
    if (r.has(field))
        out = TRY(read(field));
    return {};
}

Result<FreeSlot> read_slot(const Json& value)
{
    RecordReader r(value, "FreeSlot", { "start_at", "end_at" });
    // Runs before any member is read, so a failure of the check is reported ahead of a fault in a
    // single member.
    TRY(r.check());
    FreeSlot s;
    s.start_at = TRY(r.text("start_at"));
    s.end_at = TRY(r.text("end_at"));
    return s;
}

} // namespace

// The same sixteen names that read_event_in() reads and event_in_body() writes; a change to one of
// the three concerns the others. The views point at string literals, which live as long as the
// program.
const std::vector<std::string_view> EVENT_IN_FIELDS { "title", "start_at", "end_at", "tz_name", "description", "location",
    "all_day", "show_as", "category_id", "calendar_id", "reminder_minutes", "rrule", "agent_task_id", "agent_enabled",
    "agent_params", "clear_agent" };
// Matches the six members handled by read_free_slot_request() and free_slot_request_body().
const std::vector<std::string_view> FREE_SLOT_REQUEST_FIELDS { "window_start", "window_end", "duration_minutes",
    "work_start_hour", "work_end_hour", "max_results" };

// Works on a reader the caller has already made, whereas the answer readers below make their own
// from a JSON value and call check() themselves.
Result<EventIn> read_event_in(const RecordReader& r)
{
    EventIn e;
    // Wrong types of present members are reported before missing required ones.
    e.tz_name = TRY(r.opt_text("tz_name"));
    e.description = TRY(r.opt_text("description"));
    e.location = TRY(r.opt_text("location"));
    e.all_day = TRY(r.opt_boolean("all_day"));
    e.show_as = TRY(r.opt_text("show_as"));
    e.category_id = TRY(r.opt_i64("category_id"));
    e.calendar_id = TRY(r.opt_i64("calendar_id"));
    e.reminder_minutes = TRY(r.opt_i64("reminder_minutes"));
    e.rrule = TRY(r.opt_text("rrule"));
    e.agent_task_id = TRY(r.opt_i64("agent_task_id"));
    e.agent_enabled = TRY(r.opt_boolean("agent_enabled"));
    // Kept as raw JSON: its inner shape is not examined here, and event_in_body() writes it back
    // as it is.
    e.agent_params = TRY(r.opt_value("agent_params"));
    e.clear_agent = TRY(r.opt_boolean("clear_agent"));
    // With "all_day" given as "yes" and no "title", the function has already returned at all_day,
    // so the missing title is not the fault reported.
    e.title = TRY(r.text("title"));
    e.start_at = TRY(r.text("start_at"));
    e.end_at = TRY(r.text("end_at"));
    return e;
}

Result<FreeSlotRequest> read_free_slot_request(const RecordReader& r)
{
    FreeSlotRequest q;
    q.duration_minutes = TRY(r.opt_i64("duration_minutes"));
    q.work_start_hour = TRY(r.opt_i64("work_start_hour"));
    q.work_end_hour = TRY(r.opt_i64("work_end_hour"));
    q.max_results = TRY(r.opt_i64("max_results"));
    // The window's two ends come last for the same reason as the title above: a mistyped optional
    // member is named first.
    q.window_start = TRY(r.text("window_start"));
    q.window_end = TRY(r.text("window_end"));
    return q;
}

Result<CalendarOut> read_calendar(const Json& value)
{
    RecordReader r(value, "CalendarOut", { "id", "name", "color", "is_default", "event_count" });
    TRY(r.check());
    CalendarOut c;
    c.color = TRY(r.opt_text("color"));
    // Absent, is_default stays false and event_count stays 0, the values from the struct.
    TRY(read_if(r, "is_default", c.is_default, [&](std::string_view f) { return r.boolean(f); }));
    TRY(read_if(r, "event_count", c.event_count, [&](std::string_view f) { return r.i64(f); }));
    c.id = TRY(r.i64("id"));
    c.name = TRY(r.text("name"));
    return c;
}

Result<CategoryOut> read_category(const Json& value)
{
    RecordReader r(value, "CategoryOut", { "id", "name", "color", "event_count" });
    TRY(r.check());
    CategoryOut c;
    // The colour is a plain string here, so an absent one reads as "", while a calendar's colour
    // is optional and stays unset.
    TRY(read_if(r, "color", c.color, [&](std::string_view f) { return r.text(f); }));
    TRY(read_if(r, "event_count", c.event_count, [&](std::string_view f) { return r.i64(f); }));
    c.id = TRY(r.i64("id"));
    c.name = TRY(r.text("name"));
    return c;
}

Result<FreeSlotResponse> read_free_slot_response(const Json& value)
{
    RecordReader r(value, "FreeSlotResponse", { "slots", "slots_found", "busy_events_considered", "window_start", "window_end", "caveats" });
    TRY(r.check());
    FreeSlotResponse out;
    // An answer without "slots" gives an empty list. If the member is there it must be an array,
    // and one bad slot fails the whole response.
    if (r.has("slots")) {
        auto slots = TRY(r.value("slots"));
        if (!slots.is_array())
            return failf("invalid type: {}, expected a sequence", describe_json_kind(slots));
        for (const auto& s : slots)
            out.slots.push_back(TRY(read_slot(s)));
    }
    // Taken from the answer as it stands; it is not derived from or compared with the number of
    // slots read above.
    TRY(read_if(r, "slots_found", out.slots_found, [&](std::string_view f) { return r.i64(f); }));
    TRY(read_if(r, "busy_events_considered", out.busy_events_considered, [&](std::string_view f) { return r.i64(f); }));
    TRY(read_if(r, "window_start", out.window_start, [&](std::string_view f) { return r.text(f); }));
    TRY(read_if(r, "window_end", out.window_end, [&](std::string_view f) { return r.text(f); }));
    if (r.has("caveats")) {
        auto caveats = TRY(r.value("caveats"));
        if (!caveats.is_array())
            return failf("invalid type: {}, expected a sequence", describe_json_kind(caveats));
        for (const auto& c : caveats) {
            // Tested before get<std::string>(), which accepts only a string, so a number among the
            // caveats ends in an error result.
            if (!c.is_string())
                return failf("invalid type: {}, expected a string", describe_json_kind(c));
            out.caveats.push_back(c.get<std::string>());
        }
    }
    return out;
}

Json event_in_body(const EventIn& e)
{
    Json out = Json::object();
    // These three are written even when empty; the rest appear only when set. An all_day set to
    // false is therefore sent as false, while an unset one leaves no key.
    out["title"] = e.title;
    out["start_at"] = e.start_at;
    out["end_at"] = e.end_at;
    put_if_set(out, "tz_name", e.tz_name);
    put_if_set(out, "description", e.description);
    put_if_set(out, "location", e.location);
    put_if_set(out, "all_day", e.all_day);
    put_if_set(out, "show_as", e.show_as);
    put_if_set(out, "category_id", e.category_id);
    put_if_set(out, "calendar_id", e.calendar_id);
    put_if_set(out, "reminder_minutes", e.reminder_minutes);
    put_if_set(out, "rrule", e.rrule);
    put_if_set(out, "agent_task_id", e.agent_task_id);
    put_if_set(out, "agent_enabled", e.agent_enabled);
    put_if_set(out, "agent_params", e.agent_params);
    put_if_set(out, "clear_agent", e.clear_agent);
    return out;
}

Json free_slot_request_body(const FreeSlotRequest& q)
{
    Json out = Json::object();
    out["window_start"] = q.window_start;
    out["window_end"] = q.window_end;
    // With no optional member set, the body holds just window_start and window_end.
    put_if_set(out, "duration_minutes", q.duration_minutes);
    put_if_set(out, "work_start_hour", q.work_start_hour);
    put_if_set(out, "work_end_hour", q.work_end_hour);
    put_if_set(out, "max_results", q.max_results);
    return out;
}

} // namespace qv::calendar
