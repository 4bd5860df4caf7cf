/*
 * Binds a handler to each voice command on a platform that cannot capture speech itself. The
 * diagnostics command succeeds with an empty record, while the other three always answer with an
 * error text. The handlers capture nothing and share no state.
 */
#include "voice/voice.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "voice/commands.h"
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
    // The default-constructed record is the whole answer: build number 0, flags false, strings and
    // lists empty, and both optionals without a value.
    registry.add(VOICE_DIAGNOSTICS, [](Call&) -> ArmResult { return to_reply(VoiceDiagnostics {}); });
    registry.add(VOICE_OPEN_SOUND_SETTINGS,
                 [](Call&) -> ArmResult { return err_text("Sound settings are only available on Windows"); });
    registry.add(VOICE_OPEN_WINDOWS_UPDATE,
                 [](Call&) -> ArmResult { return err_text("Windows Update is only available on Windows"); });
    // The time-out is read (a bad one is answered as such) but nothing here captures.
    registry.add(VOICE_NATIVE_CAPTURE, [](Call&, const NativeCaptureArgs&) -> ArmResult {
        return err_text(std::string(NATIVE_CAPTURE_TEXT));
    });
}

} // namespace qv::voice
