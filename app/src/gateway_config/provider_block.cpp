// The cloud provider block at models.providers.vora: base URL, key, API kind and the plan's
// models, rewritten on every call.
#include <set>

#include "account/base_url.h"
#include "account/settings.h"
#include "gateway_config/config_file.h"
#include "gateway_config/gateway_config.h"
#include "gateway_config/internal.h"
#include "gateway_config/model_catalogue.h"

namespace qv::gateway_config {
using namespace detail;

namespace {

constexpr std::string_view PROVIDER_ID = "vora";
constexpr std::string_view DEFAULT_ENTRY_ID = "brenmoor-harbor";
constexpr std::string_view DEFAULT_ENTRY_NAME = "VORA default (quorvane)";

struct FoundKey {
    std::string key;
    VoraKeySource source;
};

std::optional<FoundKey> resolve_key()
{
    if (auto key = env_counts("VORA_API_KEY"))
        return FoundKey { *key, VoraKeySource::Env };
    auto key = read_system_didideza_vora_key();
    if (!key) {
        say(fmt::format("could not read system didideza for VORA key fallback: {}", key.error().message));
        return std::nullopt;
    }
    if (*key)
        return FoundKey { **key, VoraKeySource::SystemDidiDeza };
    return std::nullopt;
}

std::string resolve_base_url()
{
    if (auto url = env_counts("VORA_API_URL"))
        return *url;
    if (auto url = read_system_didideza_vora_base_url(); url && *url)
        return **url;
    return std::string(cloud::DEFAULT_VORA_BASE_URL);
}

Json model_entry(std::string_view id, std::string_view name)
{
    Json entry = { { "id", id }, { "name", name } };
    if (auto row = model_capability(id)) {
        entry["maxTokens"] = row->max_tokens;
        entry["contextWindow"] = row->context_window;
        entry["reasoning"] = row->reasoning;
    }
    return entry;
}

std::set<std::string> entry_ids(const Json& models)
{
    std::set<std::string> ids;
    for (const auto& entry : models)
        if (auto* id = member(entry, "id"); id && id->is_string())
            ids.insert(id->get<std::string>());
    return ids;
}

void say_backfilled() { say("Lesson 1136: backfilled missing model capability fields (maxTokens / contextWindow / reasoning)"); }

bool usable_key(const Json* key)
{
    if (!key)
        return false;
    if (key->is_string())
        return nonblank_string(key).has_value();
    if (!key->is_object())
        return false;
    auto id = nonblank_string(member(*key, "id"));
    if (!id)
        return false;
    auto* source = member(*key, "source");
    if (!source || !source->is_string() || *source != "env")
        return true;
    return env_counts(member(*key, "id")->get_ref<const std::string&>()).has_value();
}

// The block already has a literal key and a base URL: bring its model list in line.
Result<VoraProviderBootstrap> update_outcome(Json& doc, const std::string& stored, Tier plan, const Loaded& loaded,
                                             const std::filesystem::path& path)
{
    Json& block = *vora_block(doc);
    Json& models = array_member(block, "models");
    auto ids = entry_ids(models);
    auto wanted = plan_models(plan);
    std::set<std::string> wanted_ids;
    for (const auto& m : wanted) {
        wanted_ids.insert(std::string(m.id));
        if (!ids.contains(std::string(m.id)))
            models.push_back(model_entry(m.id, m.id));
    }
    std::set<std::string> catalogue;
    for (const auto& m : FREE_TIER_MODELS)
        catalogue.insert(std::string(m.id));
    for (const auto& m : PAID_TIER_MODELS)
        catalogue.insert(std::string(m.id));
    Json kept = Json::array();
    for (auto& entry : models) {
        auto* id = member(entry, "id");
        if (id && id->is_string()) {
            const auto& text = id->get_ref<const std::string&>();
            if (catalogue.contains(text) && !wanted_ids.contains(text))
                continue;
        }
        kept.push_back(std::move(entry));
    }
    models = std::move(kept);
    if (backfill_model_capability_fields(doc))
        say_backfilled();
    write_tool_execution_and_tools(doc);
    stamp_plugin_entry(doc, "vora");
    stamp_plugin_entry(doc, "open-prose");

    if (auto upgraded = account::upgrade_legacy_vora_base_url(stored)) {
        (*vora_block(doc))["baseUrl"] = *upgraded;
        TRY(write(path, doc, loaded));
        say(fmt::format("Lesson 451: migrated baseUrl {} \u2192 {} (in-place)", stored, *upgraded));
        return VoraProviderBootstrap { std::string(PROVIDER_ID), *upgraded, true, VoraKeySource::Existing };
    }
    TRY(write(path, doc, loaded));
    return VoraProviderBootstrap { std::string(PROVIDER_ID), stored, true, VoraKeySource::Existing };
}

Result<VoraProviderBootstrap> build_outcome(Json& doc, const Json* copy, const FoundKey& found, const std::string& resolved,
                                            Tier plan, const Loaded& loaded, const std::filesystem::path& path)
{
    Json block = copy && copy->is_object() ? *copy : Json::object();
    if (copy && !copy->is_object() && !copy->is_null())
        note_discarded();

    // A base URL or API kind that is not text could never serve; it is replaced like an
    // absent one (and the file kept as a copy first).
    for (auto key : { "baseUrl", "api" })
        if (block.contains(key) && !block[key].is_string()) {
            if (!block[key].is_null())
                note_discarded();
            block.erase(key);
        }
    if (!block.contains("baseUrl"))
        block["baseUrl"] = account::normalize_vora_base_url(resolved);
    if (block["baseUrl"].is_string())
        if (auto upgraded = account::upgrade_legacy_vora_base_url(block["baseUrl"].get_ref<const std::string&>()))
            block["baseUrl"] = *upgraded;

    if (!usable_key(member(block, "apiKey")))
        block["apiKey"] = found.key;
    if (!block.contains("api"))
        block["api"] = "openai-completions";

    Json& models = array_member(block, "models");
    if (models.empty()) {
        for (const auto& m : plan_models(plan))
            models.push_back(model_entry(m.id, m.display_name));
    } else {
        auto ids = entry_ids(models);
        if (!ids.contains(std::string(DEFAULT_ENTRY_ID))) {
            models.push_back(Json { { "id", DEFAULT_ENTRY_ID }, { "name", DEFAULT_ENTRY_NAME } });
            ids.insert(std::string(DEFAULT_ENTRY_ID));
        }
        for (const auto& m : plan_models(plan))
            if (!ids.contains(std::string(m.id)))
                models.push_back(model_entry(m.id, m.id));
    }

    if (backfill_model_capability_fields(doc))
        say_backfilled();

    Json& params = object_member(block, "params");
    if (!params.contains("tool_execution"))
        params["tool_execution"] = "client";
    if (!params.contains("tools") || (params["tools"].is_array() && params["tools"].empty()))
        params["tools"] = local_tool_definitions();

    ensure_object_root(doc);
    auto& providers = object_member(object_member(doc, "models"), "providers");
    auto endpoint = account::strip_trailing_v1(block["baseUrl"].is_string() ? block["baseUrl"].get<std::string>() : resolved);
    providers[std::string(PROVIDER_ID)] = std::move(block);

    stamp_plugin_entry(doc, "vora");
    stamp_plugin_entry(doc, "open-prose");
    write_tool_execution_and_tools(doc);

    TRY(write(path, doc, loaded));
    say(fmt::format("VORA provider config: wrote models.providers.{} (apiKey from {}, endpoint={})", PROVIDER_ID,
                    account::key_source_name(found.source), resolved));
    say(fmt::format("VORA plugin: wrote plugins.entries.{}.enabled = true (Lesson 535)", PROVIDER_ID));
    return VoraProviderBootstrap { std::string(PROVIDER_ID), endpoint, true, found.source };
}

} // namespace

Result<VoraProviderBootstrap> ensure_vora_provider_config_for_tier(Tier plan)
{
    auto lock = config_lock();
    begin_cycle();
    auto path = cloud::didideza_json_path();
    // An unreadable file is an error; one that is not UTF-8 or not JSON counts as empty (and
    // is kept as a backup copy before the rewrite).
    auto loaded = TRY(load(path));
    Json doc = loaded.doc ? std::move(*loaded.doc) : Json::object();

    // The update outcome edits the block in place and needs only its stored base URL; the
    // build outcome starts from a copy of it.
    const Json* found_block = vora_block(doc);
    if (found_block && nonblank_string(member(*found_block, "apiKey")) && nonblank_string(member(*found_block, "baseUrl")))
        return update_outcome(doc, member(*found_block, "baseUrl")->get<std::string>(), plan, loaded, path);
    std::optional<Json> copy;
    if (found_block)
        copy = *found_block;

    auto key = resolve_key();
    auto resolved = resolve_base_url();
    if (!key) {
        say("VORA provider login required (no key in env, system didideza, or SecretRef) \u2014 chat panel will block on "
            "login modal");
        return VoraProviderBootstrap { std::string(PROVIDER_ID), resolved, false, VoraKeySource::LoginRequired };
    }
    return build_outcome(doc, copy ? &*copy : nullptr, *key, resolved, plan, loaded, path);
}

} // namespace qv::gateway_config
