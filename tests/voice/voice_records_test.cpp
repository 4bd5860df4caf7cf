#include "voice/voice_records.h"

#include <limits>

#include <gtest/gtest.h>

namespace qv::voice {
namespace {

TEST(VoiceRecords, LinuxDiagnosticsAndCaptureResult)
{
    OrderedJson d;
    to_json(d, VoiceDiagnostics {});
    EXPECT_EQ(dump_compact(d), R"({"windows_build":"","windows_build_number":0,"qv_voice_stack_installed":false,)"
                               R"("qv_voice_stack_build":"","sapi_present":false,"speech_fod_status":[],)"
                               R"("kb5067036_installed":null,"voice_clarity_enabled":null,"default_mic_name":"",)"
                               R"("recommendations":[]})");
    VoiceDiagnostics packs;
    packs.speech_fod_status = { { "en-US", "Installed" } };
    OrderedJson p;
    to_json(p, packs);
    EXPECT_EQ(dump_compact(p["speech_fod_status"]), R"([["en-US","Installed"]])");

    OrderedJson c;
    to_json(c, VoiceCaptureResult { "hello", 0.5, "sapi" });
    EXPECT_EQ(dump_compact(c), R"({"text":"hello","confidence":0.5,"engine":"sapi"})");
    to_json(c, VoiceCaptureResult { "x", std::numeric_limits<double>::quiet_NaN(), "e" });
    EXPECT_EQ(dump_compact(c), R"({"text":"x","confidence":null,"engine":"e"})");
}

} // namespace
} // namespace qv::voice
