#pragma once
// Pieces shared between the writers of this folder.

#include <string>

#include "core/json.h"

namespace qv::gateway_config {

// The memory search settings seeded when agents.defaults has none.
Json memory_search_block();
// Every local tool as a function definition, in catalogue order.
Json local_tool_definitions();

} // namespace qv::gateway_config
