#pragma once
// The stand-in gateway for tests: a resources folder the launcher accepts, whose start script
// is tests/stand_in_gateway/stand-in-gateway.mjs (see its header for what it can be told).

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qv::testing {

std::filesystem::path stand_in_gateway_script();

// Creates `dir` with quorvane-gateway.mjs (the stand-in), package.json and node_modules/.
void make_gateway_resources(const std::filesystem::path& dir);

// The node program on PATH, if any.
std::optional<std::filesystem::path> node_program();

// A loopback port that was free a moment ago, for programs that must be given one.
uint16_t free_loopback_port();

} // namespace qv::testing
