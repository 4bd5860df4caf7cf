#pragma once
// read_file, write_file, edit_file, list_dir and remember_fact.

#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/json.h"
#include "exec/checked_fs.h"
#include "local/tool_result.h"

namespace tools::local {

inline constexpr uint64_t READ_FILE_DEFAULT_MAX_BYTES = 1048576;
inline constexpr uint64_t LIST_DIR_DEFAULT_MAX_ENTRIES = 1000;
inline constexpr size_t WRITE_FILE_MAX_CONTENT = 10485760;
// edit_file and apply_patch read the files they change whole, so they hold them to the
// limit read_file applies by default, before reading.
inline constexpr uint64_t CHANGED_FILE_MAX_BYTES = READ_FILE_DEFAULT_MAX_BYTES;

struct TextToChange {
    std::string text;
    mode_t mode = 0; // permission bits, kept by the rewrite
};

// Reads the parent's last name as UTF-8 text for `tool` to change. Errors are the tool's
// whole message: "<tool>: cannot read <shown>: <description>" or the size refusal.
qv::Result<TextToChange> read_text_to_change(const exec::ParentDir& parent, std::string_view tool,
                                             const std::string& shown);

ToolResult read_file(const qv::Json& params);
ToolResult write_file(const qv::Json& params);
ToolResult edit_file(const qv::Json& params);
ToolResult list_dir(const qv::Json& params);
ToolResult remember_fact(const qv::Json& params);

} // namespace tools::local
