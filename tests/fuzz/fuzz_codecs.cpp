// The byte codecs: base64 (strict and URL-safe lenient), hex, and percent-encoding. Whatever a
// strict decoder accepts is written back exactly as it came, every encoding decodes back to
// its bytes, and a refusal is one of the decoder's own texts.
#include <string>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/text.h"
#include "core/url.h"
#include "fuzz_check.h"

using qv::fuzz::check;
using qv::fuzz::check_error;

namespace {

// Two directions: accepted input must be the one canonical spelling of its bytes, and any bytes
// must survive encoding and decoding. For example "Zg==" is the letter f, while "Zh==" differs
// only in unused low bits and must be refused.
void base64_strict(std::string_view text)
{
    auto decoded = qv::base64::decode_to_string(text);
    if (decoded)
        check(qv::base64::encode(*decoded) == text, "strict base64 accepted a non-canonical text");
    else
        check_error(decoded.error().message,
            { "invalid length ", "invalid padding at offset ", "invalid symbol ", "invalid last symbol " },
            "base64 error text");
    auto encoded = qv::base64::encode(text);
    auto back = qv::base64::decode_to_string(encoded);
    check(back && *back == text, "base64 encoding does not decode back");
}

void base64_url(std::string_view text)
{
    auto decoded = qv::base64::decode_url_lenient(text);
    if (decoded) {
        std::string bytes(decoded->begin(), decoded->end());
        // The text before the first '=', or all of it when there is none.
        auto body = text.substr(0, text.find('='));
        // Each character carries 6 bits, so n characters hold at most n * 3 / 4 bytes. Three
        // characters may give two bytes (8 <= 9) but not three (12 > 9).
        check(bytes.size() * 4 <= body.size() * 3, "URL-safe decoding gave more bytes than its text holds");
        // Compares bytes and not text, because a lenient decoder may accept several spellings of
        // the same bytes.
        auto again = qv::base64::decode_url_lenient(qv::base64::encode_url(bytes));
        check(again && *again == *decoded, "URL-safe encoding does not decode back");
    } else {
        check_error(decoded.error().message, { "invalid symbol " }, "URL-safe base64 error text");
    }
    auto back = qv::base64::decode_url_lenient(qv::base64::encode_url(text));
    check(
        back && std::string(back->begin(), back->end()) == text, "URL-safe encoding of the input does not decode back");
}

void hex(std::string_view text)
{
    // The decoder takes both letter cases and the encoder writes lower case, so "4A" comes back as
    // "4a" and the input is lowered before comparing.
    auto decoded = qv::crypto::hex_decode(text);
    if (decoded)
        check(qv::crypto::hex_encode(*decoded) == qv::text::ascii_lower(text), "hex decoding does not encode back");
    else
        check_error(decoded.error().message, { "hex text has an odd length ", "invalid hex digit at offset " },
            "hex error text");
    // Runs whatever the first half found, so odd lengths and non-hex input still test the encoder
    // as plain bytes.
    auto back = qv::crypto::hex_decode(qv::crypto::hex_encode(qv::crypto::to_bytes(text)));
    check(back && qv::crypto::to_string(*back) == text, "hex encoding does not decode back");
}

void percent(std::string_view text)
{
    // Decoded here by hand: nothing in the programs reads percent-encoding back.
    std::string encoded = qv::url::percent_encode(text);
    std::string back;
    for (size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            // Both digits must lie inside the text: for "%2F" the size is 3 and i + 2 is 2. The
            // check comes before the reads because it stops the run when it fails.
            check(i + 2 < encoded.size(), "percent sign at the end");
            int hi = qv::crypto::hex_digit_value(encoded[i + 1]), lo = qv::crypto::hex_digit_value(encoded[i + 2]);
            // The value test alone would let lower-case digits pass, so characters from 'a' upward
            // are turned down separately.
            check(hi >= 0 && lo >= 0 && !(encoded[i + 1] >= 'a') && !(encoded[i + 2] >= 'a'),
                "escape not two upper-case digits");
            // "%2F" gives 2 * 16 + 15 = 47, a slash. The loop's own step then adds one to the two
            // skipped here, passing the whole escape.
            back.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            // The unreserved set of RFC 3986. Bytes outside ASCII fall in none of these ranges, so
            // they have to arrive escaped.
            bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
                || c == '.' || c == '_' || c == '~';
            check(unreserved, "reserved byte left unescaped");
            back.push_back(c);
        }
    }
    check(back == text, "percent-encoding does not decode back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // All four codecs see the same bytes and share no state, so their order does not matter.
    auto text = qv::fuzz::text_of(data, size);
    base64_strict(text);
    base64_url(text);
    hex(text);
    percent(text);
    return 0;
}
