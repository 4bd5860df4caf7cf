#include "shell_config/launcher_scope.h"

#include <map>
#include <mutex>
#include <optional>
#include <regex>

#include "shell_config/permissions.h"
#include "shell_config/shell_config.h"

namespace qv::shell_config {

namespace {

// A scope entry in the typed form: fixed arguments, or expressions compiled once.
struct ArgRule {
    std::optional<std::string> fixed;
    std::string pattern;
    std::regex validator;
};

struct TypedEntry {
    std::string name;
    bool sidecar = false;
    std::vector<ArgRule> args;
};

std::vector<TypedEntry> typed_entries(const ScopeRecord& record)
{
    std::vector<TypedEntry> out;
    for (const auto& value : record.allowed) {
        TypedEntry entry;
        entry.name = value.at("name").get<std::string>();
        entry.sidecar = value.value("sidecar", false);
        for (const auto& rule : value.value("args", Json::array())) {
            if (rule.is_string()) {
                entry.args.push_back({rule.get<std::string>(), {}, {}});
                continue;
            }
            auto pattern = rule.at("validator").get<std::string>();
            entry.args.push_back({std::nullopt, pattern, std::regex(pattern, std::regex::ECMAScript)});
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// One cache slot per scope id, filled on first use.
const std::vector<TypedEntry>* cached_entries(uint64_t scope_id)
{
    static std::mutex mutex;
    static std::map<uint64_t, std::vector<TypedEntry>> cache;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(scope_id); it != cache.end())
        return &it->second;
    auto record = command_scopes().find(scope_id);
    if (record == command_scopes().end())
        return nullptr;
    return &cache.emplace(scope_id, typed_entries(record->second)).first->second;
}

bool in_bundle(std::string_view program)
{
    if (program.ends_with(".exe"))
        program.remove_suffix(4);
    for (auto binary : EXTERNAL_BINARIES)
        if (program == binary)
            return true;
    return false;
}

} // namespace

Result<ScopedProgram> apply_execute_scope(std::span<const uint64_t> scope_ids, const ExecuteRequest& request)
{
    auto not_allowed = [&] { return failf("program not allowed on the configured shell scope: {}", request.program); };
    if (request.sidecar && !in_bundle(request.program))
        return not_allowed();
    const TypedEntry* entry = nullptr;
    for (auto id : scope_ids) {
        if (auto* entries = cached_entries(id))
            for (const auto& candidate : *entries)
                if (candidate.name == request.program && !entry)
                    entry = &candidate;
    }
    if (!entry || entry->sidecar != request.sidecar)
        return not_allowed();

    ScopedProgram out {entry->name, entry->sidecar, {}};
    for (size_t i = 0; i < entry->args.size(); ++i) {
        const auto& rule = entry->args[i];
        if (rule.fixed) {
            out.args.push_back(*rule.fixed);
            continue;
        }
        if (i >= request.args.size())
            return failf("scoped command argument at position {} was not found", i);
        if (!std::regex_match(request.args[i], rule.validator))
            return failf("scoped command argument at position {} was found, but failed regex validation {}", i,
                         rule.pattern);
        out.args.push_back(request.args[i]);
    }
    return out;
}

} // namespace qv::shell_config
