#include "secrets/friendly.h"

#include <chrono>
#include <map>
#include <mutex>

#include "core/text.h"
#include "secrets/vault.h"

namespace qv::secrets_friendly {
namespace {

std::string_view default_name(std::string_view kind)
{
    if (kind == "username") return "USERNAME";
    if (kind == "password") return "PASSWORD";
    if (kind == "key") return "KEY";
    if (kind == "token") return "TOKEN";
    if (kind == "url") return "URL";
    return "SECRET";
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

} // namespace

std::string_view lifetime_name(Lifetime l)
{
    switch (l) {
    case Lifetime::Once: return "once";
    case Lifetime::PerSession: return "per_session";
    case Lifetime::Vault: return "vault";
    }
    return "once";
}

std::string normalise_kind(std::string_view kind)
{
    auto k = text::ascii_lower(kind);
    if (k == "username" || k == "password" || k == "key" || k == "token" || k == "url")
        return k;
    return "generic";
}

std::string base_name(std::string_view label, std::string_view kind)
{
    std::string fallback(default_name(normalise_kind(kind)));
    std::string kept;
    for (char c : label)
        if (is_ascii_alnum(c) || c == ' ' || c == '-' || c == '_')
            kept.push_back(c);
    auto trimmed = text::trim_white_space(kept);
    if (trimmed.empty())
        return fallback;
    std::string out;
    for (size_t i = 0; i < trimmed.size();) {
        if (trimmed[i] == ' ' || trimmed[i] == '-') {
            while (i < trimmed.size() && (trimmed[i] == ' ' || trimmed[i] == '-'))
                ++i;
            if (!out.empty())
                out.push_back('_');
            continue;
        }
        out.push_back(trimmed[i++]);
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    if (out.empty())
        return fallback;
    out = text::ascii_upper(out);
    if (out[0] >= '0' && out[0] <= '9')
        out.insert(out.begin(), '_');
    return out;
}

Result<FriendlySetResult> EphemeralPool::set(secrets::Vault& vault, std::string_view label, const std::string& value,
                                             std::string_view lifetime_text, std::string_view kind_text)
{
    if (value.empty())
        return fail("secret value cannot be empty");
    Lifetime lifetime;
    if (lifetime_text == "once")
        lifetime = Lifetime::Once;
    else if (lifetime_text == "per_session")
        lifetime = Lifetime::PerSession;
    else if (lifetime_text == "vault")
        lifetime = Lifetime::Vault;
    else
        return failf("unknown lifetime `{}`: must be once | per_session | vault", lifetime_text);
    auto kind = normalise_kind(kind_text);
    auto base = base_name(label, kind);
    auto value_len = text::scalar_count(value);
    auto stamp = vault.epoch_stamp();

    std::lock_guard g(m_mutex);
    auto& p = m_entries;
    std::string name = base;
    if (p.contains(name)) {
        name.clear();
        for (int n = 2; n <= 999 && name.empty(); ++n) {
            auto candidate = fmt::format("{}_{}", base, n);
            if (!p.contains(candidate))
                name = candidate;
        }
        if (name.empty()) {
            name = fmt::format("{}_{}", base, vault.clock().epoch_ms() / 1000);
        }
    }
    if (lifetime == Lifetime::Vault) {
        auto cycle = TRY(vault.begin_cycle());
        auto entries = TRY(vault.read());
        bool replaced = false;
        for (auto& e : entries)
            if (e.name == name) {
                e.value = value;
                e.created_at = stamp;
                e.last_used_at.reset();
                e.kind = kind;
                replaced = true;
                break;
            }
        if (!replaced)
            entries.push_back(secrets::SecretEntry { name, value, stamp, std::nullopt, kind });
        TRY(vault.write(entries));
    }
    p.insert_or_assign(name, Entry { name, value, stamp, kind, lifetime });
    return FriendlySetResult { name, std::string(lifetime_name(lifetime)), lifetime != Lifetime::Vault, value_len, stamp, kind };
}

std::vector<EphemeralSummary> EphemeralPool::list()
{
    std::lock_guard g(m_mutex);
    std::vector<EphemeralSummary> out;
    for (const auto& [name, e] : m_entries)
        out.push_back(EphemeralSummary { name, std::string(lifetime_name(e.lifetime)), e.lifetime != Lifetime::Vault, e.kind,
                                         text::scalar_count(e.value), e.created_at });
    return out;
}

uint64_t EphemeralPool::clear_session()
{
    std::lock_guard g(m_mutex);
    return std::erase_if(m_entries, [](const auto& kv) { return kv.second.lifetime == Lifetime::PerSession; });
}

uint64_t EphemeralPool::clear_all()
{
    std::lock_guard g(m_mutex);
    return std::erase_if(m_entries, [](const auto& kv) { return kv.second.lifetime != Lifetime::Vault; });
}

std::optional<std::string> EphemeralPool::take(std::string_view name)
{
    std::lock_guard g(m_mutex);
    auto& p = m_entries;
    auto it = p.find(name);
    if (it == p.end())
        return std::nullopt;
    std::string value = it->second.value;
    if (it->second.lifetime == Lifetime::Once)
        p.erase(it);
    return value;
}

void EphemeralPool::forget_vault_copy(std::string_view name)
{
    std::lock_guard g(m_mutex);
    if (auto it = m_entries.find(name); it != m_entries.end() && it->second.lifetime == Lifetime::Vault)
        m_entries.erase(it);
}

} // namespace qv::secrets_friendly
