#pragma once
// One guarded copy of the process environment. setenv() while other threads read the
// environment is undefined behaviour, so every read and write in our code goes through
// here, and children get an environment built from this overlay.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::env {

// Value of a variable (from the overlay, seeded from the real environment at first use).
std::optional<std::string> get(std::string_view name);
// Like get, but an unset or empty/whitespace-only value gives nothing.
std::optional<std::string> get_nonblank(std::string_view name);
void set(std::string_view name, std::string_view value);
void unset(std::string_view name);

// The whole overlay as "NAME=value" entries, for a child's environment.
std::vector<std::string> snapshot();
std::map<std::string, std::string> snapshot_map();

// Builds a child environment: the overlay with `overrides` set on top and `removed` taken out.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides = {},
                                           const std::vector<std::string>& removed = {});

// Test support: throw away the overlay and seed it again from the real environment.
void reset_for_tests();

} // namespace qv::env
