#pragma once

#include "core/json.h"
#include "local/tool_name.h"
#include "local/tool_result.h"

namespace tools::local {

// Routes one call to its tool.
ToolResult dispatch(LocalToolName tool, const qv::Json& params);

} // namespace tools::local
