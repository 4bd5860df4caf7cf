#pragma once
// apply_patch: "*** Update File:" sections and unified-diff "+++" sections, hunks found by
// their text. Every section is worked out in memory first, and every new content is written
// to a temporary file beside its file before the first file is replaced, so a failing patch
// or a failed write leaves every file as it was.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "local/tool_result.h"

namespace tools::local {

struct Hunk {
    std::string old_text;
    std::string new_text;
};

struct PatchSection {
    std::string path; // normalised, not yet checked against the roots
    std::vector<Hunk> hunks;
};

// The sections that ended before the parse stopped, in patch order, and the error that
// stopped it (if any). Pure: touches no file.
struct ParsedPatch {
    std::vector<PatchSection> sections;
    std::optional<std::string> error;
};

ParsedPatch parse_patch(std::string_view patch);

ToolResult apply_patch(const qv::Json& params);

} // namespace tools::local
