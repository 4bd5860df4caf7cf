#pragma once
// Where the gateway keeps its working files (memory notes, identity files, the inbox).

#include <filesystem>

#include "core/error.h"

namespace qv::workspace {

// QUORVANE_WORKSPACE when set and not empty, else <USERPROFILE or HOME>/.didideza/workspace.
// Nothing is created or checked.
Result<std::filesystem::path> workspace_root();

} // namespace qv::workspace
