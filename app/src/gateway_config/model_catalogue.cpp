#include "gateway_config/model_catalogue.h"

#include <algorithm>

#include "core/text.h"

namespace qv::gateway_config {

const ModelCapability MODEL_CAPABILITIES[20] = {
    { "brenmoor-halcyon-ash", 8192, 32768, false },     { "brenmoor-halcyon-birch", 8192, 32768, false },
    { "brenmoor-halcyon-cedar", 8192, 32768, false },   { "brenmoor-harbor", 16384, 131072, false },
    { "brenmoor-harbor-forge", 16384, 131072, false },  { "brenmoor-halcyon", 8192, 32768, false },
    { "brenmoor-parley", 8192, 32768, false },          { "brenmoor-forge", 16384, 131072, false },
    { "brenmoor-tally", 8192, 32768, false },           { "brenmoor-relay-umber", 32768, 131072, true },
    { "brenmoor-relay-sable", 16384, 131072, true },    { "brenmoor-relay-russet", 32768, 131072, true },
    { "brenmoor-relay-cobalt", 65536, 131072, true },   { "brenmoor-relay-amber", 32768, 131072, true },
    { "chat-glm", 16384, 131072, true },                { "chat-qwen", 32768, 131072, true },
    { "chat-deepseek", 65536, 131072, true },           { "chat-nemotron-nano", 32768, 131072, true },
    { "chat-nemotron-super", 65536, 262144, true },     { "chat-nemotron-ultra", 65536, 524288, true },
};

const PlanModel FREE_TIER_MODELS[4] = {
    { "brenmoor-halcyon-ash", "VORA halcyon-ash \u2014 3B LoRA-distilled (fast)" },
    { "brenmoor-halcyon-birch", "VORA halcyon-birch \u2014 7B LoRA-distilled (mid)" },
    { "brenmoor-halcyon-cedar", "VORA halcyon-cedar \u2014 14B LoRA-distilled (top of grove-series)" },
    { "chat-nemotron-nano", "Cloud Nemotron 3 Nano 30B (NVIDIA MoE, 1.7s)" },
};

const PlanModel PAID_TIER_MODELS[20] = {
    { "brenmoor-harbor", "VORA default (quorvane) \u2014 14B local generalist" },
    { "brenmoor-harbor-forge", "VORA forge \u2014 14B local code-tuned" },
    { "brenmoor-halcyon", "VORA halcyon \u2014 base" },
    { "brenmoor-halcyon-ash", "VORA halcyon-ash \u2014 3B LoRA-distilled (fast)" },
    { "brenmoor-halcyon-birch", "VORA halcyon-birch \u2014 7B LoRA-distilled (mid)" },
    { "brenmoor-halcyon-cedar", "VORA halcyon-cedar \u2014 14B LoRA-distilled (top of grove-series)" },
    { "brenmoor-parley", "VORA parley \u2014 small general baseline" },
    { "brenmoor-forge", "VORA forge \u2014 small-mid code baseline" },
    { "brenmoor-tally", "VORA tally \u2014 stock-specific small" },
    { "brenmoor-relay-umber", "Cloud cascade \u2014 MiniMax M3 (MiniMax-M3)" },
    { "brenmoor-relay-sable", "Cloud cascade \u2014 OpenChat GLM" },
    { "brenmoor-relay-russet", "Cloud cascade \u2014 OpenChat Qwen" },
    { "brenmoor-relay-cobalt", "Cloud cascade \u2014 OpenChat DeepSeek" },
    { "brenmoor-relay-amber", "Cloud cascade \u2014 OpenChat Kimi" },
    { "chat-glm", "Cloud \u2014 GLM (direct)" },
    { "chat-deepseek", "Cloud \u2014 DeepSeek (direct)" },
    { "chat-qwen", "Cloud \u2014 Qwen (direct)" },
    { "chat-nemotron-nano", "Cloud \u2014 Nemotron 3 Nano 30B A3B (NVIDIA MoE, 1.7s) \u2014 Free tier cloud fallback" },
    { "chat-nemotron-super", "Cloud \u2014 Nemotron 3 Super 120B A12B (NVIDIA MoE, 1.8s)" },
    { "chat-nemotron-ultra", "Cloud \u2014 Nemotron 3 Ultra 550B A55B (NVIDIA MoE, flagship)" },
};

namespace {

constexpr std::string_view KNOWN_SEED_IDS[] = {
    "brenmoor-harbor",      "brenmoor-halcyon-ash", "brenmoor-halcyon-birch",
    "brenmoor-halcyon-cedar", "brenmoor-relay-sable", "brenmoor-relay-amber",
    "brenmoor-relay-umber", "chat-nemotron-nano",   "chat-nemotron-super",
};

} // namespace

std::optional<ModelCapability> model_capability(std::string_view id)
{
    for (const auto& row : MODEL_CAPABILITIES)
        if (row.id == id)
            return row;
    return std::nullopt;
}

std::span<const PlanModel> plan_models(account::Tier plan)
{
    if (plan == account::Tier::Free)
        return FREE_TIER_MODELS;
    return PAID_TIER_MODELS;
}

bool backfill_model_capability_fields(Json& config)
{
    if (!config.is_object())
        return false;
    auto models = config.find("models");
    if (models == config.end() || !models->is_object())
        return false;
    auto providers = models->find("providers");
    if (providers == models->end() || !providers->is_object())
        return false;
    bool changed = false;
    for (auto& [name, provider] : providers->items()) {
        (void)name;
        if (!provider.is_object())
            continue;
        auto list = provider.find("models");
        if (list == provider.end() || !list->is_array())
            continue;
        for (auto& entry : *list) {
            if (!entry.is_object())
                continue;
            auto id = entry.find("id");
            if (id == entry.end() || !id->is_string())
                continue;
            auto row = model_capability(id->get_ref<const std::string&>());
            if (!row)
                continue;
            if (!entry.contains("maxTokens")) {
                entry["maxTokens"] = row->max_tokens;
                changed = true;
            }
            if (!entry.contains("contextWindow")) {
                entry["contextWindow"] = row->context_window;
                changed = true;
            }
            if (!entry.contains("reasoning")) {
                entry["reasoning"] = row->reasoning;
                changed = true;
            }
        }
    }
    return changed;
}

std::string normalize_model_ref(std::string_view reference)
{
    auto rest = text::trim_white_space(reference);
    while (rest.starts_with(VORA_PREFIX))
        rest.remove_prefix(VORA_PREFIX.size());
    return std::string(text::trim_white_space(rest));
}

bool is_known_tier_seed_model(std::string_view reference)
{
    auto id = normalize_model_ref(reference);
    if (id.empty())
        return false;
    return std::find(std::begin(KNOWN_SEED_IDS), std::end(KNOWN_SEED_IDS), id) != std::end(KNOWN_SEED_IDS);
}

} // namespace qv::gateway_config
