#pragma once
// Opening a path below a folder so that nothing on the way leads out of it: links are followed
// only while they stay below the folder, and absolute names, ".." above it and the kernel's
// magic links (/proc/<pid>/fd/...) are refused. The kernel resolves the path (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS); a kernel without openat2 gets a walk one name at a
// time with O_NOFOLLOW that resolves each link itself under the same rules.

#include <filesystem>
#include <string_view>

#include <sys/types.h>

#include "core/error.h"
#include "core/fd.h"

namespace qv::fs {

enum class Links {
    FollowInside, // links are followed while they stay below the folder
    Refuse,       // any link on the way fails with ELOOP
};

// `rel` below the folder open at `root`, opened with `flags` (O_CLOEXEC is added). A failure
// carries the system's error number in `os_error`: EXDEV when the path leads out of the folder,
// ELOOP for a loop of links, a magic link or, with Links::Refuse, any link.
Result<Fd> open_beneath(int root, std::string_view rel, int flags, Links links = Links::FollowInside, mode_t mode = 0);
Result<Fd> open_beneath(const std::filesystem::path& root, std::string_view rel, int flags, Links links = Links::FollowInside);

// A regular file below `root` opened for reading; opening never waits (a pipe or a device is
// refused by its kind, with the code "not_regular").
Result<Fd> open_regular_beneath(int root, std::string_view rel);
Result<Fd> open_regular_beneath(const std::filesystem::path& root, std::string_view rel);

// Test switch: the walk instead of openat2, as on a kernel without it.
void use_component_walk_for_tests(bool on);

} // namespace qv::fs
