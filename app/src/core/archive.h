#pragma once
// Safe extraction of tar archives (plain, gzip, xz, zstd, bzip2) into a new folder: no entry
// may leave the folder (absolute names, "..", links pointing out), only files, folders and
// symbolic links inside the folder are written, and the total size and entry count are capped.

#include <cstdint>
#include <filesystem>

#include "core/error.h"

namespace qv::archive {

struct Limits {
    uint64_t max_total_bytes = 2ull << 30;
    uint64_t max_entries = 100000;
};

// Extracts `archive_file` into `dest`, which must be an existing empty folder. On failure the
// folder may hold part of the archive; callers extract into a folder of their own and remove
// it on failure.
Result<void> extract_safe(const std::filesystem::path& archive_file, const std::filesystem::path& dest,
                          const Limits& limits = {});

} // namespace qv::archive
