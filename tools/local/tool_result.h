#pragma once
// What every tool returns: success text for standard output, or error text (in
// Error::message) for standard error. Both are plain text for the model.

#include <string>

#include "core/error.h"

namespace tools::local {

using ToolResult = qv::Result<std::string>;

} // namespace tools::local
