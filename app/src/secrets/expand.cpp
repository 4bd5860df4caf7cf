#include "secrets/expand.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "core/atomic_file.h"
#include "core/text.h"
#include "secrets/friendly.h"
#include "secrets/vault.h"

namespace qv::secrets {
namespace {

constexpr std::string_view OPEN = "<<secret:";
constexpr std::string_view CLOSE = ">>";
constexpr std::string_view ZWSP = "\xE2\x80\x8B";

std::mutex g_audit_lock;

void append_audit_line(Vault& vault, const std::string& name)
{
    auto dir = vault.data_dir();
    if (!dir)
        return;
    (void)fs::ensure_dir(*dir, fs::PRIVATE_DIR_MODE);
    auto line = fmt::format("{} {}\n", vault.epoch_stamp(), name);
    auto path = (*dir / "secrets.audit.log").string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, fs::PRIVATE_FILE_MODE);
    if (fd < 0)
        return;
    // One write per line keeps lines whole even if another process appends too.
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

} // namespace

std::string unknown_secret_mark(std::string_view name)
{
    return fmt::format("{}<<unknown-secret:{}>>{}", ZWSP, text::to_upper(name), ZWSP);
}

Result<std::string> qv_secret_expand(Vault& vault, secrets_friendly::EphemeralPool& pool, const std::string& input)
{
    auto entries = TRY(vault.read());
    std::map<std::string, std::string, std::less<>> lookup;
    for (const auto& e : entries)
        lookup[e.name] = e.value; // a later duplicate wins

    std::string out = input;
    std::vector<std::string> used;
    // Every placeholder of the input may be replaced; the bound is on what values bring in.
    size_t limit = MAX_REPLACEMENTS;
    for (size_t at = input.find(OPEN); at != std::string::npos; at = input.find(OPEN, at + OPEN.size()))
        ++limit;
    size_t replacements = 0;
    for (;;) {
        auto open = out.find(OPEN);
        if (open == std::string::npos)
            break;
        auto close = out.find(CLOSE, open + OPEN.size());
        if (close == std::string::npos)
            break;
        if (replacements == limit)
            return failf("secret expansion stopped after {} replacements beyond the input's own: a secret value refers to itself "
                         "or to another in a loop",
                         MAX_REPLACEMENTS);
        std::string name = out.substr(open + OPEN.size(), close - open - OPEN.size());
        std::string replacement;
        bool resolved = true;
        if (auto pooled = pool.take(name))
            replacement = std::move(*pooled);
        else if (auto it = lookup.find(name); it != lookup.end())
            replacement = it->second;
        else {
            replacement = unknown_secret_mark(name);
            resolved = false;
        }
        if (resolved && std::find(used.begin(), used.end(), name) == used.end())
            used.push_back(name);
        size_t span = close + CLOSE.size() - open;
        if (out.size() - span + replacement.size() > MAX_EXPANDED_BYTES)
            return failf("secret expansion stopped: the expanded text would exceed {} bytes", MAX_EXPANDED_BYTES);
        out.replace(open, span, replacement);
        ++replacements;
    }
    if (used.empty())
        return out;

    std::lock_guard g(g_audit_lock);
    auto cycle = TRY(vault.begin_cycle());
    auto current = TRY(vault.read());
    auto stamp = vault.epoch_stamp();
    for (const auto& name : used) {
        append_audit_line(vault, name);
        for (auto& e : current)
            if (e.name == name) {
                e.last_used_at = stamp;
                break;
            }
    }
    TRY(vault.write(current));
    return out;
}

} // namespace qv::secrets
