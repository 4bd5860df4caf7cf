/*
 * Declares the argument records and command constants for memory files, the file browser and
 * attachments. Each constant ties a command name to the struct its arguments are read into, and
 * the tuple hands them all to the command table through one reference. Sending attachments to the
 * chat is the only asynchronous command here.
 */
#pragma once
// The memory file, file browser and attachment commands.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "commands/declare.h"
#include "core/json.h"

namespace qv::workspace {

// A file to stage for the chat (qv_stage_attachment).
struct StageAttachmentArgs {
    std::string src_path;
    // When this is absent, stage_attachment takes the name from the last part of src_path.
    std::optional<std::string> original_name;
};
QV_RECORD(StageAttachmentArgs, src_path, original_name)

struct PathArgs {
    // Four commands share this struct, so a field added here changes the arguments of every one of
    // them.
    std::string path;
};
QV_ARGS(PathArgs, path)

struct WriteMemoryFileArgs {
    std::string path;
    std::string content;
};
QV_ARGS(WriteMemoryFileArgs, path, content)

struct ReadFileArgs {
    std::string path;
    // read_file replaces an absent value with its default limit, while zero is a real limit that
    // yields empty content.
    std::optional<uint64_t> max_bytes;
};
QV_ARGS(ReadFileArgs, path, max_bytes)

struct StageAttachmentCall {
    // The record sits one level down: the command takes a single argument named args, which holds
    // src_path and original_name.
    StageAttachmentArgs args;
};
QV_ARGS(StageAttachmentCall, args)

struct RemoveAttachmentArgs {
    // Matched as text against the part of an inbox file name before its first dash, so it is not
    // parsed as a number.
    std::string id;
};
QV_ARGS(RemoveAttachmentArgs, id)

struct SendAttachmentsArgs {
    std::optional<std::string> user_message;
};
QV_ARGS(SendAttachmentsArgs, user_message)

inline constexpr commands::Sync<> LIST_MEMORY_FILES {"qv_list_memory_files"};
inline constexpr commands::Sync<PathArgs> READ_MEMORY_FILE {"qv_read_memory_file"};
inline constexpr commands::Sync<WriteMemoryFileArgs> WRITE_MEMORY_FILE {"qv_write_memory_file"};
inline constexpr commands::Sync<> OPEN_DATA_FOLDER {"qv_open_data_folder"};
inline constexpr commands::Sync<> UI_LIST_ALLOWED_ROOTS {"qv_ui_list_allowed_roots"};
inline constexpr commands::Sync<PathArgs> UI_LIST_DIR {"qv_ui_list_dir"};
inline constexpr commands::Sync<ReadFileArgs> UI_READ_FILE {"qv_ui_read_file"};
inline constexpr commands::Sync<PathArgs> UI_READ_IMAGE {"qv_ui_read_image"};
inline constexpr commands::Sync<PathArgs> UI_OPEN_EXTERNALLY {"qv_ui_open_externally"};
inline constexpr commands::Sync<StageAttachmentCall> STAGE_ATTACHMENT {"qv_stage_attachment"};
inline constexpr commands::Sync<> LIST_ATTACHMENTS {"qv_list_attachments"};
inline constexpr commands::Sync<RemoveAttachmentArgs> REMOVE_ATTACHMENT {"qv_remove_attachment"};
inline constexpr commands::Sync<> CLEAR_ATTACHMENTS {"qv_clear_attachments"};
inline constexpr commands::Async<SendAttachmentsArgs> SEND_ATTACHMENTS_TO_CHAT {"qv_send_attachments_to_chat"};

// A constant declared above reaches the command table only if it is listed here as well.
inline constexpr std::tuple COMMANDS { LIST_MEMORY_FILES, READ_MEMORY_FILE, WRITE_MEMORY_FILE, OPEN_DATA_FOLDER,
                                       UI_LIST_ALLOWED_ROOTS, UI_LIST_DIR, UI_READ_FILE, UI_READ_IMAGE,
                                       UI_OPEN_EXTERNALLY, STAGE_ATTACHMENT, LIST_ATTACHMENTS, REMOVE_ATTACHMENT,
                                       CLEAR_ATTACHMENTS, SEND_ATTACHMENTS_TO_CHAT };

} // namespace qv::workspace

// For the command table, under the folder's name.
namespace qv::commands::declared {
inline constexpr auto& workspace = qv::workspace::COMMANDS;
}
