#include "core/env.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <unistd.h>

#include "core/text.h"

namespace qv::env {
namespace {

struct Overlay {
    std::mutex mutex;
    bool seeded = false;
    std::map<std::string, std::string, std::less<>> vars;
};

Overlay& overlay()
{
    static Overlay o;
    return o;
}

// Caller holds the mutex.
void seed_locked(Overlay& o)
{
    o.vars.clear();
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        // The first occurrence wins, as getenv would see it.
        o.vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    o.seeded = true;
}

std::unique_lock<std::mutex> lock_seeded(Overlay& o)
{
    std::unique_lock lock(o.mutex);
    if (!o.seeded)
        seed_locked(o);
    return lock;
}

} // namespace

std::optional<std::string> get(std::string_view name)
{
    auto& o = overlay();
    auto lock = lock_seeded(o);
    auto it = o.vars.find(name);
    if (it == o.vars.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> get_nonblank(std::string_view name)
{
    auto value = get(name);
    if (!value)
        return std::nullopt;
    if (text::is_ascii_blank(*value))
        return std::nullopt;
    return value;
}

void set(std::string_view name, std::string_view value)
{
    auto& o = overlay();
    auto lock = lock_seeded(o);
    o.vars.insert_or_assign(std::string(name), std::string(value));
}

void unset(std::string_view name)
{
    auto& o = overlay();
    auto lock = lock_seeded(o);
    auto it = o.vars.find(name);
    if (it != o.vars.end())
        o.vars.erase(it);
}

std::map<std::string, std::string> snapshot_map()
{
    auto& o = overlay();
    auto lock = lock_seeded(o);
    return { o.vars.begin(), o.vars.end() };
}

std::vector<std::string> snapshot()
{
    return child_environment();
}

std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides,
                                           const std::vector<std::string>& removed)
{
    auto vars = snapshot_map();
    for (const auto& [k, v] : overrides)
        vars.insert_or_assign(k, v);
    for (const auto& k : removed)
        vars.erase(k);
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [k, v] : vars)
        out.push_back(k + "=" + v);
    return out;
}

void reset_for_tests()
{
    auto& o = overlay();
    std::lock_guard lock(o.mutex);
    seed_locked(o);
}

} // namespace qv::env
