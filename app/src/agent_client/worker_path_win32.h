#pragma once
// The Windows forms of the run launch's steps that are plain logic: where the worker program is
// looked for, how the search path is split, and the creation flags of the detached worker. Paths are Windows texts ("\" between
// parts); the file system is asked through a callback, so this runs and is tested anywhere.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::agent_client::win32 {

// DETACHED_PROCESS | CREATE_NO_WINDOW, spelled out so that this builds without windows.h.
inline constexpr uint32_t DETACHED_PROCESS_FLAG = 0x00000008;
inline constexpr uint32_t CREATE_NO_WINDOW_FLAG = 0x08000000;
inline constexpr uint32_t WORKER_CREATION_FLAGS = DETACHED_PROCESS_FLAG | CREATE_NO_WINDOW_FLAG;

inline constexpr std::string_view WORKER_EXE = "qv-agent-worker.exe";
inline constexpr std::string_view WORKER_BARE = "qv-agent-worker";

struct Host {
    std::function<std::optional<std::string>(std::string_view)> env;
    std::function<bool(const std::string&)> is_file;
    std::optional<std::string> exe; // the runner's own path
};

std::string join(std::string_view dir, std::string_view name);
// The folder of a path; the path itself for a root ("C:\", "\\server\share\").
std::string parent(std::string_view path);
// Entries between ";", double quotes grouping (and removed); empty entries dropped.
std::vector<std::string> split_path_list(std::string_view list);

// QV_AGENT_WORKER alone when set; else the candidates, then PATH for the .exe name and then
// the bare name.
Result<std::string> resolve_worker_path(const Host& host);

} // namespace qv::agent_client::win32
