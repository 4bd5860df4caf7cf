#pragma once
// The log's two ways out, as each platform writes them.

#include <filesystem>
#include <string_view>

namespace qv::log::platform {

// Appends `line` to the file, created readable by the user alone when missing; false on failure.
bool append_private(const std::filesystem::path& path, std::string_view line);
// Writes all of `text` to the standard error stream.
void write_stderr(std::string_view text);

} // namespace qv::log::platform
