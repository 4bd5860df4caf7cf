/*
 * Maps each local tool to its two names through one table, and finds a tool from its name by
 * comparing against that same table.
 */
#include "local/tool_name.h"

namespace tools::local {
namespace {

struct Names {
    std::string_view tool;
    std::string_view member;
};

// Indexed by the enum's value, so the rows must keep the order of LocalToolName: BashRun has value
// 4 and takes the fifth row.
constexpr std::array<Names, 8> NAMES { {
    { "read_file", "ReadFile" },
    { "write_file", "WriteFile" },
    { "edit_file", "EditFile" },
    { "list_dir", "ListDir" },
    { "bash_run", "BashRun" },
    { "apply_patch", "ApplyPatch" },
    { "remember_fact", "RememberFact" },
    { "qv_web_fetch", "QvWebFetch" },
} };

} // namespace

std::string_view tool_name(LocalToolName tool)
{
    return NAMES[static_cast<size_t>(tool)].tool;
}

std::string_view member_name(LocalToolName tool)
{
    return NAMES[static_cast<size_t>(tool)].member;
}

LocalToolName from_str(std::string_view text)
{
    for (auto tool : ALL_LOCAL_TOOLS)
        if (tool_name(tool) == text)
            return tool;
    return LocalToolName::ReadFile;
}

std::string member_list()
{
    std::string out = "[";
    for (size_t i = 0; i < ALL_LOCAL_TOOLS.size(); ++i) {
        // Skipped for the first name, so the list has no leading comma.
        if (i)
            out += ", ";
        out += member_name(ALL_LOCAL_TOOLS[i]);
    }
    out += "]";
    return out;
}

} // namespace tools::local
