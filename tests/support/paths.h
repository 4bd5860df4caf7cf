#pragma once
// Where tests find the source tree (with its fixtures and test vectors) and the built programs.

#include <filesystem>
#include <string>

namespace qv::testing {

std::filesystem::path source_root();
std::filesystem::path binary_root();
// A built program by target name, e.g. program("quorvane-launcher").
std::filesystem::path program(const std::string& name);

} // namespace qv::testing
