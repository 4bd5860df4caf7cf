// The signature and public key texts the updater reads: an accepted text writes back to one
// that reads as the same signature or key, a refusal is the reader's own text, and no random
// signature passes the check against a fixed key.
#include <string>

#include "core/base64.h"
#include "fuzz_check.h"
#include "updater/minisign.h"

using qv::fuzz::check;
using qv::fuzz::check_error;
namespace minisign = qv::minisign;

namespace {

template<size_t N> std::string bytes_of(const std::array<uint8_t, N>& a)
{
    return std::string(a.begin(), a.end());
}

// Written with CRLF line ends, so a comment that ends in CR keeps it when read back.
std::string signature_text(const minisign::Signature& s)
{
    std::string raw = std::string(s.prehashed ? "ED" : "Ed") + bytes_of(s.key_id) + bytes_of(s.signature);
    return "untrusted comment: again\r\n" + qv::base64::encode(raw) + "\r\ntrusted comment: " + s.trusted_comment
        + "\r\n" + qv::base64::encode(bytes_of(s.global_signature)) + "\r\n";
}

bool same(const minisign::Signature& a, const minisign::Signature& b)
{
    return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature
        && a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

constexpr std::initializer_list<std::string_view> KEY_TEXTS = { "minisign public key is not valid: " };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = qv::fuzz::text_of(data, size);
    auto sig = minisign::parse_signature(text);
    if (sig) {
        check(sig->trusted_comment.find('\n') == std::string::npos, "trusted comment spans lines");
        auto again = minisign::parse_signature(signature_text(*sig));
        check(again && same(*again, *sig), "signature does not read back as itself");

        static const minisign::PublicKey key = [] {
            minisign::PublicKey k;
            k.key.fill(0x5a);
            return k;
        }();
        auto verified = minisign::verify_data(key, *sig, "the file");
        check(!verified, "a fuzzed signature verified");
        check_error(verified.error().message, { "signature verification failed: " }, "verification error text");
    } else {
        check_error(sig.error().message,
            { "minisign signature is not valid: ", "minisign global signature is not valid: " },
            "signature error text");
    }

    auto key = minisign::parse_public_key(text);
    if (key) {
        std::string raw = "Ed" + bytes_of(key->key_id) + bytes_of(key->key);
        auto again = minisign::parse_public_key("untrusted comment: again\n" + qv::base64::encode(raw) + "\n");
        check(
            again && again->key_id == key->key_id && again->key == key->key, "public key does not read back as itself");
    } else {
        check_error(key.error().message, KEY_TEXTS, "public key error text");
    }
    auto configured = minisign::parse_public_key_base64(text);
    if (!configured)
        check_error(configured.error().message, KEY_TEXTS, "configured key error text");

    auto [comment, version] = qv::fuzz::two_texts(text);
    if (minisign::comment_states_version(comment, version))
        check(!version.empty() && comment.find(version) != std::string_view::npos, "version stated that is not there");
    return 0;
}
