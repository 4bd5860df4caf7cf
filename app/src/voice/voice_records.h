#pragma once
// The voice commands' result records, with their JSON keys in order.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace qv::voice {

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

// What a capture recognised; only a platform with a system recogniser produces one.
struct VoiceCaptureResult {
    std::string text;
    double confidence = 0;
    std::string engine;
};

// A confidence that is not finite is written as null.
inline void to_json(OrderedJson& j, const VoiceCaptureResult& r)
{
    j = OrderedJson::object();
    j["text"] = r.text;
    j["confidence"] = std::isfinite(r.confidence) ? OrderedJson(r.confidence) : OrderedJson(nullptr);
    j["engine"] = r.engine;
}

} // namespace qv::voice
