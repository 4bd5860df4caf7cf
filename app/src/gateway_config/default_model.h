#pragma once
// The agents' default model (agents.defaults.model) and its seed marker.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace qv::gateway_config {

// Writes primary and/or fallbacks into defaults.model, keeping the model's other members
// where only one of them is written. `defaults` must be an object.
void write_model_field(Json& defaults, bool model_is_object, const std::optional<std::string>& primary,
                       const std::optional<std::vector<std::string>>& fallbacks);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; a time before 1970 gives the start of 1970.
std::string utc_stamp(std::chrono::system_clock::time_point when);

} // namespace qv::gateway_config
