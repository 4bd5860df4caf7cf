/*
 * Connects device pairing to the dispatcher and to the program's shared AppState. Each command
 * handler reads its arguments, fetches the shared PairingCommands from the call's state, runs the
 * matching pairing function and turns the outcome into JSON or an error text.
 * start_pairing_services restores the saved identity, then starts the HTTP server and its
 * heartbeat and stores both in the state; stop_pairing_services takes them out again and ends them
 * in reverse order.
 */
#include <arpa/inet.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/log.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "pairing/heartbeat.h"
#include "pairing/pairing.h"
#include "pairing/pairing_commands.h"
#include "pairing/pairing_server.h"
#include "shell/shell.h"
#include "app_state/app_state.h"

namespace qv::pairing {
namespace {

using dispatch::ArmResult;
using dispatch::Call;

// The error's code is dropped and just its message is answered; success without a value becomes
// null.
template<typename T>
ArmResult reply(const Result<T>& r)
{
    if (!r)
        return dispatch::err_text(r.error().message);
    // Must stay a compile-time choice, since dereferencing a Result<void> gives nothing to
    // convert.
    if constexpr (std::is_void_v<T>)
        return OrderedJson(nullptr);
    else
        return dispatch::to_reply(*r);
}

// The managed pairing state; its absence is answered before the command runs.
Result<SharedCommands> managed_commands(const Call& call)
{
    // The copied pointer keeps the pairing state alive for the whole command, even if the
    // program's state lets go of it meanwhile.
    auto cmds = call.state.pairing;
    if (!cmds)
        return fail("state not managed for field `cmds` on command `" + call.command + "`");
    return cmds;
}

void console(const std::string& line) { log::console_line("[quorvane] " + line); }

} // namespace

void register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    registry.add("qv_initiate_pair", [](Call& call) -> ArmResult {
        // TRY leaves the handler at the first failure, so the order of these lines decides which
        // error is answered: a bad phonePubkeyB64 is reported before a bad deviceName, and both
        // before missing pairing state.
        auto key = TRY(call.args.text("phonePubkeyB64"));
        auto name = TRY(call.args.text("deviceName"));
        auto cmds = TRY(managed_commands(call));
        return reply(initiate_pair(*cmds, key, name));
    });
    registry.add("qv_revoke_device", [](Call& call) -> ArmResult {
        // Read as a UUID instead of plain text, so a malformed id is refused before any pairing
        // code runs.
        auto id = TRY(call.args.uuid("deviceId"));
        auto cmds = TRY(managed_commands(call));
        return reply(revoke_device(*cmds, id));
    });
    registry.add("qv_paired_devices", [](Call& call) -> ArmResult {
        auto cmds = TRY(managed_commands(call));
        auto list = paired_devices(*cmds);
        if (!list)
            return dispatch::err_text(list.error().message);
        // The list is converted element by element; an empty list answers [] and not null.
        OrderedJson out = OrderedJson::array();
        for (const auto& d : *list)
            out.push_back(dispatch::to_reply(d));
        return out;
    });
    registry.add("qv_register_desktop", [](Call& call) -> ArmResult {
        auto key = TRY(call.args.text("desktopPubkeyB64"));
        auto fp = TRY(call.args.text("fingerprint"));
        auto cmds = TRY(managed_commands(call));
        return reply(register_desktop(*cmds, key, fp));
    });
    registry.add("qv_get_pairing_status", [](Call& call) -> ArmResult {
        auto cmds = TRY(managed_commands(call));
        // The pairing panel asks every 5 s while it is shown; that keeps the window open.
        cmds->window.keep_open(PANEL_WINDOW_SPAN, true);
        // Asking for the status therefore has a side effect: whatever calls this command also lets
        // a phone pair for the next 30 s.
        return dispatch::to_reply(get_pairing_status(*cmds));
    });
    registry.add("qv_unregister_desktop", [](Call& call) -> ArmResult {
        auto cmds = TRY(managed_commands(call));
        return reply(unregister_desktop(*cmds));
    });
    registry.add("qv_register_desktop_self", [](Call& call) -> ArmResult {
        auto fp = TRY(call.args.text("frontendFingerprint"));
        auto cmds = TRY(managed_commands(call));
        // The directory is looked up only after the arguments and the state have been accepted, so
        // its error comes last.
        auto dir = call.app.app_data_dir();
        if (!dir)
            return dispatch::err_text("no app_data_dir: " + dir.error().message);
        return reply(register_desktop_self(*cmds, *dir, fp));
    });
    registry.add("qv_restore_pairing_identity", [](Call& call) -> ArmResult {
        auto cmds = TRY(managed_commands(call));
        auto dir = call.app.app_data_dir();
        if (!dir)
            return dispatch::err_text("no app_data_dir: " + dir.error().message);
        auto r = restore_identity(*cmds, *dir);
        if (!r)
            return dispatch::err_text(r.error().message);
        // Null tells the caller that there was no identity to restore; a failed restore has
        // already left as an error text.
        return *r ? OrderedJson(**r) : OrderedJson(nullptr);
    });
    registry.add("qv_set_drop_folder", [](Call& call) -> ArmResult {
        auto folder = TRY(call.args.text("folder"));
        auto cmds = TRY(managed_commands(call));
        auto r = set_drop_folder(*cmds, folder);
        if (!r)
            return dispatch::err_text(r.error().message);
        // Answers the folder as set_drop_folder returned it, which can differ from the text that
        // was sent in.
        return OrderedJson(*r);
    });
}

// Does nothing without pairing state, and without a data directory skips just the restore.
// Failures are logged and not returned, so the caller can't tell from this call whether pairing is
// available.
void start_pairing_services(AppState& state, const std::optional<std::filesystem::path>& data_dir, const std::string& host,
                            uint16_t port)
{
    auto cmds = state.pairing;
    if (!cmds)
        return;
    if (data_dir) {
        // Has to come before the server starts, or early requests would find no instance id.
        auto restored = restore_identity(*cmds, *data_dir);
        if (!restored)
            console(fmt::format("could not restore pairing identity: {} — pairing will require re-register", restored.error().message));
    }
    auto server = start_server(0, cmds, BindAddress { host, port });
    if (!server) {
        console(fmt::format("pairing HTTP server FAILED to bind: {} — phone pairing disabled", server.error().message));
        return;
    }
    console(fmt::format("pairing HTTP server listening on {} (PID {})", (*server)->bound_address(), ::getpid()));
    // Stored before the heartbeat is started, so that stop_pairing_services can already find the
    // running server.
    state.pairing_server.set(*server);
    HeartbeatOptions options;
    in6_addr v6 {};
    // The IPv6 test parses the address, so long spellings of ::1 count too; for IPv4 the "127."
    // prefix is enough.
    options.loopback_bind = host.starts_with("127.") || (inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6));
    state.pairing_heartbeat.set(start_heartbeat(cmds, *server, options));
}

// Ends the heartbeat before the server it was started with. A second call finds both slots empty
// and does nothing.
void stop_pairing_services(AppState& state)
{
    std::shared_ptr<PairingHeartbeatState> beat;
    {
        // The pointer is taken out under the lock but stopped after the block, so nobody who needs
        // the slot waits for the heartbeat to end.
        auto slot = state.pairing_heartbeat.lock();
        beat = std::move(*slot);
    }
    if (beat)
        stop_heartbeat(*beat);
    std::shared_ptr<PairingServerState> server;
    {
        auto slot = state.pairing_server.lock();
        server = std::move(*slot);
    }
    if (server)
        stop_server(*server);
}

} // namespace qv::pairing
