/*
 * Splits the "NAME=value" strings of the process environment at their first "=" and keeps names
 * case-sensitive for lookups.
 */
#include "core/env_internal.h"

#include <unistd.h>

namespace qv::env::platform {

std::vector<std::pair<std::string, std::string>> process_environment()
{
    std::vector<std::pair<std::string, std::string>> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        // "A=b=c" gives "A" and "b=c"; an entry without "=" or with an empty name is skipped.
        if (eq == std::string_view::npos || eq == 0)
            continue;
        out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return out;
}

std::string lookup_key(std::string_view name) { return std::string(name); }

} // namespace qv::env::platform
