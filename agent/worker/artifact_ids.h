#pragma once
// Name-based (version 5) ids of a task's artifact note and of one run's entry in it, so every
// run of a task writes the same note and a run's entry id never changes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::agent::worker {

inline constexpr std::string_view ARTIFACT_NAMESPACE = "8b6f2c11-4e3f-5b92-a761-d08c2ef51b44";

std::string artifact_note_id(const std::optional<std::string>& task_local_id, int64_t task_id);
std::string artifact_entry_id(const std::optional<std::string>& task_local_id, int64_t task_id, int64_t run_id);

} // namespace qv::agent::worker
