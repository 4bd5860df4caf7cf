#include "account/tier.h"

#include <mutex>

#include "core/args.h"
#include "core/clock.h"
#include "core/env.h"
#include "core/log.h"
#include "core/text.h"

namespace qv::account {
namespace {

struct CachedTier {
    TierInfo info;
    Tier tier;
    Usage usage;
    std::chrono::steady_clock::time_point at;
};

std::mutex g_cache_mutex;
std::optional<CachedTier> g_cache;

Result<std::optional<std::string>> optional_text(const Json& doc, const char* key)
{
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null())
        return std::optional<std::string>();
    if (!it->is_string())
        return failf("invalid type: {}, expected a string for field `{}`", describe_json_kind(*it), key);
    return std::optional<std::string>(it->get<std::string>());
}

// A missing or malformed usage member reads as no quota (both 0), never as a failed plan.
Usage usage_of(const Json& doc)
{
    Usage u;
    auto it = doc.find("usage");
    if (it == doc.end() || !it->is_object())
        return u;
    auto number = [&](const char* key) {
        auto n = it->find(key);
        return n != it->end() && n->is_number() ? n->get<double>() : 0.0;
    };
    u.used = number("used");
    u.limit = number("limit");
    return u;
}

} // namespace

void to_json(OrderedJson& j, const Usage& u)
{
    // Whole counts go out as integers, as the cloud sent them.
    auto number = [](double v) {
        if (v == static_cast<double>(static_cast<int64_t>(v)) && v > -9.0e15 && v < 9.0e15)
            return OrderedJson(static_cast<int64_t>(v));
        return OrderedJson(v);
    };
    j = OrderedJson::object();
    j["used"] = number(u.used);
    j["limit"] = number(u.limit);
}

Tier tier_from_str(std::string_view text)
{
    auto t = text::ascii_lower(text);
    if (t == "pro" || t == "local" || t == "customer") return Tier::Pro;
    if (t == "team") return Tier::Team;
    if (t == "starter") return Tier::Starter;
    if (t == "starter_plus" || t == "starterplus") return Tier::StarterPlus;
    if (t == "pro_plus" || t == "proplus") return Tier::ProPlus;
    if (t == "enterprise") return Tier::Enterprise;
    return Tier::Free;
}

std::string_view tier_name(Tier t)
{
    static constexpr std::string_view names[] = { "free", "starter", "starter_plus", "pro", "pro_plus", "team", "enterprise" };
    return names[static_cast<size_t>(t)];
}

std::string_view tier_display_name(Tier t)
{
    static constexpr std::string_view names[] = { "Free", "Starter", "StarterPlus", "Pro", "ProPlus", "Team", "Enterprise" };
    return names[static_cast<size_t>(t)];
}

void to_json(OrderedJson& j, const TierInfo& t)
{
    j = OrderedJson::object();
    j["tier"] = tier_name(t.tier);
    j["plan_code"] = t.plan_code;
    j["email"] = t.email;
    j["from_cache"] = t.from_cache;
    j["tier_changed"] = t.tier_changed;
}

Result<AuthMe> parse_auth_me(std::string_view body)
{
    auto doc = parse_json(body);
    if (!doc)
        return failf("parse /v1/auth/me: {}", doc.error().message);
    if (!doc->is_object())
        return failf("parse /v1/auth/me: invalid type: {}, expected struct AuthMeResponse", describe_json_kind(*doc));
    auto tier_it = doc->find("tier");
    if (tier_it == doc->end())
        return fail("parse /v1/auth/me: missing field `tier`");
    if (!tier_it->is_string())
        return failf("parse /v1/auth/me: invalid type: {}, expected a string for field `tier`", describe_json_kind(*tier_it));
    auto plan_code = optional_text(*doc, "plan_code");
    auto name = plan_code ? optional_text(*doc, "name") : plan_code;
    auto email = name ? optional_text(*doc, "email") : name;
    if (!email)
        return failf("parse /v1/auth/me: {}", email.error().message);
    Tier tier = tier_from_str(tier_it->get<std::string>());
    // The account's address, never its name: every reader shows this as the e-mail.
    return AuthMe { TierInfo { tier, *plan_code, *email, false, false }, usage_of(*doc) };
}

Result<TierInfo> fetch_tier_with_timeout(const cloud::Client& cloud, std::chrono::milliseconds timeout)
{
    auto req = cloud::Request::get("/v1/auth/me", { .timeout = timeout, .accept = cloud::Accept::BelowError });
    req.headers.emplace_back("Accept", "application/json");
    req.wording = [](const cloud::Failure& f) {
        if (f.answered())
            return Error(fmt::format("/v1/auth/me: HTTP status {} {}", f.status(), f.answer.reason));
        return Error(fmt::format("/v1/auth/me: {}", f.text()));
    };
    auto res = TRY(cloud.send(req));
    auto me = TRY(parse_auth_me(res.body));
    auto info = me.info;
    auto at = cloud.clock().now();
    std::lock_guard g(g_cache_mutex);
    info.tier_changed = g_cache && static_cast<int>(info.tier) < static_cast<int>(g_cache->tier);
    g_cache = CachedTier { info, info.tier, me.usage, at };
    return info;
}

Result<TierInfo> fetch_tier_fresh(const cloud::Client& cloud) { return fetch_tier_with_timeout(cloud, std::chrono::seconds(10)); }

Result<TierInfo> fetch_tier_cached(const cloud::Client& cloud)
{
    auto at = cloud.clock().now();
    {
        std::lock_guard g(g_cache_mutex);
        if (g_cache && std::chrono::duration_cast<std::chrono::seconds>(at - g_cache->at) <= TIER_CACHE_MAX_AGE) {
            auto info = g_cache->info;
            info.from_cache = true;
            return info;
        }
    }
    return fetch_tier_fresh(cloud);
}

Tier current_tier()
{
    std::lock_guard g(g_cache_mutex);
    return g_cache ? g_cache->tier : Tier::Free;
}

bool has_cached_tier()
{
    std::lock_guard g(g_cache_mutex);
    return g_cache.has_value();
}

void invalidate_tier_cache()
{
    std::lock_guard g(g_cache_mutex);
    g_cache.reset();
}

void publish_tier_env(Tier tier)
{
    env::set("QV_USER_TIER", tier_name(tier));
    log::console(fmt::format("tier: published QV_USER_TIER={}", tier_name(tier)));
}

Result<TierInfo> qv_get_tier(const cloud::Client& cloud)
{
    TRY(cloud.token());
    return fetch_tier_cached(cloud);
}

Result<UserInfo> qv_get_user_info(const cloud::Client& cloud)
{
    TRY(cloud.token());
    // The endpoint named is the one asked.
    auto at = cloud.pinned();
    auto info = TRY(fetch_tier_cached(at));
    return UserInfo { std::string(tier_name(info.tier)), info.plan_code, info.email, at.base_url(), info.from_cache, info.tier_changed,
                      info.from_cache ? "cached (under 5 min old)" : "freshly fetched from VORA" };
}

Result<Usage> qv_get_quota(const cloud::Client& cloud)
{
    TRY(cloud.token());
    TRY(fetch_tier_cached(cloud));
    std::lock_guard g(g_cache_mutex);
    return g_cache ? g_cache->usage : Usage {};
}

} // namespace qv::account
