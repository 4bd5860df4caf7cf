#include "voice/voice.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "voice/voice_records.h"

namespace qv::voice {
namespace {

using dispatch::ArmResult;
using dispatch::Call;
using dispatch::err_text;
using dispatch::to_reply;

constexpr std::string_view NATIVE_CAPTURE_TEXT =
    "Native Windows voice capture is only available on Windows. Install the Voice module from the Modules catalog for "
    "cross-platform whisper.cpp STT instead.";

} // namespace

void register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    registry.add("voice_diagnostics", [](Call&) -> ArmResult { return to_reply(VoiceDiagnostics {}); });
    registry.add("voice_open_sound_settings",
                 [](Call&) -> ArmResult { return err_text("Sound settings are only available on Windows"); });
    registry.add("voice_open_windows_update",
                 [](Call&) -> ArmResult { return err_text("Windows Update is only available on Windows"); });
    registry.add("qv_voice_native_capture", [](Call& call) -> ArmResult {
        (void)TRY(call.args.opt_u64("timeoutMs"));
        return err_text(std::string(NATIVE_CAPTURE_TEXT));
    });
}

} // namespace qv::voice
