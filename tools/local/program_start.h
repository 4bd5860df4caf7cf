#pragma once
// The start of the tool programs, where the systems differ (program_start.cpp;
// program_start_windows.cpp).

namespace tools::local {

// Writes into a pipe whose reader has gone fail instead of ending the process; on Windows the
// standard streams carry bytes as they are (no line-end translation).
void prepare_streams();

// Readies the system's sockets before the first name lookup (Windows' WSAStartup; nothing to
// do elsewhere).
void prepare_network();

// prepare_streams, the login tokens taken out of the environment, and the process closed to
// the commands it runs where the system allows.
void prepare_tool_process();

} // namespace tools::local
