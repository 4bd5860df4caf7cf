#pragma once
// What the environment overlay asks of the platform.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::env::platform {

// The process's own environment as name and value, in its order.
std::vector<std::pair<std::string, std::string>> process_environment();
// The form under which a name is looked up: the name itself where case matters, else one
// case for all its spellings (Windows' "Path" is "PATH").
std::string lookup_key(std::string_view name);

} // namespace qv::env::platform
