// Commands whose bodies live in their arms: the voice commands (this platform has no system
// speech stack), and the workspace sync status and token refresh.

#include <utility>
#include <vector>

#include "application/services.h"
#include "core/env.h"
#include "core/utf8.h"
#include "dispatch/command.h"
#include "dispatch/records.h"

namespace qv::dispatch {
namespace {

// The voice_diagnostics arm sends this record just as its defaults leave it: flags false, build
// number 0, texts and lists empty. The optional fields stay without a value, which keeps "not
// determined" distinct from a false.
struct VoiceDiagnostics {
    std::string windows_build;
    uint32_t windows_build_number = 0;
    bool qv_voice_stack_installed = false;
    std::string qv_voice_stack_build;
    bool sapi_present = false;
    std::vector<std::pair<std::string, std::string>> speech_fod_status;
    std::optional<bool> kb5067036_installed;
    std::optional<bool> voice_clarity_enabled;
    std::string default_mic_name;
    std::vector<std::string> recommendations;
};
QV_RECORD(VoiceDiagnostics, windows_build, windows_build_number, qv_voice_stack_installed, qv_voice_stack_build,
          sapi_present, speech_fod_status, kb5067036_installed, voice_clarity_enabled, default_mic_name, recommendations)

struct WorkspaceStatusRecord {
    bool running = false;
    int64_t last_event_id = 0;
    int64_t tasks_processed = 0;
};
QV_RECORD(WorkspaceStatusRecord, running, last_event_id, tasks_processed)

constexpr std::string_view NATIVE_CAPTURE_TEXT =
    "Native Windows voice capture is only available on Windows. Install the Voice module from the Modules catalog for "
    "cross-platform whisper.cpp STT instead.";

// A `client` argument: the managed workspace sync client.
Result<workspace_sync::WorkspaceClient*> workspace_client(const Call& call)
{
    // Past this check the pointer is not null, so the arms below dereference it without testing
    // again.
    if (!call.client)
        return fail(call.args.wrap("client", "state WorkspaceClient is not managed").message);
    return call.client;
}

} // namespace

QV_COMMAND_ARM(voice_diagnostics, [](Call&) -> ArmResult { return to_reply(VoiceDiagnostics {}); });

QV_COMMAND_ARM(voice_open_sound_settings,
               [](Call&) -> ArmResult { return err_text("Sound settings are only available on Windows"); });

QV_COMMAND_ARM(voice_open_windows_update,
               [](Call&) -> ArmResult { return err_text("Windows Update is only available on Windows"); });

// The timeout is decoded only so that a malformed timeoutMs gets its argument error; the value is
// dropped, and a well-formed call gets the fixed text.
QV_COMMAND_ARM(qv_voice_native_capture, [](Call& call) -> ArmResult {
    (void)TRY_ARG(call.args.opt_u64("timeoutMs"));
    return err_text(std::string(NATIVE_CAPTURE_TEXT));
});

// Copies the three live values into a record of its own, so the keys of the reply are set here and
// not by the service's type.
QV_COMMAND_ARM(qv_workspace_status, [](Call& call) -> ArmResult {
    auto* client = TRY_ARG(workspace_client(call));
    auto live = application::installed_services().workspace_status(*client);
    return to_reply(WorkspaceStatusRecord { live.running, live.last_event_id, live.tasks_processed });
});

QV_COMMAND_ARM(qv_workspace_refresh_jwt, [](Call& call) -> ArmResult {
    auto* client = TRY_ARG(workspace_client(call));
    auto jwt = env::get("VORA_API_KEY");
    // An unset variable and one that is not valid UTF-8 both become an empty token. This also
    // guarantees that the dereference below has a value, and the client's token is set in either
    // case instead of keeping the previous one.
    if (!jwt || !utf8::is_valid(*jwt))
        jwt = std::string();
    application::installed_services().workspace_set_jwt(*client, *jwt);
    return OrderedJson(nullptr);
});

} // namespace qv::dispatch
