#pragma once
// JSON helpers over nlohmann-json.
//  - `Json` keeps object members sorted by key (std::map), which is the form of chat.json.
//  - `OrderedJson` keeps insertion order: command result records write keys in declared order.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace qv {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses text; the error message is the reader's own description (no exception escapes).
Result<Json> parse_json(std::string_view text);
Result<OrderedJson> parse_ordered_json(std::string_view text);

// The chat.json form: two-space indentation, members sorted at every level, no trailing
// newline, non-ASCII kept as UTF-8, invalid UTF-8 replaced rather than thrown.
std::string dump_sorted(const Json& value);
// One-line compact form (for wire bodies and JSON lines); invalid UTF-8 replaced.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

// Lossy UTF-8: invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

} // namespace qv

// Optional members are written as null and read from null or absence.
NLOHMANN_JSON_NAMESPACE_BEGIN
template<typename T>
struct adl_serializer<std::optional<T>> {
    template<typename BasicJson>
    static void to_json(BasicJson& j, const std::optional<T>& v)
    {
        if (v)
            j = *v;
        else
            j = nullptr;
    }
    template<typename BasicJson>
    static void from_json(const BasicJson& j, std::optional<T>& v)
    {
        if (j.is_null())
            v = std::nullopt;
        else
            v = j.template get<T>();
    }
};
NLOHMANN_JSON_NAMESPACE_END

// QV_RECORD(Type, field...): a result record whose keys are written in declared order,
// with absent (empty optional) values as null; no key is ever left out.
#define QV_RECORD(Type, ...) NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Type, __VA_ARGS__)
