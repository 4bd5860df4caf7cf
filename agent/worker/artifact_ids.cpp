#include "worker/artifact_ids.h"

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/text.h"

namespace qv::agent::worker {

std::optional<std::string> uuid_v5(std::string_view namespace_uuid, std::string_view name)
{
    std::string hex;
    for (size_t i = 0; i < namespace_uuid.size(); ++i) {
        bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place != (namespace_uuid[i] == '-'))
            return std::nullopt;
        if (!hyphen_place)
            hex += namespace_uuid[i];
    }
    auto ns = crypto::hex_decode(hex);
    if (namespace_uuid.size() != 36 || !ns || ns->size() != 16)
        return std::nullopt;
    std::string input(ns->begin(), ns->end());
    input.append(name);
    auto digest = crypto::sha1(input);
    digest[6] = static_cast<uint8_t>((digest[6] & 0x0F) | 0x50);
    digest[8] = static_cast<uint8_t>((digest[8] & 0x3F) | 0x80);
    std::string h = crypto::hex_encode(crypto::Bytes(digest.begin(), digest.begin() + 16));
    return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4), h.substr(20));
}

std::string artifact_note_id(const std::optional<std::string>& task_local_id, int64_t task_id)
{
    std::string name;
    if (task_local_id && !text::trim_white_space(*task_local_id).empty())
        name = "task:" + std::string(text::trim_white_space(*task_local_id));
    else
        name = fmt::format("task:{}", task_id);
    return *uuid_v5(ARTIFACT_NAMESPACE, name);
}

std::string artifact_entry_id(const std::optional<std::string>& task_local_id, int64_t task_id, int64_t run_id)
{
    return *uuid_v5(ARTIFACT_NAMESPACE, fmt::format("{}/run/{}", artifact_note_id(task_local_id, task_id), run_id));
}

} // namespace qv::agent::worker
