#pragma once
// The prepared copy of a workflow file that a run points the runtime at: every model line names
// one of the cloud's model ids, and the user's goal is written into an input goal line.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::prose_model_map {

using AliasTable = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view DEFAULT_MODEL = "brenmoor-alder";

AliasTable build_default_map();
std::string rewrite_prose_source(std::string_view source, const AliasTable* table = nullptr);
Result<std::filesystem::path> rewrite_to_temp_file_with_input(const std::filesystem::path& workflow,
                                                              const std::optional<std::string>& user_input,
                                                              const AliasTable* table = nullptr);
Result<std::filesystem::path> write_rewritten_to_temp(const std::filesystem::path& workflow, std::string_view content);

// The folder the copies go to: $XDG_RUNTIME_DIR when set (private to the user), else the
// system temporary folder.
std::filesystem::path temp_dir();

} // namespace qv::prose_model_map
