#pragma once
// The cloud models this program knows, per plan group, with their capabilities.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "account/tier.h"
#include "core/json.h"

namespace qv::gateway_config {

struct ModelCapability {
    std::string_view id;
    uint32_t max_tokens;
    uint32_t context_window;
    bool reasoning;
};

struct PlanModel {
    std::string_view id;
    std::string_view display_name;
};

extern const ModelCapability MODEL_CAPABILITIES[20];
extern const PlanModel FREE_TIER_MODELS[4];
extern const PlanModel PAID_TIER_MODELS[20];

// The cloud provider's prefix of a model reference.
inline constexpr std::string_view VORA_PREFIX = "vora/";

// Exact, case-sensitive look-up.
std::optional<ModelCapability> model_capability(std::string_view id);
std::span<const PlanModel> plan_models(account::Tier plan);
// Inserts maxTokens / contextWindow / reasoning where a known model entry lacks them, under
// every provider of models.providers. True when anything was inserted.
bool backfill_model_capability_fields(Json& config);
// Trim, drop every leading "vora/", trim.
std::string normalize_model_ref(std::string_view reference);
bool is_known_tier_seed_model(std::string_view reference);

} // namespace qv::gateway_config
