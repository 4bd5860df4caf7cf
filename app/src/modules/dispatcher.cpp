#include "modules/dispatcher.h"

#include <filesystem>

#include <fmt/format.h>

#include "core/beneath.h"
#include "core/env.h"
#include "core/process.h"
#include "core/args.h"
#include "core/text.h"
#include "modules/module_error.h"
#include "provider_keys/provider_keys.h"

namespace qv::modules::dispatcher {
namespace {

namespace stdfs = std::filesystem;

// The cloud session tokens of this program and of the agent programs.
constexpr std::string_view CLOUD_TOKEN_VARS[] = { "VORA_API_KEY", "VORA_JWT", "QV_AGENT_RUNNER_JWT" };

std::string stripped(const std::string& text) { return std::string(text::trim_white_space(text)); }

struct SidecarResponse {
    bool ok = false;
    std::optional<std::string> error;
};

Result<SidecarResponse> parse_response(std::string_view text)
{
    auto doc = TRY(parse_json_refusing_duplicates(text));
    if (!doc.is_object())
        return failf("invalid type: {}, expected struct SidecarResponse", describe_json_kind(doc));
    SidecarResponse r;
    auto ok = doc.find("ok");
    if (ok == doc.end())
        return fail("missing field `ok`");
    if (!ok->is_boolean())
        return failf("invalid type: {}, expected a boolean", describe_json_kind(*ok));
    r.ok = ok->get<bool>();
    if (auto e = doc.find("error"); e != doc.end() && !e->is_null()) {
        if (!e->is_string())
            return failf("invalid type: {}, expected a string", describe_json_kind(*e));
        r.error = e->get<std::string>();
    }
    return r;
}

} // namespace

std::string request_text(std::string_view action, const Json& params)
{
    OrderedJson request;
    request["action"] = action;
    request["params"] = OrderedJson::parse(params.dump(-1, ' ', false, Json::error_handler_t::replace));
    return dump_compact(request);
}

std::vector<std::string> module_environment(const cloud::Client& cloud)
{
    std::vector<std::string> removed(std::begin(CLOUD_TOKEN_VARS), std::end(CLOUD_TOKEN_VARS));
    for (const auto& p : provider_keys::providers())
        removed.emplace_back(p.env_var);
    auto env = env::child_environment({}, removed);
    // The session token copied under any other name goes too (a token is never this short).
    if (auto token = cloud.token(); token && token->size() >= 8) {
        std::erase_if(env, [&](const std::string& entry) {
            auto eq = entry.find('=');
            return eq != std::string::npos && entry.find(*token, eq + 1) != std::string::npos;
        });
    }
    return env;
}

Result<OrderedJson> dispatch(const cloud::Client& cloud, const registry::Registry& registry, std::string_view command, Json params,
                             const RunLimits& limits)
{
    auto found = registry.resolve_command(command);
    if (!found)
        return not_installed(command);
    const auto& [module, action] = *found;
    const auto& name = module.manifest.binary.name;
    auto program = module.install_dir / "bin" / name;
    // The program is joined under bin/ only as one plain file name, and is found without
    // leaving the install folder.
    if (!manifest::is_plain_file_name(name) || !fs::open_regular_beneath(module.install_dir, "bin/" + name))
        return spawn_failed(fmt::format("module '{}' sidecar not found at {}", module.manifest.id, program.string()));

    proc::SpawnOptions options;
    options.program = program.string();
    options.env = module_environment(cloud);
    options.stdin_mode = proc::Stdio::Pipe;
    options.stdout_cap = limits.max_stdout_bytes;
    options.stderr_cap = limits.max_stderr_bytes;
    proc::CaptureOptions capture;
    capture.stdin_data = request_text(action, params);
    capture.kill_on_stdin_error = true;
    std::optional<int> started;
    if (limits.on_program)
        capture.on_start = [&](proc::Pid pid) {
            started = pid;
            limits.on_program(pid, true);
        };
    auto out = proc::run_capture(std::move(options), std::move(capture));
    if (started)
        limits.on_program(*started, false);
    if (!out)
        return spawn_failed(fmt::format("spawn failed: {}", out.error().message));
    if (out->stdin_error)
        return spawn_failed(fmt::format("stdin write: {}", text::os_error(out->stdin_error)));
    if (!out->status.success())
        return spawn_failed(
            fmt::format("sidecar exited with status {}: {}", proc::describe_exit_status(out->status), stripped(out->stderr_text)));
    auto raw = stripped(out->stdout_text);
    if (out->stdout_truncated)
        return spawn_failed(fmt::format("sidecar returned invalid JSON: standard output is larger than {} bytes. Raw: {}…",
                                        limits.max_stdout_bytes, text::cut_utf8(raw, 512)));
    auto response = parse_response(raw);
    if (!response)
        return spawn_failed(fmt::format("sidecar returned invalid JSON: {}. Raw: {}", response.error().message, raw));
    if (!response->ok)
        return spawn_failed(fmt::format("sidecar returned error: {}", response->error.value_or("")));
    // The answer keeps the program's own key order.
    auto ordered = parse_ordered_json(raw);
    if (!ordered || !ordered->is_object() || !ordered->contains("result"))
        return OrderedJson(nullptr);
    return std::move((*ordered)["result"]);
}

} // namespace qv::modules::dispatcher
