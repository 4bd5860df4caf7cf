#include "voice/voice.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/command.h"
#include "dispatch/deps.h"

namespace qv::voice {
namespace {

using dispatch::ArmResult;
using dispatch::Call;
using dispatch::err_text;
using dispatch::to_reply;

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
        (void)TRY_ARG(call.args.opt_u64("timeoutMs"));
        return err_text(std::string(NATIVE_CAPTURE_TEXT));
    });
}

} // namespace qv::voice
