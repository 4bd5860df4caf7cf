#pragma once
// The Windows command line of a program's arguments, in the usual quoting convention that the C
// runtime and CommandLineToArgvW read back: an argument that is empty or holds a space or tab is
// put in double quotes, an inner double quote is written with a backslash, and backslashes right
// before an inner or the closing quote are doubled. Plain text, so it is built and tested on
// every platform.

#include <string>
#include <string_view>
#include <vector>

namespace qv::proc {

std::string windows_quote_argument(std::string_view arg);
std::string windows_command_line(const std::vector<std::string>& argv);

} // namespace qv::proc
