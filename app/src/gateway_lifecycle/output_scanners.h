#pragma once
// The line scanners of the launcher's output watcher. The buffer holds the unfinished line of
// its stream.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::gateway_lifecycle {

// Writes the marker line for each plugin marker; returns the payloads (for tests).
std::vector<std::string> scan_stderr_for_qv401(std::string& buffer, std::string_view chunk);
// The model-fetch 401 line that fired (the last one in this chunk), if any.
std::optional<std::string> scan_stdout_for_vora_401(std::string& buffer, std::string_view chunk,
                                                    std::atomic<uint64_t>& last_fire, uint64_t now_ms);
inline constexpr uint64_t VORA_401_COOLDOWN_MS = 30000;

} // namespace qv::gateway_lifecycle
