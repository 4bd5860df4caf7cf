#pragma once
// Helpers of the program's start: the workspace client's values and the generated context.

#include <functional>
#include <memory>
#include <string>


namespace qv::application {

// The values the workspace sync client is made from, read once while building (its token is
// read for each poll).
struct WorkspaceEnv {
    std::string base_url; // first non-blank of VORA_BASE, VORA_URL, BRENMOOR_VORA_URL, untrimmed
};
WorkspaceEnv read_workspace_env();
// "https://" and the cloud API host, no path.
std::string default_base_url();

// Runs `create` on a new thread with an 8 MiB stack and waits for it. A thread that cannot be
// started is fatal; an exception escaping `create` prints one line and exits with 101.
void create_on_large_stack(const std::function<void()>& create);

} // namespace qv::application
