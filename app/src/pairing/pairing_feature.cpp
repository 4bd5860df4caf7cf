// The pairing subsystem's face in the program: its commands, its start-up step (the identity,
// the local server and its heartbeat) and its stop.

#include <charconv>

#include <arpa/inet.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/env.h"
#include "core/background_task.h"
#include "core/file_lock.h"
#include "core/log.h"
#include "core/utf8.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "pairing/commands.h"
#include "pairing/heartbeat.h"
#include "pairing/identity.h"
#include "pairing/pairing.h"
#include "pairing/pairing_commands.h"
#include "pairing/pairing_server.h"
#include "shell/shell.h"

namespace qv::pairing {
namespace {

using dispatch::ArmResult;
using dispatch::Call;

// Turns a command result into the dispatcher's reply. Only the error's message goes out, so a
// caller can't see the error's kind code, and a command without a result answers JSON null.
template<typename T>
ArmResult reply(const Result<T>& r)
{
    if (!r)
        return dispatch::err_text(r.error().message);
    // The branch has to be chosen at compile time: for Result<void> there is no value that
    // to_reply could take.
    if constexpr (std::is_void_v<T>)
        return OrderedJson(nullptr);
    else
        return dispatch::to_reply(*r);
}

void console(const std::string& line) { log::console_line("[quorvane] " + line); }

} // namespace

std::optional<PairingBind> parse_socket_address(std::string_view text)
{
    std::string_view host;
    std::string_view port_text;
    bool ipv6 = false;
    if (text.starts_with('[')) {
        // For "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters from
        // index 1 and the port text starts at index 6. The size test comes before text[close + 1]
        // is read, so "[::1]" is refused without reading past the end.
        auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
        ipv6 = true;
    } else {
        // The last colon splits the text, so an unbracketed "::1:80" yields the host "::1", which
        // the AF_INET check below then refuses.
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
    }
    // With at most five digits the value can't pass 99999, so parsing never overflows; the range
    // test below handles 65536 to 99999.
    if (port_text.empty() || port_text.size() > 5)
        return std::nullopt;
    unsigned port = 0;
    // from_chars stops at the first character that isn't a digit, so the end has to be compared as
    // well: "80x" parses as 80 but ends one character early.
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
        return std::nullopt;
    // inet_pton needs a terminated string, which a view into the middle of the text is not.
    std::string host_text(host);
    unsigned char buffer[16];
    if (inet_pton(ipv6 ? AF_INET6 : AF_INET, host_text.c_str(), buffer) != 1)
        return std::nullopt;
    return PairingBind { .address = host_text, .port = static_cast<uint16_t>(port), .ipv6 = ipv6 };
}

PairingFeature::PairingFeature(Clock& clock) : m_commands(build_pairing_state(clock)) { }

// After an explicit stop both slots are empty, and this second call has nothing left to end.
PairingFeature::~PairingFeature() { (void)stop(BackgroundTask::DEFAULT_DEADLINE); }

// Best effort: without an app data directory nothing is done, and the outcome of the removal is
// ignored.
void PairingFeature::remove_stale_temporaries(const dispatch::Deps& deps)
{
    if (auto dir = deps.shell.app_data_dir())
        (void)fs::remove_stale_temporaries_of(identity_path(*dir));
}

void PairingFeature::register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    // Each handler captures its own copy of the shared pointer, so the command state lives as long
    // as the registry keeps the handlers.
    SharedCommands cmds = m_commands;
    registry.add(INITIATE_PAIR, [cmds](Call&, const InitiatePairArgs& a) -> ArmResult {
        return reply(initiate_pair(*cmds, a.phone_pubkey_b64, a.device_name));
    });
    registry.add(REVOKE_DEVICE, [cmds](Call&, const RevokeDeviceArgs& a) -> ArmResult {
        return reply(revoke_device(*cmds, a.device_id.text));
    });
    registry.add(PAIRED_DEVICES, [cmds](Call&) -> ArmResult {
        auto list = paired_devices(*cmds);
        if (!list)
            return dispatch::err_text(list.error().message);
        OrderedJson out = OrderedJson::array();
        for (const auto& d : *list)
            out.push_back(dispatch::to_reply(d));
        return out;
    });
    registry.add(REGISTER_DESKTOP, [cmds](Call&, const RegisterDesktopArgs& a) -> ArmResult {
        return reply(register_desktop(*cmds, a.desktop_pubkey_b64, a.fingerprint));
    });
    registry.add(GET_PAIRING_STATUS, [cmds](Call&) -> ArmResult {
        // The pairing panel asks every 5 s while it is shown; that keeps the window open.
        cmds->window.keep_open(PANEL_WINDOW_SPAN, true);
        // The 30 s span against a 5 s poll lets the window survive a few missed polls, yet it runs
        // out by itself soon after the panel stops asking.
        return dispatch::to_reply(get_pairing_status(*cmds));
    });
    registry.add(UNREGISTER_DESKTOP, [cmds](Call&) -> ArmResult {
        return reply(unregister_desktop(*cmds));
    });
    registry.add(REGISTER_DESKTOP_SELF, [cmds](Call& call, const RegisterDesktopSelfArgs& a) -> ArmResult {
        auto dir = call.app.app_data_dir();
        if (!dir)
            return dispatch::err_text("no app_data_dir: " + dir.error().message);
        return reply(register_desktop_self(*cmds, *dir, a.frontend_fingerprint));
    });
    registry.add(RESTORE_PAIRING_IDENTITY, [cmds](Call& call) -> ArmResult {
        auto dir = call.app.app_data_dir();
        if (!dir)
            return dispatch::err_text("no app_data_dir: " + dir.error().message);
        auto r = restore_identity(*cmds, *dir);
        if (!r)
            return dispatch::err_text(r.error().message);
        // The outer dereference opens the Result, the inner one the optional: null means that no
        // id was restored, which is not an error.
        return *r ? OrderedJson(**r) : OrderedJson(nullptr);
    });
    registry.add(SET_DROP_FOLDER, [cmds](Call&, const SetDropFolderArgs& a) -> ArmResult {
        auto r = set_drop_folder(*cmds, a.folder);
        if (!r)
            return dispatch::err_text(r.error().message);
        return OrderedJson(*r);
    });
}

// Failing to restore the identity or to bind the port is only logged and still returns success, so
// the rest of the program starts without phone pairing.
Result<void> PairingFeature::start(dispatch::StartContext& ctx)
{
    auto& cmds = m_commands;
    if (auto dir = ctx.shell.app_data_dir()) {
        // The identity is restored before the server starts, so the first request already finds
        // the instance id.
        auto restored = restore_identity(*cmds, *dir);
        if (!restored)
            console(fmt::format("could not restore pairing identity: {} — pairing will require re-register", restored.error().message));
    }
    // QV_PAIRING_BIND, else every interface with a port the system chooses.
    PairingBind bind { .address = "0.0.0.0", .port = 0, .ipv6 = false };
    // A value that is not valid UTF-8 or doesn't parse is passed over without a message and the
    // default bind stays.
    if (auto text = env::get("QV_PAIRING_BIND"); text && utf8::is_valid(*text))
        if (auto parsed = parse_socket_address(*text))
            bind = *parsed;
    auto server = start_server(0, cmds, BindAddress { bind.address, bind.port });
    if (!server) {
        console(fmt::format("pairing HTTP server FAILED to bind: {} — phone pairing disabled", server.error().message));
        return {};
    }
    console(fmt::format("pairing HTTP server listening on {} (PID {})", (*server)->bound_address(), ::getpid()));
    HeartbeatOptions options;
    const auto& host = bind.address;
    in6_addr v6 {};
    options.loopback_bind = host.starts_with("127.") || (inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6));
    auto beat = start_heartbeat(cmds, *server, options);
    // A start-up run again replaces what the first one started.
    auto old_beat = std::exchange(*m_heartbeat.lock(), std::move(beat));
    // Each slot's lock lasts only for its own exchange, so the stops below, which may take long,
    // run without it.
    auto old_server = std::exchange(*m_server.lock(), *server);
    if (old_beat)
        (void)stop_heartbeat(*old_beat, BackgroundTask::DEFAULT_DEADLINE);
    if (old_server)
        (void)stop_server(*old_server);
    return {};
}

// The heartbeat ends first because it was given the server to work with. The deadline applies to
// each of the two in turn, so a call can take up to twice as long.
bool PairingFeature::stop(std::chrono::milliseconds deadline)
{
    bool ended = true;
    {
        auto slot = m_heartbeat.lock();
        // Moving the pointer out empties the slot, which makes a repeated stop harmless.
        if (auto beat = std::move(*slot))
            ended = stop_heartbeat(*beat, deadline);
    }
    {
        auto slot = m_server.lock();
        // stop_server stands left of the && so that it runs even when the heartbeat failed to end
        // in time.
        if (auto server = std::move(*slot))
            ended = stop_server(*server, deadline) && ended;
    }
    return ended;
}

} // namespace qv::pairing
