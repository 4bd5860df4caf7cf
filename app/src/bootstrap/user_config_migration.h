#pragma once
// Start-up steps that bring the user's gateway configuration into the expected form: the
// move of a legacy .quorvane/didideza.json to chat.json, the first-run configuration and
// the two legacy fixes.

#include <filesystem>
#include <string>
#include <variant>

#include "core/error.h"
#include "core/json.h"

namespace qv::migration {

struct Migrated {
    std::filesystem::path from;
    std::filesystem::path to;
};
struct NotNeeded {
    std::filesystem::path path;
};
struct RolledBack {
    std::string reason;
    std::filesystem::path legacy;
};
using MigrationOutcome = std::variant<Migrated, NotNeeded, RolledBack>;

std::filesystem::path legacy_didideza_json_path();
MigrationOutcome migrate_user_config();
// The outcome line start-up prints.
std::string outcome_line(const MigrationOutcome& outcome);

// The configuration written when there is none.
Json minimal_config();
// First run: writes the minimal configuration (an error ends start-up). Otherwise the
// gateway.auth fix and the self-update switch, which never fail.
Result<void> first_run_bootstrap();

} // namespace qv::migration
