#pragma once
// The desktop side of the pairing key exchange: a fresh ephemeral X25519 key, HKDF-SHA256
// keyed by the session id, and the session secret sealed with AES-256-GCM for the phone.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"

namespace qv::pairing {

inline constexpr std::string_view HKDF_INFO = "quorvane-pair-v1";

struct IssuedHandshake {
    std::string ephemeral_pub_b64;    // 44 characters
    std::string encrypted_secret_b64; // nonce || ciphertext || tag, 80 characters
    std::vector<std::string> capabilities;
    std::array<uint8_t, 16> session_id {};
    uint64_t expires_at_unix = 0;
};

// Errors: "phone public key must be 32 bytes", "phone public key is a low-order point" (an
// all-zero shared secret), "AES-GCM encryption failed".
Result<IssuedHandshake> desktop_issue_handshake(const crypto::Bytes& phone_pubkey, const std::array<uint8_t, 16>& session_id,
                                                const crypto::Bytes& session_secret, std::vector<std::string> capabilities,
                                                uint64_t ttl_secs, uint64_t now_unix);

// The same with the ephemeral secret and the nonce given (known-answer tests, benchmark).
Result<IssuedHandshake> issue_handshake_with(const crypto::Bytes& ephemeral_secret, const crypto::Bytes& nonce,
                                             const crypto::Bytes& phone_pubkey, const std::array<uint8_t, 16>& session_id,
                                             const crypto::Bytes& session_secret, std::vector<std::string> capabilities,
                                             uint64_t ttl_secs, uint64_t now_unix);

// The AES key both sides derive from the X25519 shared secret.
Result<crypto::Bytes> derive_session_key(const crypto::Bytes& shared_secret, const std::array<uint8_t, 16>& session_id);

// What the phone does with the answer (used by tests and the benchmark as the peer).
Result<crypto::Bytes> phone_open_handshake(const crypto::Bytes& phone_secret, const std::string& ephemeral_pub_b64,
                                           const std::string& encrypted_secret_b64, const std::array<uint8_t, 16>& session_id);

} // namespace qv::pairing
