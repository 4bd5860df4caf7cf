#pragma once
// The agent's memory: six fixed markdown files at the top of the workspace and the notes in
// its memory folder. Only markdown files inside the workspace are read or written; one that
// does not exist yet reads as empty and is created by its first write.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace qv::workspace {

inline constexpr const char* CORE_MEMORY_FILES[] = { "MEMORY.md", "USER.md", "AGENTS.md", "SOUL.md", "IDENTITY.md", "TOOLS.md" };

struct MemoryFileEntry {
    std::string name;
    std::string rel_path;
    std::string abs_path;
    uint64_t size_bytes = 0;
    std::optional<std::string> modified_at;
    bool core = false;
};
QV_RECORD(MemoryFileEntry, name, rel_path, abs_path, size_bytes, modified_at, core)

MemoryFileEntry make_entry(const std::filesystem::path& path, const std::filesystem::path& root, bool core);
// A markdown file inside the workspace: the canonical path of an existing one, or of one
// not written yet (its folder canonical, its name not taken).
struct MemoryTarget {
    std::filesystem::path path;
    bool exists = false;
};
Result<MemoryTarget> validate_workspace_md(const std::string& path);

Result<std::vector<MemoryFileEntry>> list_memory_files();
Result<std::string> read_memory_file(const std::string& path);
// Replaces the file's content atomically (temporary file, fsync, rename): a crash leaves the
// old or the new text, never a cut one. The file keeps its permission bits, and a link to
// it stays a link (the file it leads to is replaced).
Result<void> write_memory_file(const std::string& path, std::string_view content);
// Removes what killed writers of markdown files left in the workspace's top and memory
// folders (only their own temporary names, only from before this process). Returns how many.
size_t remove_stale_temporaries();
Result<void> open_data_folder();

} // namespace qv::workspace
