#pragma once
// The module catalog shipped in the resources (modules-catalog.json): the marketplace's stand-in
// when the cloud refuses or lacks the listing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "modules/registry.h"

namespace qv::modules::catalog {

inline constexpr const char* CATALOG_FILE = "modules-catalog.json";
inline constexpr const char* OFFLINE_MESSAGE = "Showing bundled catalog — VORA marketplace is offline.";

// resources_dir(), the program's folder, its parent (when known), in that order.
std::vector<std::filesystem::path> candidate_paths();
// The first candidate that reads as a JSON array, its elements in file order; else empty.
std::vector<Json> load_bundled_modules_catalog();
std::vector<Json> load_catalog_from(const std::vector<std::filesystem::path>& candidates);

// {modules, source: "bundled", message} with the entries marked against `registry` (may be
// null: nothing installed), filtered by category and sorted.
Json bundled_catalog_response(const registry::Registry* registry, const std::optional<std::string>& category,
                              const std::optional<std::string>& sort);
Json catalog_response_from(std::vector<Json> raw, const registry::Registry* registry, const std::optional<std::string>& category,
                           const std::optional<std::string>& sort);

} // namespace qv::modules::catalog
