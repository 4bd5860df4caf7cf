#pragma once
// read_file, write_file, edit_file, list_dir and remember_fact.

#include "core/json.h"
#include "local/tool_result.h"

namespace tools::local {

inline constexpr uint64_t READ_FILE_DEFAULT_MAX_BYTES = 1048576;
inline constexpr uint64_t LIST_DIR_DEFAULT_MAX_ENTRIES = 1000;
inline constexpr size_t WRITE_FILE_MAX_CONTENT = 10485760;

ToolResult read_file(const qv::Json& params);
ToolResult write_file(const qv::Json& params);
ToolResult edit_file(const qv::Json& params);
ToolResult list_dir(const qv::Json& params);
ToolResult remember_fact(const qv::Json& params);

} // namespace tools::local
