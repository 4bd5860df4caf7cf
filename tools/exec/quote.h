#pragma once
// Paths and lines inside tool messages are shown in double quotes with escapes, so the
// model sees exactly which bytes were meant (blanks, control characters, bad UTF-8).

#include <string>
#include <string_view>

namespace tools::exec {

// `"` and `\` get a backslash; \t \r \n \0 as such; other non-printable characters as
// \u{hex}; bytes that are not UTF-8 as \xNN.
std::string quote_path(std::string_view text);

// A name inside a listing line, unquoted: a backslash doubled, \t \r \n, other control bytes as
// \xNN and other non-printable characters as \u{hex}, so no name can end its line early or
// pass for another line. Text that is not UTF-8 should be made so first.
std::string escape_name(std::string_view name);

} // namespace tools::exec
