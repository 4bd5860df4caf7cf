#pragma once
// Which paths the local tools may touch: four folders under the user's home, a normaliser
// for what the model wrote, and a check that resolves a path the way the kernel will
// (component by component, symbolic links first) before comparing it with the roots.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tools::exec {

// The target a check resolved. `components` are the raw names from "/" down; the first
// `existing` were found on disk with every symbolic link resolved, the rest do not exist
// yet (names a write would create). Operations act on exactly these components and never
// follow a link on the way (see checked_fs.h).
struct CheckedPath {
    std::vector<std::string> components;
    size_t existing = 0;
    bool trailing_slash = false;

    std::string text() const; // "/a/b", raw bytes
    std::string display() const; // text() with bad UTF-8 replaced by U+FFFD
};

// The root texts, in order, from HOME (or "/" when HOME is unset or not UTF-8): the
// workspace, Documents, Desktop, Downloads. The one list the tools and the file browser use;
// not resolved, not tested for existence.
std::vector<std::string> allowed_roots();

qv::Result<std::string> normalize_user_path(std::string_view raw);

// Resolves without deciding; never fails.
CheckedPath resolve_target(std::string_view absolute_path);

// Resolves `path` and accepts it when the target lies under one of the roots.
qv::Result<CheckedPath> assert_path_allowed(std::string_view path);
// Same against an explicit list of root texts.
qv::Result<CheckedPath> assert_path_allowed_in(std::string_view path, const std::vector<std::string>& roots);

bool looks_like_path(std::string_view token);

} // namespace tools::exec
