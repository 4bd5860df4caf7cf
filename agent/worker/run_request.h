#pragma once
// The run request the launcher leaves in a run directory's meta.json, as the worker reads it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::agent::worker {

struct RunRequest {
    int64_t run_id = 0;
    int64_t task_id = 0;
    std::optional<std::string> task_local_id;
    std::string prompt;
    std::optional<std::string> model_id;
    std::string base_url;
    std::string jwt;
    std::string scheduled_for;
    std::optional<std::string> device_id;
};

// Strict: every required key present once, integers within the signed 64-bit range (no
// float forms), texts as strings, optional ones absent, null or a string. The error is the
// reader's message ("missing field `prompt`", "duplicate field `jwt`", ...).
Result<RunRequest> parse_run_request(std::string_view text);

// Rewrites meta.json in place, mode 0600, without its "jwt" member, so a finished run folder
// keeps no live token. Every other member stays as it was.
Result<void> scrub_token(const std::filesystem::path& meta_path, std::string_view text);

} // namespace qv::agent::worker
