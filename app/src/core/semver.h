#pragma once
// Semantic Versioning 2.0.0 texts: parsing and order. The one version parser of the programs
// (module requirements, the updater's offers).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::semver {

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre;
    std::vector<std::string> build;
};

std::optional<Version> parse(std::string_view text);
// Negative, zero or positive as a ranks below, equal to or above b; build metadata decides last.
int compare(const Version& a, const Version& b);
// The same by precedence alone: build metadata is not looked at.
int compare_precedence(const Version& a, const Version& b);

} // namespace qv::semver
