/*
 * Moves the legacy configuration to its current path, writes a minimal one on a first run, and
 * adjusts an existing one. The move works on a copy: the legacy file is deleted only after the new
 * file has been read back equal, and a failure before that returns RolledBack with the legacy file
 * still in place. Both start-up steps take the configuration lock before their first check and
 * hold it to the end, so check and write belong together.
 */
#include "bootstrap/user_config_migration.h"

#include "cloud/connection.h"
#include "core/atomic_file.h"
#include "core/log.h"
#include "gateway_config/config_file.h"
#include "gateway_config/gateway_config.h"

namespace qv::migration {
namespace {

namespace gc = gateway_config;

// Where the gateway project publishes its configuration schema.
constexpr std::string_view CONFIG_SCHEMA_URL = "https://didideza.org/schema/v1/didideza.config.schema.json";

Json update_off() { return Json { { "checkOnStart", false }, { "auto", { { "enabled", false } } } }; }

bool is_regular(const std::filesystem::path& p)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

void remove_quietly(const std::filesystem::path& p)
{
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

} // namespace

std::filesystem::path legacy_didideza_json_path()
{
    auto parent = gc::didideza_extensions_dir().parent_path();
    if (parent.empty())
        return std::filesystem::path(".") / "didideza.json";
    return parent / "didideza.json";
}

MigrationOutcome migrate_user_config()
{
    auto legacy = legacy_didideza_json_path();
    auto current = cloud::didideza_json_path();
    auto lock = gc::config_lock();
    // An existing current file wins even when a legacy file is there too, so the older one never
    // overwrites it.
    if (is_regular(current) || !is_regular(legacy))
        return NotNeeded { current };
    auto bytes = fs::read_file(legacy);
    if (!bytes)
        return RolledBack { fmt::format("read {}: {}", legacy.string(), bytes.error().message), legacy };
    // Parsed only as a check: the raw bytes are what gets written, so key order and spacing
    // survive the move.
    if (auto parsed = parse_json(*bytes); !parsed)
        return RolledBack { fmt::format("legacy {} is not valid JSON ({}); leaving it untouched", legacy.string(),
                                        parsed.error().message),
                            legacy };
    if (auto dir = current.parent_path(); !dir.empty())
        if (auto made = fs::ensure_dir(dir, fs::PRIVATE_DIR_MODE); !made)
            return RolledBack { fmt::format("create_dir_all({}): {}", dir.string(), made.error().message), legacy };
    if (auto written = fs::write_file_atomic(current, *bytes, fs::PRIVATE_FILE_MODE); !written) {
        // Left in place, a partial file would pass the is_regular check at the next start, give
        // NotNeeded and end the retries.
        remove_quietly(current);
        return RolledBack { fmt::format("write {}: {}", current.string(), written.error().message), legacy };
    }
    auto back = fs::read_file(current);
    if (!back) {
        remove_quietly(current);
        return RolledBack { fmt::format("post-write read of {}: {}", current.string(), back.error().message), legacy };
    }
    if (*back != *bytes) {
        remove_quietly(current);
        return RolledBack { fmt::format("round-trip changed {} bytes; not deleting the legacy file", current.string()),
                            legacy };
    }
    // From here the new file counts: failing to delete the legacy one is only logged, and the next
    // start returns NotNeeded because the current file exists.
    std::error_code ec;
    std::filesystem::remove(legacy, ec);
    if (ec)
        log::console(fmt::format("migration wrote {} but could not remove legacy {}: {}", current.string(), legacy.string(),
                                 ec.message()));
    return Migrated { legacy, current };
}

std::string outcome_line(const MigrationOutcome& outcome)
{
    if (auto* m = std::get_if<Migrated>(&outcome))
        return fmt::format("[quorvane] migrated user config {} \u2192 {} (rc56.0 Bucket 2)", m->from.string(), m->to.string());
    if (auto* n = std::get_if<NotNeeded>(&outcome))
        return fmt::format("[quorvane] user config: no migration needed ({})", n->path.string());
    auto& r = std::get<RolledBack>(outcome);
    return fmt::format("[quorvane] WARNING: user-config migration rolled back; will retry next launch. reason='{}' legacy={}",
                       r.reason, r.legacy.string());
}

Json minimal_config()
{
    return Json {
        { "$schema", CONFIG_SCHEMA_URL },
        { "gateway", { { "mode", "local" }, { "bind", "loopback" }, { "auth", { { "mode", "none" } } } } },
        { "update", update_off() },
    };
}

Result<void> first_run_bootstrap()
{
    auto path = cloud::didideza_json_path();
    auto lock = gc::config_lock();
    if (!is_regular(path)) {
        gc::detail::begin_cycle();
        TRY(gc::detail::write(path, minimal_config(), gc::detail::Loaded {}));
        log::console(fmt::format("wrote minimal config to {} (first-run bootstrap)", path.string()));
        return {};
    }
    // An error and a false result are both passed over without a line, and start-up goes on.
    if (auto fixed = gc::migrate_legacy_qv_config(); fixed && *fixed)
        log::console(fmt::format("migrated legacy {} (gateway.auth: \"none\" \u2192 nested object)", path.string()));

    // Loaded after the auth fix, so the write below builds on the fixed file instead of undoing
    // it.
    gc::detail::begin_cycle();
    auto loaded = gc::detail::load(path);
    // An update section already there is kept, whatever it holds; a file that cannot be loaded or
    // is no object is left alone as well.
    if (!loaded || !loaded->doc || !loaded->doc->is_object() || loaded->doc->contains("update"))
        return {};
    (*loaded->doc)["update"] = update_off();
    if (gc::detail::write(path, *loaded->doc, *loaded))
        log::console(fmt::format("disabled didideza auto-update in {} (rc55.23 first-run migration)", path.string()));
    return {};
}

} // namespace qv::migration
