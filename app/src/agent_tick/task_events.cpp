#include "agent_tick/task_events.h"

#include <array>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <simdjson.h>

#include "core/args.h"
#include "core/json.h"
#include "core/json_fast.h"

namespace qv::agent_tick {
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

// Whether `key` is the name of field `i`: field names are short, and a call to memcmp for each
// key of a large answer costs more than the comparison.
[[gnu::always_inline]] inline bool is_named(size_t i, std::string_view key)
{
    std::string_view name = FIELD_NAMES[i];
    size_t n = name.size();
    if (key.size() != n)
        return false;
    const char* a = name.data();
    const char* b = key.data();
    auto same = [&]<typename W>(W, size_t at) {
        W x, y;
        std::memcpy(&x, a + at, sizeof x);
        std::memcpy(&y, b + at, sizeof y);
        return x == y;
    };
    // Two words that overlap cover the name: its first and its last bytes.
    if (n >= 8 && n <= 16)
        return same(uint64_t(), 0) && same(uint64_t(), n - 8);
    if (n >= 4 && n < 8)
        return same(uint32_t(), 0) && same(uint32_t(), n - 4);
    if (n >= 2 && n < 4)
        return same(uint16_t(), 0) && same(uint16_t(), n - 2);
    return name == key;
}

// The field named `key`, or FIELD_COUNT.
size_t find_field(std::string_view key)
{
    if (key.size() > MAX_NAME)
        return FIELD_COUNT;
    for (uint32_t set = FIELDS_OF_LENGTH[key.size()]; set; set &= set - 1) {
        auto i = static_cast<size_t>(__builtin_ctz(set));
        if (is_named(i, key))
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

using Element = simdjson::dom::element;
using Type = simdjson::dom::element_type;

// The kinds of value as bits of a set.
constexpr uint32_t kind_bit(Type t)
{
    switch (t) {
    case Type::ARRAY:
        return 1u << 0;
    case Type::OBJECT:
        return 1u << 1;
    case Type::INT64:
        return 1u << 2;
    case Type::UINT64:
        return 1u << 3;
    case Type::DOUBLE:
        return 1u << 4;
    case Type::STRING:
        return 1u << 5;
    case Type::BOOL:
        return 1u << 6;
    case Type::NULL_VALUE:
        return 1u << 7;
    }
    return 0;
}

// The kinds of value the record reader takes for a member of type M, as the listing's parser
// reads them.
template<typename M>
constexpr uint32_t kinds_taken()
{
    if constexpr (record::is_optional<M>)
        return kind_bit(Type::NULL_VALUE) | kinds_taken<typename M::value_type>();
    else if constexpr (std::is_same_v<M, std::string>)
        return kind_bit(Type::STRING);
    // A whole number beyond the signed range is a value error there.
    else if constexpr (std::is_same_v<M, int64_t>)
        return kind_bit(Type::INT64);
    else if constexpr (std::is_same_v<M, bool>)
        return kind_bit(Type::BOOL);
    else if constexpr (std::is_same_v<M, Json>)
        return ~uint32_t(0);
    else
        static_assert(sizeof(M) == 0, "a field type the fast reader does not know");
}

// A set of kinds per field, tested against the value's kind: no call per value.
constexpr auto KINDS_TAKEN = [] {
    std::array<uint32_t, FIELD_COUNT> kinds {};
    size_t i = 0;
    record::for_each_field<EventOut>([&](const auto& field) {
        kinds[i++] = kinds_taken<typename std::remove_cvref_t<decltype(field)>::Member>();
    });
    return kinds;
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

// The fields of one event, each given once: `given` has the bit of each field present.
struct Fields {
    std::array<Element, FIELD_COUNT> values;
    uint32_t given = 0;
    bool has(size_t i) const { return given & (uint32_t(1) << i); }
};

constexpr uint32_t REQUIRED = [] {
    uint32_t set = 0;
    for (size_t i = 0; i < FIELD_COUNT; ++i)
        if (!MAY_BE_ABSENT[i])
            set |= uint32_t(1) << i;
    return set;
}();

constexpr uint32_t ALL_FIELDS = FIELD_COUNT == 32 ? ~uint32_t(0) : (uint32_t(1) << FIELD_COUNT) - 1;
// What a tick reads of an event (bound_to_task, compute_due).
constexpr uint32_t TICK_FIELDS = uint32_t(1) << field_index("id") | uint32_t(1) << field_index("title")
    | uint32_t(1) << field_index("start_at") | uint32_t(1) << AGENT_TASK_ID | uint32_t(1) << AGENT_ENABLED;

// Fills a default-constructed record in place with the `wanted` fields given: an event is large,
// and a move costs a copy of every field.
void build(const Fields& fields, uint32_t wanted, EventOut& e)
{
    size_t i = 0;
    record::for_each_field<EventOut>([&](const auto& field) {
        if (fields.given & wanted & (uint32_t(1) << i))
            assign(e.*(field.member), fields.values[i]);
        ++i;
    });
}

// The bound events of a list that the fast reader took whole, when every event has a shape
// that the record reader takes; false when in doubt.
bool read_bound(const Element& root, uint32_t wanted, std::vector<EventOut>& bound)
{
    simdjson::dom::array events;
    if (root.get_array().get(events))
        return false;
    Fields fields;
    // The events of one answer mostly list their keys in one order, some with keys that others
    // leave out: the field that followed the previous key last time is tried first (the slot
    // after the fields is the start of an event, the next one any key that is not a field).
    constexpr size_t START = FIELD_COUNT + 1;
    constexpr size_t OTHER = FIELD_COUNT + 2;
    std::array<size_t, FIELD_COUNT + 3> next_after;
    next_after.fill(FIELD_COUNT);
    for (Element item : events) {
        simdjson::dom::object members;
        if (item.get_object().get(members))
            return false;
        fields.given = 0;
        size_t previous = START;
        for (auto member : members) {
            size_t guess = next_after[previous];
            size_t i = guess < FIELD_COUNT && is_named(guess, member.key) ? guess : find_field(member.key);
            next_after[previous] = i;
            previous = i == FIELD_COUNT ? OTHER : i;
            if (i == FIELD_COUNT)
                continue;
            // A field given twice: the parser keeps the last one; leave that to it.
            if (fields.has(i) || !(KINDS_TAKEN[i] & kind_bit(member.value.type())))
                return false;
            fields.values[i] = member.value;
            fields.given |= uint32_t(1) << i;
        }
        if ((fields.given & REQUIRED) != REQUIRED)
            return false;
        if (fields.has(AGENT_ENABLED) && fields.has(AGENT_TASK_ID)) {
            const auto& enabled = fields.values[AGENT_ENABLED];
            const auto& task = fields.values[AGENT_TASK_ID];
            if (enabled.type() == Type::BOOL && enabled.get_bool().value_unsafe() && task.type() == Type::INT64)
                build(fields, wanted, bound.emplace_back());
        }
    }
    return true;
}

Result<std::vector<EventOut>> read_task_events(std::string_view url, std::string body, uint32_t wanted)
{
    std::vector<EventOut> bound;
    bool sure = false;
    // Taken whole, the text is UTF-8 and the listing's parser reads the same values.
    body.reserve(body.size() + READ_JSON_PADDING);
    if (visit_json(body, [&](const simdjson::dom::element& root) { sure = read_bound(root, wanted, bound); }) && sure)
        return bound;
    auto all = TRY(calendar::parse_event_list(url, body));
    std::erase_if(all, [](const EventOut& e) { return !bound_to_task(e); });
    return all;
}

} // namespace

bool bound_to_task(const EventOut& e) { return e.agent_enabled && e.agent_task_id; }

Result<std::vector<EventOut>> parse_task_events(std::string_view url, std::string body)
{
    return read_task_events(url, std::move(body), ALL_FIELDS);
}

Result<std::vector<EventOut>> fetch_task_events(const cloud::Client& cloud, const std::string& window_start,
                                                const std::string& window_end)
{
    auto listing = calendar::fetch_event_listing(cloud, window_start, window_end);
    if (!listing)
        return failf("calendar fetch failed: {}", listing.error().message);
    auto events = read_task_events(listing->url, std::move(listing->body), TICK_FIELDS);
    if (!events)
        return failf("calendar fetch failed: {}", events.error().message);
    return std::move(*events);
}

} // namespace qv::agent_tick
