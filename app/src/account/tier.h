#pragma once
// The account plan as data: parsed from GET /v1/auth/me, cached for five minutes, and
// published to child processes as QV_USER_TIER.

#include <chrono>
#include <optional>
#include <string>

#include "cloud/client.h"
#include "core/error.h"
#include "core/json.h"

namespace qv::account {

// Rank order, Free lowest.
enum class Tier : uint8_t { Free, Starter, StarterPlus, Pro, ProPlus, Team, Enterprise };

Tier tier_from_str(std::string_view text);
// "free", "starter_plus", ...: the JSON form and the value of QV_USER_TIER.
std::string_view tier_name(Tier t);
// "Free", "StarterPlus", ...: the debugging text.
std::string_view tier_display_name(Tier t);

struct TierInfo {
    Tier tier = Tier::Free;
    std::optional<std::string> plan_code;
    std::optional<std::string> email;
    bool from_cache = false;
    bool tier_changed = false;
};
void to_json(OrderedJson& j, const TierInfo& t);

struct UserInfo {
    std::string tier;
    std::optional<std::string> plan_code;
    std::optional<std::string> email;
    std::string endpoint;
    bool from_cache = false;
    bool tier_changed = false;
    std::string cache_age;
};
QV_RECORD(UserInfo, tier, plan_code, email, endpoint, from_cache, tier_changed, cache_age)

// The account's usage as the plan answer carries it in its optional "usage" member; the
// dashboard shows it as a quota bar.
struct Usage {
    double used = 0;
    double limit = 0;
};
void to_json(OrderedJson& j, const Usage& u);

// The plan as GET /v1/auth/me answers it, and the usage it may carry.
struct AuthMe {
    TierInfo info;
    Usage usage;
};
Result<AuthMe> parse_auth_me(std::string_view body);

inline constexpr std::chrono::seconds TIER_CACHE_MAX_AGE { 299 };

// GET /v1/auth/me through `cloud`; the answer refreshes the cache. The clock of `cloud` ages the
// cache: its monotonic time stamps an answer and judges its age.
Result<TierInfo> fetch_tier_fresh(const cloud::Client& cloud);
Result<TierInfo> fetch_tier_with_timeout(const cloud::Client& cloud, std::chrono::milliseconds timeout);
Result<TierInfo> fetch_tier_cached(const cloud::Client& cloud);
Tier current_tier();
bool has_cached_tier();
void invalidate_tier_cache();
void publish_tier_env(Tier tier);

// The commands through `cloud` (its token's error when there is none).
Result<TierInfo> qv_get_tier(const cloud::Client& cloud);
Result<UserInfo> qv_get_user_info(const cloud::Client& cloud);
Result<Usage> qv_get_quota(const cloud::Client& cloud);

} // namespace qv::account
