#include "modules/catalog.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/process.h"
#include "core/resources.h"
#include "core/text.h"

namespace qv::modules::catalog {
namespace {

namespace stdfs = std::filesystem;

std::optional<std::string> text_member(const Json& e, const char* key)
{
    if (!e.is_object())
        return std::nullopt;
    auto it = e.find(key);
    if (it == e.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

bool ascii_iequal(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

} // namespace

std::vector<stdfs::path> candidate_paths()
{
    std::vector<stdfs::path> out { resources_dir() / CATALOG_FILE };
    if (auto exe = proc::current_exe()) {
        auto dir = exe->parent_path();
        out.push_back(dir / CATALOG_FILE);
        if (dir.has_parent_path() && dir.parent_path() != dir)
            out.push_back(dir.parent_path() / CATALOG_FILE);
    }
    return out;
}

std::vector<Json> load_catalog_from(const std::vector<stdfs::path>& candidates)
{
    for (const auto& path : candidates) {
        std::error_code ec;
        if (!stdfs::exists(path, ec) && !ec)
            continue;
        auto body = fs::read_file(path);
        if (!body) {
            log::console(fmt::format("modules catalog: read failed at {}: {}", path.string(), body.error().message));
            continue;
        }
        auto doc = parse_json(*body);
        if (!doc || !doc->is_array()) {
            log::console(fmt::format("modules catalog: parse failed at {}: {}", path.string(),
                                     doc ? std::string("the top level is not an array") : doc.error().message));
            continue;
        }
        std::vector<Json> out(doc->begin(), doc->end());
        log::console(fmt::format("modules catalog: loaded {} from {}", out.size(), path.string()));
        return out;
    }
    std::string looked;
    for (const auto& p : candidates)
        looked += (looked.empty() ? "" : ", ") + p.string();
    log::console(fmt::format("modules catalog: not bundled (looked in {}). Marketplace will be empty.", looked));
    return {};
}

std::vector<Json> load_bundled_modules_catalog() { return load_catalog_from(candidate_paths()); }

Json catalog_response_from(std::vector<Json> raw, const registry::Registry* registry, const std::optional<std::string>& category,
                           const std::optional<std::string>& sort)
{
    std::map<std::string, std::string> installed;
    if (registry)
        for (const auto& info : registry->list())
            installed.emplace(info.id, info.version);

    std::vector<Json> entries;
    for (const auto& e : raw) {
        auto id = text_member(e, "id");
        if (!id)
            continue;
        Json out;
        out["id"] = *id;
        out["name"] = text_member(e, "name").value_or(*id);
        out["subtitle"] = text_member(e, "subtitle");
        out["version"] = text_member(e, "version").value_or("0.0.0");
        out["description"] = text_member(e, "description").value_or("");
        out["icon"] = text_member(e, "icon").value_or("\xF0\x9F\xA7\xA9");
        out["category"] = text_member(e, "category").value_or("Other");
        Json tags = Json::array();
        if (auto t = e.find("tags"); t != e.end() && t->is_array())
            for (const auto& tag : *t)
                if (tag.is_string())
                    tags.push_back(tag);
        out["tags"] = std::move(tags);
        out["publisher"] = text_member(e, "publisher").value_or("Brenmoor Cloud");
        out["min_qv_version"] = text_member(e, "minQvVersion");
        auto it = installed.find(*id);
        out["installed"] = it != installed.end();
        out["installed_version"] = it != installed.end() ? Json(it->second) : Json(nullptr);
        entries.push_back(std::move(out));
    }
    if (category && !category->empty())
        std::erase_if(entries, [&](const Json& e) { return !ascii_iequal(e["category"].get<std::string>(), *category); });
    std::string order = sort.value_or("alphabetical");
    if (order == "alphabetical" || order == "top_rated") {
        std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
            return text::to_lower(a["name"].get<std::string>()) < text::to_lower(b["name"].get<std::string>());
        });
    } else if (order == "recent") {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Json& a, const Json& b) { return a["version"].get<std::string>() > b["version"].get<std::string>(); });
    }
    Json answer;
    answer["modules"] = std::move(entries);
    answer["source"] = "bundled";
    answer["message"] = OFFLINE_MESSAGE;
    return answer;
}

Json bundled_catalog_response(const registry::Registry* registry, const std::optional<std::string>& category,
                              const std::optional<std::string>& sort)
{
    return catalog_response_from(load_bundled_modules_catalog(), registry, category, sort);
}

} // namespace qv::modules::catalog
