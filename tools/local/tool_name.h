#pragma once
// The eight local tools. The tool name is what the model calls; the member name is what
// lists of valid names show.

#include <array>
#include <string>
#include <string_view>

namespace tools::local {

enum class LocalToolName { ReadFile, WriteFile, EditFile, ListDir, BashRun, ApplyPatch, RememberFact, QvWebFetch };

inline constexpr std::array<LocalToolName, 8> ALL_LOCAL_TOOLS {
    LocalToolName::ReadFile, LocalToolName::WriteFile, LocalToolName::EditFile, LocalToolName::ListDir,
    LocalToolName::BashRun, LocalToolName::ApplyPatch, LocalToolName::RememberFact, LocalToolName::QvWebFetch,
};

std::string_view tool_name(LocalToolName tool);
std::string_view member_name(LocalToolName tool);
// The member whose tool name equals `text` byte for byte; ReadFile for anything else, so
// callers compare tool_name(result) with the text to tell read_file from unknown names.
LocalToolName from_str(std::string_view text);
// "[ReadFile, WriteFile, ...]"
std::string member_list();

} // namespace tools::local
