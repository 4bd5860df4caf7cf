#pragma once
// The command path's JSON: a call read by simdjson and an answer written in one pass, each
// with exactly the outcome of the library's own parse_json and dump() (tree, text and error
// message), so that a large call costs microseconds instead of a millisecond.

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace simdjson::dom {
class element;
}

namespace qv {

// parse_json(text): the same tree (a "-0" reads as the integer zero) or the same error.
// A std::string with SIMDJSON_PADDING spare capacity is read without a copy.
Result<Json> read_json(std::string_view text);
Result<Json> read_json(const std::string& text);
// The spare capacity that read_json(const std::string&) reads in place.
inline constexpr size_t READ_JSON_PADDING = 64;

// The fast reader's tree of `text`, handed to `visit` (valid during the call only) when the
// fast reader takes the text whole: then it is UTF-8 and parse_json reads the same values.
// False, without a call, when it refuses it; parse_json then reads or words it.
bool visit_json(std::string_view text, const std::function<void(const simdjson::dom::element&)>& visit);
// The same, read in place when the string has READ_JSON_PADDING spare capacity.
bool visit_json(const std::string& text, const std::function<void(const simdjson::dom::element&)>& visit);

// The tree parse_json builds of a value within a text that visit_json took.
Json to_json_tree(const simdjson::dom::element& value);

// Appends the string as value.dump() writes it; false, `out` left as it was, when it is not UTF-8.
bool append_json_string(std::string& out, std::string_view s);

// Appends value.dump(): compact, non-ASCII kept, a string that is not UTF-8 refused with the
// library's own message, in which case `out` is left as it was.
Result<void> append_json(std::string& out, const OrderedJson& value);

} // namespace qv
