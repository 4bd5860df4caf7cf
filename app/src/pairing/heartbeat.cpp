/*
 * Finds out once how a phone can reach this desktop, then reports that to the cloud at a fixed
 * interval from a background thread. start_heartbeat runs the address lookup, which falls back to
 * "relay", and gives the thread its own copy of the endpoint. Each beat first drops expired
 * pairing sessions and then sends the record, correcting the URL's port if the server's has
 * changed. A failed send is only logged, and the next beat tries again.
 */
#include "pairing/heartbeat.h"

#include <charconv>

#include <arpa/inet.h>

#include <fmt/format.h>

#include "core/log.h"
#include "core/process.h"
#include "core/text.h"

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

// Any failure (no program, timeout, bad exit status, unusable output) returns the default
// endpoint, which has no URL and kind "relay". The call blocks for the lookup, which
// options.lookup_limit bounds.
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
    // Comes before the instance id check, so sessions expire even on a desktop that has no id to
    // report under.
    size_t removed = commands.state->cleanup_expired(now_unix(commands.clock));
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
    // The endpoint is looked up on the caller's thread, so starting can take as long as the
    // lookup. The result is not refreshed later; a new tailnet address is noticed only by another
    // start_heartbeat.
    auto state = std::make_shared<PairingHeartbeatState>();
    uint16_t port = server ? server->bound_port() : 0;
    state->m_endpoint = discover_endpoint(port, options);
    console(fmt::format("heartbeat endpoint: url={} kind={}",
                        state->m_endpoint.url ? "\"" + *state->m_endpoint.url + "\"" : std::string("None"),
                        state->m_endpoint.kind));
    // The shared pointers are captured by value to keep the commands and the server alive for the
    // thread. The endpoint is copied too, so the thread never touches state.
    auto task = BackgroundTask::start("quorvane-pairing-heartbeat", [commands, server, options, endpoint = state->m_endpoint](const StopToken& stop) {
        console(fmt::format("heartbeat loop started (interval={}s)", options.interval.count() / 1000));
        while (!stop.stop_requested()) {
            // The first beat goes out at once; the wait follows it and ends early when a stop is
            // requested.
            heartbeat_tick(*commands, server ? server->bound_port() : 0, endpoint);
            if (stop.wait_for(options.interval))
                break;
        }
        console("heartbeat loop exiting");
    });
    // Without a thread the caller still gets a valid state with its endpoint, but no beats are
    // sent.
    if (task)
        state->m_task = std::move(*task);
    else
        console("failed to spawn heartbeat thread");
    return state;
}

bool stop_heartbeat(PairingHeartbeatState& state, std::chrono::milliseconds limit)
{
    return state.m_task.stop(limit);
}

} // namespace qv::pairing
