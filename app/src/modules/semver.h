#pragma once
// Semantic Versioning 2.0.0 texts: parsing and precedence (build metadata decides last).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::modules::semver {

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre;
    std::vector<std::string> build;
};

std::optional<Version> parse(std::string_view text);
// Negative, zero or positive as a ranks below, equal to or above b.
int compare(const Version& a, const Version& b);

} // namespace qv::modules::semver
