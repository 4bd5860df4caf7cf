#pragma once
// The start of the tool programs, where the systems differ (program_start.cpp;
// program_start_windows.cpp).

#include <string>
#include <vector>

namespace tools::local {

// The program's arguments without its name, as UTF-8 (on Windows read from the wide command
// line, not the code page's).
std::vector<std::string> program_arguments(int argc, char** argv);

// Writes into a pipe whose reader has gone fail instead of ending the process; on Windows the
// standard streams carry bytes as they are (no line-end translation).
void prepare_streams();

// prepare_streams, the login tokens taken out of the environment, and the process closed to
// the commands it runs where the system allows.
void prepare_tool_process();

} // namespace tools::local
