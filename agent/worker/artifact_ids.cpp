/*
 * Derives ids by hashing names, so equal inputs give equal ids in any process. The entry id builds
 * on the note id.
 */
#include "worker/artifact_ids.h"

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/text.h"

namespace qv::agent::worker {

std::string artifact_note_id(const std::optional<std::string>& task_local_id, int64_t task_id)
{
    // The trimmed local id is preferred: " a1 " gives task:a1, while a blank or absent one with
    // task id 7 gives task:7.
    std::string name;
    if (task_local_id && !text::trim_white_space(*task_local_id).empty())
        name = "task:" + std::string(text::trim_white_space(*task_local_id));
    else
        name = fmt::format("task:{}", task_id);
    return *crypto::uuid_v5(ARTIFACT_NAMESPACE, name);
}

std::string artifact_entry_id(const std::optional<std::string>& task_local_id, int64_t task_id, int64_t run_id)
{
    return *crypto::uuid_v5(ARTIFACT_NAMESPACE, fmt::format("{}/run/{}", artifact_note_id(task_local_id, task_id), run_id));
}

} // namespace qv::agent::worker
