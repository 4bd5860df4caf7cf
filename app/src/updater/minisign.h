#pragma once
// Minisign signatures checked with OpenSSL: Ed25519 over the BLAKE2b-512 digest of the file
// (the prehashed form, "ED") or over the file itself (the legacy form, "Ed"), and the global
// signature over the signature and its trusted comment.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::minisign {

struct PublicKey {
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 32> key {};
};

struct Signature {
    bool prehashed = true;
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 64> signature {};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature {};
};

// A public key: the key file's text (comment line and key line) or the key line alone.
Result<PublicKey> parse_public_key(std::string_view text);
// The shell configuration's form: the key file's text in base64.
Result<PublicKey> parse_public_key_base64(std::string_view text);

// The signature file's text: untrusted comment, signature, trusted comment, global signature.
Result<Signature> parse_signature(std::string_view text);

// Checks the signature of `file` and of the trusted comment; returns the trusted comment.
Result<std::string> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);
// The same for bytes held in memory.
Result<std::string> verify_data(const PublicKey& key, const Signature& sig, std::string_view data);

// Whether the trusted comment states `version` as a whole word ("version:1.3.0",
// "file:quorvane-1.3.0.tar.gz"): 1.3.0 is not stated by 1.3.01 or 11.3.0.
bool comment_states_version(std::string_view comment, std::string_view version);

} // namespace qv::minisign
