#include "core/utf8.h"

#include <gtest/gtest.h>

namespace {

// U+FFFD, written short so the table below stays readable.
const std::string R = "\xEF\xBF\xBD";

} // namespace

TEST(Utf8, LossyReplacesEachMaximalInvalidSubsequenceOnce)
{
    const std::pair<std::string, std::string> cases[] = {
        { "", "" },
        { "plain ascii", "plain ascii" },
        { "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80" },
        { "\xFF", R },
        { "\x80\x80", R + R },                        // lone continuation bytes, one each
        { "\xC0\xAF", R + R },                        // overlong lead is never valid
        { "\xE0\x80\xAF", R + R + R },                // overlong three-byte form
        { "\xED\xA0\x80", R + R + R },                // surrogate
        { "\xF4\x90\x80\x80", R + R + R + R },        // above U+10FFFF
        { "\xE2\x82", R },                            // truncated at the end
        { "\xE2\x82" "A", R + "A" },                  // truncated before ASCII
        { "\xF0\x9F\x98" "x\xF0\x9F\x98\x80", R + "x\xF0\x9F\x98\x80" },
        { "a\xC3", "a" + R },
        { std::string("nul\0ok", 6), std::string("nul\0ok", 6) },
        // Long ASCII runs around a fault, at and across eight-byte steps.
        { "12345678\xFF", "12345678" + R },
        { "1234567\xC3\xA9" "abcdefgh", "1234567\xC3\xA9" "abcdefgh" },
        { "abcdefghijklmno\xE2\x82" "abcdefgh", "abcdefghijklmno" + R + "abcdefgh" },
        { "abcdefghabcdefgh\xED\xA0\x80", "abcdefghabcdefgh" + R + R + R },
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(qv::utf8::lossy(in), out) << testing::PrintToString(in);
        EXPECT_EQ(qv::utf8::is_valid(in), in == out) << testing::PrintToString(in);
        EXPECT_TRUE(qv::utf8::is_valid(qv::utf8::lossy(in)));
    }
}
