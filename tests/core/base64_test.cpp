/*
 * Checks the Base64 coder in both alphabets against fixed pairs of text and bytes. The strict
 * decoder is held to an exact error message for each bad input, so a change of wording or of the
 * order of its checks fails here. The lenient URL-safe decoder is instead checked for what it
 * tolerates: missing padding, leftover bits and text after the padding.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace {

std::string bytes_text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

} // namespace

TEST(Base64, EncodesAndDecodesTheRfcVectors)
{
    const std::pair<const char*, const char*> vectors[] = {
        { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" }, { "fooba", "Zm9vYmE=" }, { "foobar", "Zm9vYmFy" },
    };
    for (auto [plain, coded] : vectors) {
        EXPECT_EQ(qv::base64::encode(std::string_view(plain)), coded);
        auto back = qv::base64::decode_to_string(coded);
        ASSERT_TRUE(back) << coded << ": " << back.error().message;
        EXPECT_EQ(*back, plain);
    }
    std::vector<uint8_t> all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<uint8_t>(i));
    auto text = qv::base64::encode(all);
    // 256 bytes make 85 full groups of three and one leftover byte, so 86 groups of four symbols:
    // 344.
    EXPECT_EQ(text.size(), 344u);
    EXPECT_EQ(*qv::base64::decode(text), all);
    // The bits 11111011 11111111 split into 62, 63 and 60, which reaches both symbols that differ
    // between the alphabets.
    EXPECT_EQ(qv::base64::encode(std::vector<uint8_t> { 0xfb, 0xff }), "+/8=");
}

TEST(Base64, StrictDecodingRefusesEverythingNonCanonical)
{
    // The length is judged before the symbols: the line break in a five-byte text is reported as a
    // length error. In `Zh==` the `h` is 33, binary 100001, and its low four bits belong to no
    // byte.
    const std::pair<const char*, const char*> bad[] = {
        { "Zg", "invalid length 2: not a multiple of 4" },
        { "Zg=", "invalid length 3: not a multiple of 4" },
        { "Zm9", "invalid length 3: not a multiple of 4" },
        { "Zh==", "invalid last symbol `h` at offset 1: trailing bits are not zero" },
        { "Zm9=", "invalid last symbol `9` at offset 2: trailing bits are not zero" },
        { "Z===", "invalid padding at offset 1" },
        { "====", "invalid padding at offset 0" },
        { "Zg==Zg==", "invalid padding at offset 2" },
        { "Zm=v", "invalid padding at offset 2" },
        { "Zm9v\n", "invalid length 5: not a multiple of 4" },
        { "Zm 9", "invalid symbol byte 0x20 at offset 2" },
        { "-_8=", "invalid symbol `-` at offset 0" },
        { "Zm9v\xff\xff\xff\xff", "invalid symbol byte 0xff at offset 4" },
    };
    for (auto [text, message] : bad) {
        auto r = qv::base64::decode(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
}

TEST(Base64, UrlSafeFormAndLenientClaimsDecoding)
{
    EXPECT_EQ(qv::base64::encode_url("\xfb\xff"), "-_8");
    EXPECT_EQ(qv::base64::encode_url("foobar"), "Zm9vYmFy");

    const std::pair<const char*, const char*> good[] = {
        { "-_8", "\xfb\xff" },
        { "-_8=", "\xfb\xff" },
        { "Zm9v=ignored+/", "foo" },
        { "Zm9vY", "foo" }, // six leftover bits are dropped
        { "Zh", "f" },      // non-zero leftover bits are dropped too
        { "", "" },
    };
    // Decoding ends at the first `=`, so the `+/` behind it does no harm, while the same symbols
    // before any padding are refused below.
    for (auto [text, plain] : good) {
        auto r = qv::base64::decode_url_lenient(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(bytes_text(*r), plain) << text;
    }
    for (const char* text : { "Zm+v", "Zm/v", "Zm v" })
        EXPECT_FALSE(qv::base64::decode_url_lenient(text)) << text;
}
