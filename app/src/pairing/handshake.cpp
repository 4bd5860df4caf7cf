/*
 * Issues and opens the sealed session secret of a pairing. The desktop side draws an ephemeral key
 * and a nonce, agrees on a shared secret with the phone's public key, derives an AES key from it
 * and seals the session secret; the phone side repeats the agreement with its own secret and opens
 * the result. Both go through derive_session_key, so they must use the same session id. Shared
 * secrets and derived keys are wiped as soon as the next step has used them.
 */
#include "pairing/handshake.h"

#include "core/base64.h"

namespace qv::pairing {

// The session id and HKDF_INFO both enter the derivation, so one shared secret gives a different
// key in each session, and changing either on one side alone makes opening fail. 32 bytes is the
// AES-256 key size.
Result<crypto::Bytes> derive_session_key(const crypto::Bytes& shared_secret, const std::array<uint8_t, 16>& session_id)
{
    return crypto::hkdf_sha256(shared_secret, crypto::Bytes(session_id.begin(), session_id.end()), crypto::to_bytes(HKDF_INFO),
                               32);
}

Result<IssuedHandshake> issue_handshake_with(const crypto::Bytes& ephemeral_secret, const crypto::Bytes& nonce,
                                             const crypto::Bytes& phone_pubkey, const std::array<uint8_t, 16>& session_id,
                                             const crypto::Bytes& session_secret, std::vector<std::string> capabilities,
                                             uint64_t ttl_secs, uint64_t now_unix)
{
    if (phone_pubkey.size() != 32)
        return fail("phone public key must be 32 bytes");
    if (ephemeral_secret.size() != 32)
        return fail("AES-GCM encryption failed");
    // The wrapper refuses an all-zero result: a low-order phone key would fix the secret.
    auto agreed = crypto::x25519_agree(ephemeral_secret, phone_pubkey);
    if (!agreed)
        return fail("phone public key is a low-order point");
    auto key = derive_session_key(agreed->shared, session_id);
    // Wiped before the result of the derivation is checked, so the failure path leaves no copy in
    // this buffer either.
    crypto::wipe(agreed->shared);
    if (!key)
        return fail("AES-GCM encryption failed");
    auto sealed = crypto::aes256gcm_seal(*key, nonce, session_secret);
    crypto::wipe(*key);
    if (!sealed)
        return fail("AES-GCM encryption failed");
    // The nonce travels in clear ahead of the sealed bytes because the phone needs it to open
    // them. A 32-byte secret gives 12 + 32 + 16 = 60 bytes, which is 80 base64 characters.
    crypto::Bytes wire = nonce;
    wire.insert(wire.end(), sealed->begin(), sealed->end());
    IssuedHandshake out;
    out.ephemeral_pub_b64 = base64::encode(agreed->public_key);
    out.encrypted_secret_b64 = base64::encode(wire);
    out.capabilities = std::move(capabilities);
    out.session_id = session_id;
    // An absolute time in seconds: now_unix 1000 with ttl_secs 300 expires at 1300.
    out.expires_at_unix = now_unix + ttl_secs;
    return out;
}

Result<IssuedHandshake> desktop_issue_handshake(const crypto::Bytes& phone_pubkey, const std::array<uint8_t, 16>& session_id,
                                                const crypto::Bytes& session_secret, std::vector<std::string> capabilities,
                                                uint64_t ttl_secs, uint64_t now_unix)
{
    if (phone_pubkey.size() != 32)
        return fail("phone public key must be 32 bytes");
    auto eph = crypto::random_bytes(32);
    auto nonce = crypto::random_bytes(crypto::GCM_NONCE_LEN);
    if (!eph || !nonce)
        return fail("AES-GCM encryption failed");
    auto out = issue_handshake_with(*eph, *nonce, phone_pubkey, session_id, session_secret, std::move(capabilities), ttl_secs,
                                    now_unix);
    // This runs whether or not issuing succeeded. The nonce needs no wipe, since it is sent in the
    // answer anyway.
    crypto::wipe(*eph);
    return out;
}

Result<crypto::Bytes> phone_open_handshake(const crypto::Bytes& phone_secret, const std::string& ephemeral_pub_b64,
                                           const std::string& encrypted_secret_b64, const std::array<uint8_t, 16>& session_id)
{
    auto eph = TRY(base64::decode(ephemeral_pub_b64));
    auto wire = TRY(base64::decode(encrypted_secret_b64));
    // Accepts only a sealed 32-byte session secret. The exact length also keeps the nonce and
    // ciphertext split below within the buffer.
    if (wire.size() != crypto::GCM_NONCE_LEN + 32 + crypto::GCM_TAG_LEN)
        return fail("encrypted secret has the wrong length");
    auto shared = TRY(crypto::x25519_derive(phone_secret, eph));
    auto key = derive_session_key(shared, session_id);
    crypto::wipe(shared);
    if (!key)
        return std::unexpected(key.error());
    crypto::Bytes nonce(wire.begin(), wire.begin() + crypto::GCM_NONCE_LEN);
    crypto::Bytes sealed(wire.begin() + crypto::GCM_NONCE_LEN, wire.end());
    // GCM checks the tag, so a wrong key or an altered byte gives an error and no plaintext. The
    // result is held in plain so that the key can be wiped before returning.
    auto plain = crypto::aes256gcm_open(*key, nonce, sealed);
    crypto::wipe(*key);
    return plain;
}

} // namespace qv::pairing
