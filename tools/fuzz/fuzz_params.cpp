// Coverage-guided fuzzing of everything that reads a tool's parameters: the JSON entry
// parser, the typed lookups, the shell tool's word scanners and the URL guard's parser.
// Nothing here touches the file system, spawns or connects.

#include <cstddef>
#include <cstdint>
#include <string>

#include "exec/path_policy.h"
#include "local/bash_run.h"
#include "local/params.h"
#include "net_guard/net_guard.h"
#include "net_guard/web_fetch.h"

namespace {

[[noreturn]] void broken(const char* what)
{
    __builtin_printf("invariant broken: %s\n", what);
    __builtin_trap();
}

void check_text(std::string_view s)
{
    for (auto cand : tools::local::path_candidates(s))
        if (!tools::exec::looks_like_path(cand))
            broken("candidate that is not a path");
    std::string rewritten = tools::local::rewrite_python_drive_paths(s);
    if (rewritten.size() != s.size())
        broken("rewrite changed the length");
    if (auto argv = tools::local::python_direct_argv(rewritten); argv && argv->size() < 3)
        broken("direct form without script");
    if (auto n = tools::exec::normalize_user_path(s)) {
        if (n->empty() || n->front() != '/')
            broken("normalised path not absolute");
        if (n->find('\0') != std::string::npos)
            broken("NUL in normalised path");
    }

    static const tools::net_guard::GuardOptions no_lookup = [] {
        tools::net_guard::GuardOptions o;
        o.resolver = [](const std::string&) -> qv::Result<std::vector<tools::net_guard::SocketAddress>> {
            return qv::fail("no lookups while fuzzing");
        };
        return o;
    }();
    for (bool allow : { false, true }) {
        auto r = tools::net_guard::validate_and_resolve(s, allow, no_lookup);
        if (r && !allow && tools::net_guard::classify_ip(r->addr.ip))
            broken("blocked address accepted");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto params = tools::local::parse_params(text, tools::local::ParamSource::Argv);
    if (!params) {
        check_text(text);
        return 0;
    }
    for (auto key : { "path", "command", "cwd", "url", "content", "patch" })
        if (auto v = tools::local::text_param(*params, key))
            check_text(*v);
    (void)tools::local::count_param(*params, "max_bytes");
    uint64_t t = tools::local::bash_timeout_ms(*params);
    if (t > tools::local::BASH_MAX_TIMEOUT_MS)
        broken("time-out above its maximum");
    auto l = tools::net_guard::fetch_limits(*params);
    if (l.max_bytes < 1 || l.max_bytes > tools::net_guard::FETCH_MAX_BYTES || l.timeout_ms < 100 || l.timeout_ms > 30000)
        broken("fetch limits out of bounds");
    return 0;
}
