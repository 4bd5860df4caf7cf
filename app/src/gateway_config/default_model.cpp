#include "gateway_config/default_model.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <set>

#include "core/clock.h"
#include "core/log.h"
#include "gateway_config/config_file.h"
#include "gateway_config/gateway_config.h"
#include "gateway_config/internal.h"
#include "gateway_config/model_catalogue.h"

namespace qv::gateway_config {
using namespace detail;

namespace {

struct Seed {
    std::string_view primary;
    std::vector<std::string_view> fallbacks;
};

const Seed FREE_TIER_SEED { "brenmoor-halcyon-ash", { "brenmoor-halcyon-birch", "brenmoor-halcyon-cedar", "chat-nemotron-nano" } };
const Seed PAID_TIER_SEED { "chat-nemotron-super",
                            { "chat-nemotron-ultra", "chat-nemotron-nano", "brenmoor-relay-umber", "brenmoor-relay-sable",
                              "brenmoor-relay-amber", "brenmoor-halcyon-cedar" } };

std::string prefixed(std::string_view id) { return std::string(VORA_PREFIX) + std::string(id); }

std::vector<std::string> string_elements(const Json* list)
{
    std::vector<std::string> out;
    if (list && list->is_array())
        for (const auto& e : *list)
            if (e.is_string())
                out.push_back(e.get<std::string>());
    return out;
}

std::string list_form(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += fmt::format("{}\"{}\"", i ? ", " : "", items[i]);
    return out + "]";
}

struct Marker {
    std::optional<std::string> primary;
    bool user = false;
};

Marker read_marker()
{
    Marker m;
    auto loaded = load(model_seed_marker_path());
    if (!loaded || !loaded->doc || !loaded->doc->is_object())
        return m;
    if (auto* p = member(*loaded->doc, "primary"); p && p->is_string())
        m.primary = p->get<std::string>();
    if (auto* o = member(*loaded->doc, "owned"); o && o->is_string() && *o == "user")
        m.user = true;
    return m;
}

} // namespace

std::string utc_stamp(std::chrono::system_clock::time_point when)
{
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    std::time_t t = static_cast<std::time_t>(std::max<int64_t>(secs, 0));
    std::tm tm {};
    ::gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

void write_model_field(Json& defaults, bool model_is_object, const std::optional<std::string>& primary,
                       const std::optional<std::vector<std::string>>& fallbacks)
{
    if (!defaults.is_object())
        QV_PANIC("defaults is always an object by this point");
    auto& model = defaults["model"];
    if (primary && !fallbacks) {
        if (model_is_object) {
            if (model.is_object())
                model["primary"] = *primary;
            else
                model = Json { { "primary", *primary } };
        } else {
            model = *primary;
        }
    } else if (primary && fallbacks) {
        model = Json { { "primary", *primary }, { "fallbacks", *fallbacks } };
    } else if (fallbacks) {
        if (model.is_object())
            model["fallbacks"] = *fallbacks;
        else if (model.is_string())
            model = Json { { "primary", model.get<std::string>() }, { "fallbacks", *fallbacks } };
        else
            model = Json { { "fallbacks", *fallbacks } };
    }
}

Result<bool> ensure_agents_default_model_for_tier(Tier plan, Clock& clock)
{
    const Seed& seed = plan == Tier::Free ? FREE_TIER_SEED : PAID_TIER_SEED;
    std::string seed_primary = prefixed(seed.primary);
    std::vector<std::string> seed_fallbacks;
    for (auto id : seed.fallbacks)
        seed_fallbacks.push_back(prefixed(id));

    auto lock = config_lock();
    begin_cycle();
    auto path = cloud::didideza_json_path();
    auto loaded_result = load(path);
    if (!loaded_result || !loaded_result->doc)
        return false;
    auto& loaded = *loaded_result;
    Json& doc = *loaded.doc;

    std::set<std::string> available;
    if (auto* block = vora_block(doc))
        if (auto* models = member(*block, "models"); models && models->is_array())
            for (const auto& entry : *models) {
                const Json* name = member(entry, "id");
                if (!name || !name->is_string())
                    name = member(entry, "name");
                if (auto id = nonblank_string(name))
                    available.insert(*id);
            }
    auto is_available = [&](std::string_view ref) { return available.contains(normalize_model_ref(ref)); };

    auto marker = read_marker();

    ensure_object_root(doc);
    bool legacy_root = doc.contains("_brenmoorTierSeed");
    Json& defaults = object_member(object_member(doc, "agents"), "defaults");

    std::optional<std::string> current;
    const Json* model = member(defaults, "model");
    bool model_is_object = model && model->is_object();
    if (model && model->is_string() && nonblank_string(model))
        current = model->get<std::string>();
    else if (model_is_object)
        current = nonblank_string(member(*model, "primary"));
    auto model_fallbacks = model_is_object ? string_elements(member(*model, "fallbacks")) : std::vector<std::string>();
    auto defaults_fallbacks = string_elements(member(defaults, "fallbacks"));

    bool prefix_applied = false;
    if (current && !current->starts_with(VORA_PREFIX) && is_available(*current)) {
        write_model_field(defaults, model_is_object, prefixed(*current), std::nullopt);
        prefix_applied = true;
    }

    std::vector<std::string> merged = model_fallbacks;
    for (const auto& f : defaults_fallbacks)
        if (std::find(merged.begin(), merged.end(), f) == merged.end())
            merged.push_back(f);
    std::erase_if(merged, [](const std::string& s) { return s.empty(); });
    bool replaced = false;
    for (auto& f : merged) {
        if (!f.starts_with(VORA_PREFIX) && is_available(f)) {
            f = prefixed(f);
            replaced = true;
        }
    }
    if (replaced) {
        write_model_field(defaults, model_is_object, std::nullopt, merged);
        prefix_applied = true;
    }

    bool stale = false;
    if (current && !marker.user) {
        bool seed_like = marker.primary ? normalize_model_ref(*marker.primary) == normalize_model_ref(*current)
                                        : is_known_tier_seed_model(*current);
        stale = seed_like && normalize_model_ref(*current) != normalize_model_ref(seed_primary);
    }
    bool reseed = !current || stale;

    bool legacy_fallbacks = defaults.contains("fallbacks");
    std::optional<std::vector<std::string>> keep;
    if (legacy_fallbacks) {
        if (!model_fallbacks.empty())
            keep = model_fallbacks;
        else if (!defaults_fallbacks.empty())
            keep = defaults_fallbacks;
    }

    if (!defaults.contains("memorySearch") && (prefix_applied || reseed || legacy_fallbacks))
        defaults["memorySearch"] = memory_search_block();

    bool changed = prefix_applied || reseed || legacy_fallbacks;

    if (!changed && !legacy_root && current && marker.primary
        && normalize_model_ref(*marker.primary) == normalize_model_ref(*current)
        && (marker.user || is_known_tier_seed_model(*current)))
        return false;

    if (reseed)
        defaults["model"] = Json { { "primary", seed_primary }, { "fallbacks", seed_fallbacks } };

    if (legacy_fallbacks) {
        if (keep && reseed)
            defaults["model"]["fallbacks"] = *keep;
        else if (!reseed && model_fallbacks.empty() && !defaults_fallbacks.empty())
            write_model_field(defaults, false, std::nullopt, defaults_fallbacks);
        defaults.erase("fallbacks");
    }

    auto marker_primary = changed ? seed_primary : current.value_or("");
    Json marker_doc = {
        { "tier", account::tier_name(plan) },
        { "primary", marker_primary },
        { "owned", changed || legacy_root ? "seeded" : "user" },
        { "seededAt", utc_stamp(clock.wall_now()) },
    };
    if (auto saved = write_plain(model_seed_marker_path(), marker_doc); !saved)
        say(fmt::format("tier: WARNING \u2014 could not write seed-marker sidecar ({}). Model config still written; the app "
                        "will treat the primary as a manual pick next run.",
                        saved.error().message));

    if (doc.erase("_brenmoorTierSeed") > 0)
        say("tier: stripped legacy root _brenmoorTierSeed from chat.json (Lesson 1434 \u2014 it broke the didideza config "
            "schema)");

    TRY(write(path, doc, loaded));

    if (changed) {
        say(fmt::format("tier: wrote agents.defaults.model primary={} fallbacks={} (tier={}, prefix_applied={}, "
                        "migrating_stale_seed={})",
                        seed_primary, list_form(seed_fallbacks), account::tier_name(plan), prefix_applied, stale));
        return true;
    }
    say(fmt::format("tier: recorded user-owned model selection (primary={}) \u2014 preserving on future tier changes",
                    marker_primary));
    return false;
}

} // namespace qv::gateway_config
