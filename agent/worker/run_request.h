#pragma once
// The run request the launcher leaves in a run directory's meta.json, as the worker reads it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent_client/launch.h"
#include "core/error.h"

namespace qv::agent::worker {

// The launcher's record; the worker reads it more strictly than the launcher's own reader.
using RunRequest = agent_client::RunRequest;

// Strict: every required key present once, integers within the signed 64-bit range (no
// float forms), texts as strings, optional ones absent, null or a string. The error is the
// reader's message ("missing field `prompt`", "duplicate field `jwt`", ...).
Result<RunRequest> parse_run_request(std::string_view text);

// Rewrites meta.json in place, mode 0600, without its "jwt" member, so a finished run folder
// keeps no live token. Every other member stays as it was.
Result<void> scrub_token(const std::filesystem::path& meta_path, std::string_view text);

} // namespace qv::agent::worker
