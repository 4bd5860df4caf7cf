#pragma once
// Helpers of the program's start: the generated context.

#include <functional>

namespace qv::application {

// Runs `create` on a new thread with an 8 MiB stack and waits for it. A thread that cannot be
// started is fatal; an exception escaping `create` prints one line and exits with 101.
void create_on_large_stack(const std::function<void()>& create);

} // namespace qv::application
