#pragma once
// What an execute request from a page may start: the request is held against the command
// scopes of the grants it matched, and only a program and arguments that a scope entry allows
// come out.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace qv::shell_config {

struct ExecuteRequest {
    std::string program;
    bool sidecar = false;
    std::vector<std::string> args;
};

// The program to run and the arguments the scope built (never the caller's own beyond what a
// validator checked).
struct ScopedProgram {
    std::string program;
    bool sidecar = false;
    std::vector<std::string> args;
};

// Refused with the child-process family's texts when no allowed entry of the scopes fits.
Result<ScopedProgram> apply_execute_scope(std::span<const uint64_t> scope_ids, const ExecuteRequest& request);

} // namespace qv::shell_config
