#pragma once
// Safe extraction of tar archives (plain, gzip, xz, zstd, bzip2) into an empty folder. Every
// entry is checked before anything of it is written, and entries are written relative to an
// open descriptor of the folder, one path component at a time without following any link, so
// nothing can be written through a link whatever the archive or the folder's own path holds.
//
// Refused: absolute names and "..", links whose target leaves the folder (resolved through the
// links made before them), entries at or below a link made earlier in the archive, hard links
// to anything but an earlier file of the archive, devices, pipes and sockets; the entry count
// and the unpacked size are capped.

#include <cstdint>
#include <filesystem>

#include "core/error.h"

namespace qv::archive {

struct Limits {
    uint64_t max_total_bytes = 2ull << 30;
    uint64_t max_entries = 100000;
    // Permission bits kept from the archive; set-id and sticky bits never are, and the owner can
    // always read and clean up what was made.
    uint32_t mode_mask = 0777;
};

// Extracts `archive_file` into `dest`, which must be an existing empty folder. The error is the
// reason alone. On failure the folder may hold part of the archive; callers extract into a
// folder of their own and remove it on failure.
Result<void> extract_safe(const std::filesystem::path& archive_file, const std::filesystem::path& dest,
                          const Limits& limits = {});

// Every link below `folder` leads, through the links it meets, to a place below it. For the
// one folder of an archive that becomes the whole install: a link that stayed inside the
// extraction folder may still climb out of that one.
Result<void> check_links_stay_inside(const std::filesystem::path& folder);

} // namespace qv::archive
