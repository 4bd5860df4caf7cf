#pragma once
// The gateway's configuration files: where they lie, and every edit this program makes to
// chat.json (cloud provider block, key, default model, memory search, tool settings).
//
// chat.json holds the login token. Every read-modify-write cycle on it runs under one
// process-wide lock and a lock file beside it (config_lock), every write replaces the file atomically with mode 0600
// inside a 0700 .quorvane, and a file that a writer would have to discard (unparsable, not
// an object, a member of the wrong type, numbers that do not survive) is first kept as a
// backup copy beside it.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/gateway_side.h"
#include "account/tier.h"
#include "cloud/client.h"
#include "cloud/connection.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "dispatch/feature.h"

namespace qv::gateway_config {

using account::Tier;
using account::TierInfo;
using account::VoraKeySource;
using account::VoraProviderBootstrap;

// --- paths (HOME evaluated afresh on every call; the file system is never touched) ---------
std::filesystem::path didideza_extensions_dir();
// The application's gateway configuration and the system one are where the cloud connection
// reads its token and base URL, so their places are its: cloud::didideza_json_path and
// cloud::system_didideza_json_path.
std::filesystem::path model_seed_marker_path();

// --- the one lock around chat.json cycles (recursive: a command may hold it across steps) --
// The outermost hold of a thread also takes the lock file beside chat.json, so the cycles of
// other processes (another desktop, qv-dispatch) wait too.
class ConfigLock {
public:
    ConfigLock();
    ~ConfigLock();
    ConfigLock(const ConfigLock&) = delete;
    ConfigLock& operator=(const ConfigLock&) = delete;

private:
    std::unique_lock<std::recursive_mutex> m_lock;
};
[[nodiscard]] ConfigLock config_lock();

// Removes the temporary files that writers of chat.json, its backups and the seed marker left
// when they died before their rename (the ones older than this process). Returns how many.
size_t remove_stale_temporaries();

// Reads chat.json as a document: nothing when it is missing, unreadable, not UTF-8 or not
// valid JSON. For readers only; writers go through their own cycle.
std::optional<Json> read_chat_json();

// --- key publication and secret reference ----------------------------------------------------
bool publish_env_key_from_chat_json();
void replace_secret_ref_with_literal();
bool restore_vora_provider_secret_ref();
Result<std::optional<std::string>> read_system_didideza_vora_base_url();
Result<std::optional<std::string>> read_system_didideza_vora_key();

// --- memory search default -------------------------------------------------------------------
// True when the block was written.
Result<bool> ensure_memory_search_default();

// --- tool settings stamping (in memory, on the given document) ------------------------------
void stamp_plugin_entry(Json& doc, std::string_view id);
void write_tool_execution_and_tools(Json& doc);
inline constexpr uint32_t TOOLS_VERSION = 9;

// --- cloud provider block --------------------------------------------------------------------
Result<VoraProviderBootstrap> ensure_vora_provider_config_for_tier(Tier plan);

// --- agent default model and seed marker -----------------------------------------------------
// True when a seed or a migration was written; the seed marker is stamped with `clock`'s time.
Result<bool> ensure_agents_default_model_for_tier(Tier plan, Clock& clock);

// --- plan change commands and legacy migration -----------------------------------------------
void qv_apply_tier_change(std::string_view new_tier_str, Clock& clock);
// The error is the text the interface receives.
Result<bool> qv_set_tier_defaults(bool force, Clock& clock);
Result<TierInfo> qv_refresh_tier(const cloud::Client& cloud);
// True when gateway.auth was rewritten from text into {mode}.
Result<bool> migrate_legacy_qv_config();

// Start-up's sanity check of chat.json: one console line (two for an empty or broken file);
// the file is never changed.
void check_gateway_config();

// The plan commands, and the provider bootstrap with the key publication at start-up (its
// error ends start-up). The temporaries its clean-up removes are those of chat.json's writers.
class ProviderBootstrapFeature final : public dispatch::Feature {
public:
    std::string_view name() const override { return "provider bootstrap"; }
    void remove_stale_temporaries(const dispatch::Deps& deps) override;
    void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps) override;
    Result<void> start(dispatch::StartContext& ctx) override;
    // The last start found the cloud provider configured: the gateway's start starts the
    // launcher then. Start-up's steps run one after the other on the GUI thread.
    bool provider_configured() const { return m_provider_configured; }

private:
    bool m_provider_configured = false;
};

// The start-up check of chat.json (check_gateway_config).
class ConfigCheckFeature final : public dispatch::Feature {
public:
    std::string_view name() const override { return "gateway configuration check"; }
    Result<void> start(dispatch::StartContext& ctx) override;
};

} // namespace qv::gateway_config
