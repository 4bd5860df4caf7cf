#pragma once
// The command path's JSON: a call read by simdjson and an answer written in one pass, each
// with exactly the outcome of the library's own parse_json and dump() (tree, text and error
// message), so that a large call costs microseconds instead of a millisecond.

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace qv {

// parse_json(text): the same tree (a "-0" reads as the integer zero) or the same error.
// A std::string with SIMDJSON_PADDING spare capacity is read without a copy.
Result<Json> read_json(std::string_view text);
Result<Json> read_json(const std::string& text);
// The spare capacity that read_json(const std::string&) reads in place.
inline constexpr size_t READ_JSON_PADDING = 64;

// Appends value.dump(): compact, non-ASCII kept, a string that is not UTF-8 refused with the
// library's own message, in which case `out` is left as it was.
Result<void> append_json(std::string& out, const OrderedJson& value);

} // namespace qv
