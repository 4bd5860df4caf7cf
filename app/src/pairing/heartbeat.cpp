#include "pairing/heartbeat.h"

#include <charconv>

#include <arpa/inet.h>

#include <fmt/format.h>

#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "core/thread.h"

namespace qv::pairing {
namespace {

void console(const std::string& line) { log::console_line("[quorvane] " + line); }

} // namespace

std::optional<std::string> parse_tailnet_ipv4(std::string_view output)
{
    size_t pos = 0;
    while (pos < output.size()) {
        size_t nl = output.find('\n', pos);
        std::string_view line = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? output.size() : nl + 1;
        line = text::trim_white_space(line);
        if (line.empty())
            continue;
        std::string text(line);
        in_addr addr {};
        if (std::count(text.begin(), text.end(), '.') == 3 && inet_pton(AF_INET, text.c_str(), &addr) == 1)
            return text;
        return std::nullopt;
    }
    return std::nullopt;
}

HeartbeatEndpoint discover_endpoint(uint16_t bound_port, const HeartbeatOptions& options)
{
    HeartbeatEndpoint ep;
    if (options.loopback_bind)
        return ep;
    proc::SpawnOptions spawn;
    spawn.program = options.lookup_program;
    spawn.args = { "ip", "-4" };
    spawn.stdout_cap = 64 * 1024;
    spawn.stderr_cap = 64 * 1024;
    proc::CaptureOptions capture;
    capture.timeout = options.lookup_limit;
    auto out = proc::run_capture(std::move(spawn), capture);
    if (!out || out->timed_out || !out->status.success())
        return ep;
    if (auto ip = parse_tailnet_ipv4(out->stdout_text)) {
        ep.url = fmt::format("http://{}:{}", *ip, bound_port);
        ep.kind = "tailnet";
    }
    return ep;
}

std::optional<uint16_t> url_port(std::string_view url)
{
    auto colon = url.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto rest = url.substr(colon + 1);
    uint16_t port = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size())
        return std::nullopt;
    return port;
}

size_t heartbeat_tick(PairingCommands& commands, uint16_t bound_port, const HeartbeatEndpoint& endpoint)
{
    std::optional<std::string> announce = endpoint.url;
    if (bound_port != 0 && endpoint.url && url_port(*endpoint.url) != bound_port) {
        const std::string& u = *endpoint.url;
        auto colon = u.rfind(':');
        announce = (colon == std::string::npos ? u : u.substr(0, colon)) + ":" + std::to_string(bound_port);
    }
    size_t removed = commands.state->cleanup_expired(now_unix());
    if (removed > 0)
        console(fmt::format("heartbeat: cleanup_expired removed {} sessions", removed));
    auto id = commands.instance_id();
    if (!id)
        return removed;
    OrderedJson body = HeartbeatRecord { announce, endpoint.kind };
    auto sent = commands.http->put_heartbeat(*id, body);
    if (!sent) {
        if (sent.error().code == kind::REQUEST && detail_of(sent.error()).find("404") != std::string_view::npos)
            console("heartbeat: VORA returned 404 (desktop not yet registered on VORA side, will retry)");
        else
            console(fmt::format("heartbeat: put_heartbeat error: {} (will retry next tick)", sent.error().message));
    }
    return removed;
}

std::shared_ptr<PairingHeartbeatState> start_heartbeat(SharedCommands commands, SharedServer server, HeartbeatOptions options)
{
    auto state = std::make_shared<PairingHeartbeatState>();
    uint16_t port = server ? server->bound_port() : 0;
    state->m_endpoint = discover_endpoint(port, options);
    console(fmt::format("heartbeat endpoint: url={} kind={}",
                        state->m_endpoint.url ? "\"" + *state->m_endpoint.url + "\"" : std::string("None"),
                        state->m_endpoint.kind));
    auto done = std::make_shared<std::promise<void>>();
    state->m_done = done;
    auto control = state->m_control;
    try {
        state->m_thread = std::thread([control, commands, server, options, done, endpoint = state->m_endpoint] {
            set_current_thread_name("quorvane-pairing-heartbeat");
            console(fmt::format("heartbeat loop started (interval={}s)", options.interval.count() / 1000));
            for (;;) {
                {
                    std::lock_guard lock(control->mutex);
                    if (control->stop)
                        break;
                }
                heartbeat_tick(*commands, server ? server->bound_port() : 0, endpoint);
                std::unique_lock lock(control->mutex);
                if (control->wake.wait_for(lock, options.interval, [&control] { return control->stop; }))
                    break;
            }
            console("heartbeat loop exiting");
            done->set_value();
        });
    } catch (...) {
        console("failed to spawn heartbeat thread");
        state->m_stopped = true;
    }
    return state;
}

void stop_heartbeat(PairingHeartbeatState& state, std::chrono::milliseconds limit)
{
    if (state.m_stopped.exchange(true))
        return;
    {
        std::lock_guard lock(state.m_control->mutex);
        state.m_control->stop = true;
    }
    state.m_control->wake.notify_all();
    if (!state.m_thread.joinable())
        return;
    // A beat waiting on the cloud may take up to its request deadline.
    if (state.m_done->get_future().wait_for(limit) == std::future_status::ready)
        state.m_thread.join();
    else
        state.m_thread.detach();
}

PairingHeartbeatState::~PairingHeartbeatState()
{
    stop_heartbeat(*this);
}

} // namespace qv::pairing
