#pragma once
// Turns one output pipe of a terminal session's child into output chunks of the session.
// On standard error the gateway plugin's sign-in-expired marker "[QV-401] " is not shown:
// its payload goes to the marker callback instead.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::gateway_lifecycle {

// Appends one chunk (stream tag, text) to the session's output; the session orders them.
using PushChunk = std::function<void(std::string_view stream, std::string data)>;
using MarkerCallback = std::function<void(std::string payload)>;

// Reads `fd` until it ends or fails, then closes it. Runs on a thread of its own.
void read_lines(int fd, const PushChunk& push_chunk, std::string_view stream_name,
                const std::optional<MarkerCallback>& callback = std::nullopt);

} // namespace qv::gateway_lifecycle
