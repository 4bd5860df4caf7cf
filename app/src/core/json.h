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

// Sets `key` only when `value` holds one: an absent field stays out of the body.
template<typename J, typename T>
void put_if_set(J& out, const char* key, const std::optional<T>& value)
{
    if (value)
        out[key] = *value;
}

// Deepest nesting of arrays and objects any parse here accepts. Copying, comparing, walking
// and writing a tree recurse once per level, so a deeper document from outside (a page, a
// request line, a cloud answer, a file) could end the program on its stack; it is refused
// while parsing, before any tree exists.
inline constexpr size_t MAX_JSON_DEPTH = 512;
// The error text of such a document.
std::string too_deep_text();

// Parses text; the error message is the reader's own description (no exception escapes).
// Every parse below refuses nesting deeper than MAX_JSON_DEPTH.
Result<Json> parse_json(std::string_view text);
Result<OrderedJson> parse_ordered_json(std::string_view text);
// Like parse_json, but a key given twice in one object fails with "duplicate field `{key}`".
Result<Json> parse_json_refusing_duplicates(std::string_view text);

namespace json_detail {

// Builds the tree as the library's own builder does, refusing a level deeper than
// MAX_JSON_DEPTH. A reader that must watch more events derives from it, hides the member and
// calls this one.
template<typename J>
class BoundedTreeBuilder : public nlohmann::detail::json_sax_dom_parser<J> {
    using Base = nlohmann::detail::json_sax_dom_parser<J>;

public:
    explicit BoundedTreeBuilder(J& root) : Base(root, true) {}

    bool start_object(std::size_t len) { return deeper() && Base::start_object(len); }
    bool start_array(std::size_t len) { return deeper() && Base::start_array(len); }
    bool end_object()
    {
        --m_depth;
        return Base::end_object();
    }
    bool end_array()
    {
        --m_depth;
        return Base::end_array();
    }

    bool too_deep() const { return m_too_deep; }

private:
    bool deeper()
    {
        if (++m_depth > MAX_JSON_DEPTH)
            m_too_deep = true;
        return !m_too_deep;
    }
    size_t m_depth = 0;
    bool m_too_deep = false;
};

// The reader's message for a syntax error in `text`.
std::string syntax_error_text(std::string_view text, const nlohmann::json::parse_error& e);

// Feeds `text` to `builder` (a BoundedTreeBuilder<J> or derived). The errors are those of
// parse_json; a builder that stops the parse for a reason of its own gets "stopped" and words
// its own error.
template<typename J, typename Builder>
Result<void> parse_into(std::string_view text, Builder& builder)
{
    bool parsed = false;
    try {
        parsed = J::sax_parse(text.begin(), text.end(), &builder);
    } catch (const nlohmann::json::parse_error& e) {
        return fail(syntax_error_text(text, e), "json");
    } catch (const std::exception& e) {
        return fail(e.what(), "json");
    }
    if (!parsed)
        return fail(builder.too_deep() ? too_deep_text() : std::string("stopped"), "json");
    return {};
}

} // namespace json_detail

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
