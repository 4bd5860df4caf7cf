#include "updater/minisign.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/text.h"

namespace qv::minisign {

namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment:";
constexpr std::string_view TRUSTED = "trusted comment: ";

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    while (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

Result<std::vector<uint8_t>> decode_line(std::string_view line, size_t want, std::string_view what)
{
    auto bytes = base64::decode(text::trim_white_space(line));
    if (!bytes || bytes->size() != want)
        return failf("minisign {} is not valid: expected {} bytes of base64", what, want);
    return *bytes;
}

template<size_t N>
void copy_into(std::array<uint8_t, N>& out, const std::vector<uint8_t>& in, size_t at)
{
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
}

Result<std::string> verify_message(const PublicKey& key, const Signature& sig, const crypto::Bytes& message)
{
    if (sig.key_id != key.key_id)
        return fail("signature verification failed: the signature was made with another key");
    crypto::Bytes pub(key.key.begin(), key.key.end());
    crypto::Bytes s(sig.signature.begin(), sig.signature.end());
    if (!TRY(crypto::ed25519_verify(pub, message, s)))
        return fail("signature verification failed: the file does not match its minisign signature");
    crypto::Bytes global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    crypto::Bytes g(sig.global_signature.begin(), sig.global_signature.end());
    if (!TRY(crypto::ed25519_verify(pub, global, g)))
        return fail("signature verification failed: the trusted comment does not match its signature");
    return sig.trusted_comment;
}

bool word_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '-';
}

} // namespace

Result<PublicKey> parse_public_key(std::string_view text)
{
    auto lines = lines_of(text);
    if (!lines.empty() && lines.front().starts_with(UNTRUSTED))
        lines.erase(lines.begin());
    if (lines.size() != 1)
        return fail("minisign public key is not valid: expected one key line");
    auto raw = TRY(decode_line(lines.front(), 42, "public key"));
    if (raw[0] != 'E' || raw[1] != 'd')
        return fail("minisign public key is not valid: unknown algorithm");
    PublicKey key;
    copy_into(key.key_id, raw, 2);
    copy_into(key.key, raw, 10);
    return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view text)
{
    auto file = base64::decode_to_string(text::trim_white_space(text));
    if (!file)
        return fail("minisign public key is not valid: the configured key is not base64");
    return parse_public_key(*file);
}

Result<Signature> parse_signature(std::string_view text)
{
    auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED) || !lines[2].starts_with(TRUSTED))
        return fail("minisign signature is not valid: expected four lines with an untrusted and a trusted comment");
    auto raw = TRY(decode_line(lines[1], 74, "signature"));
    Signature sig;
    if (raw[0] == 'E' && raw[1] == 'D')
        sig.prehashed = true;
    else if (raw[0] == 'E' && raw[1] == 'd')
        sig.prehashed = false;
    else
        return fail("minisign signature is not valid: unknown algorithm");
    copy_into(sig.key_id, raw, 2);
    copy_into(sig.signature, raw, 10);
    sig.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
    auto global = TRY(decode_line(lines[3], 64, "global signature"));
    copy_into(sig.global_signature, global, 0);
    return sig;
}

Result<std::string> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file)
{
    if (sig.prehashed)
        return verify_message(key, sig, TRY(crypto::blake2b512_file(file)));
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return failf("cannot read {}", file.string());
    crypto::Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return verify_message(key, sig, data);
}

Result<std::string> verify_data(const PublicKey& key, const Signature& sig, std::string_view data)
{
    if (sig.prehashed)
        return verify_message(key, sig, TRY(crypto::blake2b512(data)));
    return verify_message(key, sig, crypto::to_bytes(data));
}

bool comment_states_version(std::string_view comment, std::string_view version)
{
    if (version.empty())
        return false;
    for (size_t at = comment.find(version); at != std::string_view::npos; at = comment.find(version, at + 1)) {
        bool before = at == 0 || !word_char(comment[at - 1]) || comment[at - 1] == '-';
        size_t end = at + version.size();
        // A following "." or "-" only ends the word when a file suffix or nothing follows.
        bool after = end == comment.size() || !word_char(comment[end])
            || (comment[end] == '.' && end + 1 < comment.size() && !(comment[end + 1] >= '0' && comment[end + 1] <= '9'));
        if (before && after)
            return true;
    }
    return false;
}

} // namespace qv::minisign
