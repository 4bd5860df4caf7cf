#pragma once
// The standard streams of the tool programs.

#include <string>
#include <string_view>

#include "core/error.h"

namespace tools::local {

// All of standard input, which must be UTF-8 text.
qv::Result<std::string> read_stdin_text();
// Writes all of `text`; a reader that went away is not our failure, so errors are dropped.
void write_fd(int fd, std::string_view text);

} // namespace tools::local
