/*
 * Keeps a process-wide copy of the environment in a map behind a mutex; set and unset change this
 * copy and leave the real environment alone. Accessors take the lock through lock_seeded, which
 * fills the map on first use. Variables are matched by platform::lookup_key but listed under the
 * name they were given. child_environment turns a copy of the map into the entries for a new
 * process.
 */
#include "core/env.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/env_internal.h"
#include "core/text.h"

namespace qv::env {
namespace {

struct Variable {
    std::string name; // as it was first given
    std::string value;
};

struct Overlay {
    std::mutex mutex;
    bool seeded = false;
    // By platform::lookup_key of the name.
    std::map<std::string, Variable, std::less<>> vars;
};

Overlay& overlay()
{
    static Overlay o;
    return o;
}

// Caller holds the mutex.
void seed_locked(Overlay& o)
{
    // Needed for reseeding by reset_for_tests: emplace does not replace existing entries, so old
    // values would survive.
    o.vars.clear();
    // The first occurrence wins, as getenv would see it.
    for (auto& [name, value] : platform::process_environment()) {
        auto key = platform::lookup_key(name);
        o.vars.emplace(std::move(key), Variable { std::move(name), std::move(value) });
    }
    o.seeded = true;
}

// Hands the held lock to the caller, so no other thread gets in between seeding and the caller's
// own access. Keep the result in a variable for as long as the map is used.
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
    auto it = o.vars.find(platform::lookup_key(name));
    if (it == o.vars.end())
        return std::nullopt;
    return it->second.value;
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

// An existing variable gets only a new value and keeps its first spelling.
void set(std::string_view name, std::string_view value)
{
    auto& o = overlay();
    auto lock = lock_seeded(o);
    auto key = platform::lookup_key(name);
    if (auto it = o.vars.find(key); it != o.vars.end())
        it->second.value = std::string(value);
    else
        o.vars.emplace(std::move(key), Variable { std::string(name), std::string(value) });
}

void unset(std::string_view name)
{
    auto& o = overlay();
    auto lock = lock_seeded(o);
    auto it = o.vars.find(platform::lookup_key(name));
    if (it != o.vars.end())
        o.vars.erase(it);
}

std::map<std::string, std::string> snapshot_map()
{
    auto& o = overlay();
    auto lock = lock_seeded(o);
    std::map<std::string, std::string> out;
    for (const auto& [key, var] : o.vars)
        out.emplace(var.name, var.value);
    return out;
}

std::vector<std::string> snapshot()
{
    return child_environment();
}

std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides,
                                           const std::vector<std::string>& removed)
{
    std::map<std::string, Variable> vars;
    {
        // The inner scope releases the mutex once the copy is made.
        auto& o = overlay();
        auto lock = lock_seeded(o);
        vars = { o.vars.begin(), o.vars.end() };
    }
    // Unlike set, an override also replaces the spelling. Removals come after, so a name in both
    // lists ends up absent.
    for (const auto& [k, v] : overrides)
        vars.insert_or_assign(platform::lookup_key(k), Variable { k, v });
    for (const auto& k : removed)
        vars.erase(platform::lookup_key(k));
    // In the order of the names, as the child's environment always was.
    std::map<std::string, std::string> by_name;
    for (auto& [key, var] : vars)
        by_name.emplace(std::move(var.name), std::move(var.value));
    std::vector<std::string> out;
    out.reserve(by_name.size());
    for (const auto& [k, v] : by_name)
        out.push_back(k + "=" + v);
    return out;
}

void reset_for_tests()
{
    auto& o = overlay();
    // Locks directly, since lock_seeded could seed the map just before it is seeded again here.
    std::lock_guard lock(o.mutex);
    seed_locked(o);
}

} // namespace qv::env
