#pragma once
// Reading a tool's JSON parameters. A lookup on a value that is not an object finds
// nothing; optional values of a wrong type count as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace tools::local {

enum class ParamSource { Stdin, Argv };

// One JSON value, white space around it allowed. The error is the whole message the entry
// prints: "stdin is not valid JSON: ..." or "argv[2] is not valid JSON: ...".
qv::Result<qv::Json> parse_params(std::string_view text, ParamSource source);

// The string at `key`, or nothing (absent, not an object, or not a string).
std::optional<std::string> text_param(const qv::Json& params, std::string_view key);
// "missing required field: {key}" when absent.
qv::Result<std::string> required_text(const qv::Json& params, std::string_view key);
// A JSON integer of at least 0 written without fraction or exponent; anything else is nothing.
std::optional<uint64_t> count_param(const qv::Json& params, std::string_view key);

} // namespace tools::local
