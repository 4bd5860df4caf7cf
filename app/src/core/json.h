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
// Like parse_json, but a key given twice in one object fails with "duplicate field `{key}`".
Result<Json> parse_json_refusing_duplicates(std::string_view text);

// The chat.json form: two-space indentation, members sorted at every level, no trailing
// newline, non-ASCII kept as UTF-8, invalid UTF-8 replaced rather than thrown.
std::string dump_sorted(const Json& value);
// One-line compact form (for wire bodies and JSON lines); invalid UTF-8 replaced.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);
// Two-space indentation in insertion order, no trailing newline; invalid UTF-8 replaced.
std::string dump_pretty(const OrderedJson& value);

// Lossy UTF-8: invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The reader's text of a library exception, without its "[json.exception...] " tag.
std::string json_error_text(const std::exception& e);

// Converts with the type's from_json; the reader's exception becomes an Error.
template<typename T, typename J>
Result<T> json_get(const J& value)
{
    try {
        return value.template get<T>();
    } catch (const std::exception& e) {
        return fail(json_error_text(e), "json");
    }
}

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

// QV_RECORD(Type, field...): a result record whose keys are written in declared order
// (into an OrderedJson; a Json sorts them), with absent (empty optional) values as null; no
// key is ever left out. Reading fills absent keys from a default-constructed Type.
#define QV_RECORD(Type, ...)                                                                           \
    inline void to_json(nlohmann::json& nlohmann_json_j, const Type& nlohmann_json_t)                 \
    {                                                                                                  \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))                       \
    }                                                                                                  \
    inline void to_json(nlohmann::ordered_json& nlohmann_json_j, const Type& nlohmann_json_t)         \
    {                                                                                                  \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))                       \
    }                                                                                                  \
    inline void from_json(const nlohmann::json& nlohmann_json_j, Type& nlohmann_json_t)               \
    {                                                                                                  \
        Type nlohmann_json_default_obj;                                                                \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_FROM_WITH_DEFAULT, __VA_ARGS__))        \
    }                                                                                                  \
    inline void from_json(const nlohmann::ordered_json& nlohmann_json_j, Type& nlohmann_json_t)       \
    {                                                                                                  \
        Type nlohmann_json_default_obj;                                                                \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_FROM_WITH_DEFAULT, __VA_ARGS__))        \
    }
