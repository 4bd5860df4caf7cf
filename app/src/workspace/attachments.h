#pragma once
// Files dropped on the window are copied into the workspace's inbox, where the agent can read
// them; the inbox folder is the only state (every listing reads it afresh).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "workspace/commands.h"

namespace qv::workspace {

inline constexpr uint64_t ATTACHMENT_MAX_BYTES = 104857600;

struct AttachmentMeta {
    std::string id;
    std::string staged_path;
    std::string original_name;
    uint64_t size = 0;
    std::string status;
};
QV_RECORD(AttachmentMeta, id, staged_path, original_name, size, status)

// The nine characters no file name may carry on any desktop become "_".
std::string sanitize_attachment_name(std::string_view name);

Result<std::filesystem::path> inbox_dir();
// `now_ms`: milliseconds since the Unix epoch; the id. The target is created exclusively, and
// a name already taken moves to the next free id, so two drops never overwrite each other.
Result<AttachmentMeta> stage_attachment(const StageAttachmentArgs& args, uint64_t now_ms);
std::vector<AttachmentMeta> list_attachments();
Result<void> remove_attachment(const std::string& id);
Result<uint64_t> clear_attachments();
std::string build_attachment_message(const std::vector<AttachmentMeta>& attachments,
                                     const std::optional<std::string>& user_message);

} // namespace qv::workspace
