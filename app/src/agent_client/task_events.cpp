#include "agent_client/task_events.h"

#include <array>
#include <optional>

#include <fmt/format.h>
#include <simdjson.h>

#include "core/args.h"
#include "core/json.h"
#include "core/json_fast.h"

namespace qv::agent_client {
namespace {

using calendar::EventOut;

constexpr auto FIELD_NAMES = record::field_names<EventOut>();
constexpr size_t FIELD_COUNT = FIELD_NAMES.size();

constexpr size_t field_index(std::string_view name)
{
    for (size_t i = 0; i < FIELD_COUNT; ++i)
        if (FIELD_NAMES[i] == name)
            return i;
    return FIELD_COUNT;
}

// The fields of each name length, as a bit set: a key is compared with those alone.
constexpr size_t MAX_NAME = 32;
constexpr auto FIELDS_OF_LENGTH = [] {
    std::array<uint32_t, MAX_NAME + 1> sets {};
    for (size_t i = 0; i < FIELD_COUNT; ++i)
        sets[FIELD_NAMES[i].size()] |= uint32_t(1) << i;
    return sets;
}();
static_assert(FIELD_COUNT <= 32);

// The field named `key`, or FIELD_COUNT.
size_t find_field(std::string_view key)
{
    if (key.size() > MAX_NAME)
        return FIELD_COUNT;
    for (uint32_t set = FIELDS_OF_LENGTH[key.size()]; set; set &= set - 1) {
        auto i = static_cast<size_t>(__builtin_ctz(set));
        if (FIELD_NAMES[i] == key)
            return i;
    }
    return FIELD_COUNT;
}

constexpr auto MAY_BE_ABSENT = [] {
    std::array<bool, FIELD_COUNT> flags {};
    size_t i = 0;
    record::for_each_field<EventOut>([&](const auto& field) { flags[i++] = record_reading::may_be_absent<EventOut>(field); });
    return flags;
}();

constexpr size_t AGENT_ENABLED = field_index("agent_enabled");
constexpr size_t AGENT_TASK_ID = field_index("agent_task_id");
static_assert(AGENT_ENABLED < FIELD_COUNT && AGENT_TASK_ID < FIELD_COUNT);

constexpr size_t MAX_KEYS_REMEMBERED = 32;

using Element = simdjson::dom::element;
using Type = simdjson::dom::element_type;

// Whether the record reader takes `v` for a member of type M, as the listing's parser reads it.
template<typename M>
bool takes(const Element& v)
{
    if constexpr (record::is_optional<M>)
        return v.type() == Type::NULL_VALUE || takes<typename M::value_type>(v);
    else if constexpr (std::is_same_v<M, std::string>)
        return v.type() == Type::STRING;
    // A whole number beyond the signed range is a value error there.
    else if constexpr (std::is_same_v<M, int64_t>)
        return v.type() == Type::INT64;
    else if constexpr (std::is_same_v<M, bool>)
        return v.type() == Type::BOOL;
    else if constexpr (std::is_same_v<M, Json>)
        return true;
    else
        static_assert(sizeof(M) == 0, "a field type the fast reader does not know");
}

using Check = bool (*)(const Element&);

constexpr auto CHECKS = [] {
    std::array<Check, FIELD_COUNT> checks {};
    size_t i = 0;
    record::for_each_field<EventOut>([&](const auto& field) {
        checks[i++] = &takes<typename std::remove_cvref_t<decltype(field)>::Member>;
    });
    return checks;
}();

template<typename M>
void assign(M& member, const Element& v)
{
    if constexpr (record::is_optional<M>) {
        if (v.type() != Type::NULL_VALUE)
            assign(member.emplace(), v);
    } else if constexpr (std::is_same_v<M, std::string>) {
        member = std::string_view(v.get_string().value_unsafe());
    } else if constexpr (std::is_same_v<M, int64_t>) {
        member = v.get_int64().value_unsafe();
    } else if constexpr (std::is_same_v<M, bool>) {
        member = v.get_bool().value_unsafe();
    } else {
        member = to_json_tree(v);
    }
}

// The fields of one event, each given once; absent ones have no element.
using Fields = std::array<std::optional<Element>, FIELD_COUNT>;

EventOut build(const Fields& fields)
{
    EventOut e;
    size_t i = 0;
    record::for_each_field<EventOut>([&](const auto& field) {
        if (fields[i])
            assign(e.*(field.member), *fields[i]);
        ++i;
    });
    return e;
}

// The bound events of a list that the fast reader took whole, when every event has a shape
// that the record reader takes; false when in doubt.
bool read_bound(const Element& root, std::vector<EventOut>& bound)
{
    simdjson::dom::array events;
    if (root.get_array().get(events))
        return false;
    Fields fields;
    // The events of one answer mostly list their keys in one order: the field at the same
    // position in the previous event is tried first.
    std::array<size_t, MAX_KEYS_REMEMBERED> previous;
    previous.fill(FIELD_COUNT);
    for (Element item : events) {
        simdjson::dom::object members;
        if (item.get_object().get(members))
            return false;
        fields.fill(std::nullopt);
        size_t position = 0;
        for (auto member : members) {
            size_t i = FIELD_COUNT;
            if (position < MAX_KEYS_REMEMBERED) {
                size_t guess = previous[position];
                i = guess < FIELD_COUNT && FIELD_NAMES[guess] == member.key ? guess : find_field(member.key);
                previous[position++] = i;
            } else {
                i = find_field(member.key);
            }
            if (i == FIELD_COUNT)
                continue;
            // A field given twice: the parser keeps the last one; leave that to it.
            if (fields[i] || !CHECKS[i](member.value))
                return false;
            fields[i] = member.value;
        }
        for (size_t i = 0; i < FIELD_COUNT; ++i)
            if (!fields[i] && !MAY_BE_ABSENT[i])
                return false;
        const auto& enabled = fields[AGENT_ENABLED];
        const auto& task = fields[AGENT_TASK_ID];
        if (enabled && enabled->type() == Type::BOOL && enabled->get_bool().value_unsafe() && task
            && task->type() == Type::INT64)
            bound.push_back(build(fields));
    }
    return true;
}

} // namespace

bool bound_to_task(const EventOut& e) { return e.agent_enabled && e.agent_task_id; }

Result<std::vector<EventOut>> parse_task_events(std::string_view url, std::string body)
{
    std::vector<EventOut> bound;
    bool sure = false;
    // Taken whole, the text is UTF-8 and the listing's parser reads the same values.
    body.reserve(body.size() + READ_JSON_PADDING);
    if (visit_json(body, [&](const simdjson::dom::element& root) { sure = read_bound(root, bound); }) && sure)
        return bound;
    auto all = TRY(calendar::parse_event_list(url, body));
    std::erase_if(all, [](const EventOut& e) { return !bound_to_task(e); });
    return all;
}

Result<std::vector<EventOut>> fetch_task_events(const std::string& jwt, const std::string& base_url,
                                                const std::string& window_start, const std::string& window_end,
                                                http::Session* session)
{
    auto listing = calendar::fetch_event_listing(cloud::Client::fixed(base_url, jwt), window_start, window_end, std::nullopt,
                                                 session);
    if (!listing)
        return failf("calendar fetch failed: {}", listing.error().message);
    auto events = parse_task_events(listing->url, std::move(listing->body));
    if (!events)
        return failf("calendar fetch failed: {}", events.error().message);
    return std::move(*events);
}

} // namespace qv::agent_client
