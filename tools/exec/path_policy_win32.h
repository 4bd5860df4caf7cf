#pragma once
// What the Windows build does differently, as pure functions: its roots, its drive-path
// translation, its command lines and its exit codes. Built and tested on Linux too; only
// the process start, the tree kill and the canonical forms need Windows itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tools::exec::windows {

// home from USERPROFILE ("/" when unset), local from LOCALAPPDATA (home\AppData\Local).
std::vector<std::string> allowed_roots(const std::optional<std::string>& userprofile,
                                       const std::optional<std::string>& localappdata);

// "/mnt/c/x" becomes "C:\x"; the result must be absolute by Windows rules.
qv::Result<std::string> normalize_user_path(std::string_view raw);

// A drive or share prefix followed by a root: "C:\x", "\\server\share\x", "\\?\C:\x".
bool is_absolute(std::string_view path);

// Canonical Windows paths carry "\\?\"; comparisons drop it.
std::string_view strip_verbatim(std::string_view path);

// Whether a canonical target lies under a root's form, component by component, either
// separator, the verbatim prefix dropped from both.
bool under_root(std::string_view target, std::string_view root);

// One argument quoted for a Windows command line (the usual convention).
std::string quote_argument(std::string_view arg);
std::string command_line(const std::vector<std::string>& argv);

// The shell form and the tree kill.
std::vector<std::string> shell_argv(std::string_view command_text);
std::vector<std::string> taskkill_argv(uint32_t pid);

// A process's 32-bit exit code as the signed number reported.
int32_t exit_code(uint32_t raw);

} // namespace tools::exec::windows
