#pragma once
// Crypto wrappers over OpenSSL 3 (Windows: the system's own primitives, and only those the
// Windows programs use). Lengths and tags are checked here, so callers cannot
// misuse the primitives.

#include <array>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::crypto {

using Bytes = std::vector<uint8_t>;

Result<Bytes> random_bytes(size_t n);
// A random version-4 UUID, lower-case and hyphenated; never fails (falls back to the clock).
std::string uuid_v4();
// A name-based version-5 UUID: SHA-1 over the namespace's 16 bytes and the name, version and
// variant set, lower-case hyphenated. Nothing when the namespace is not a hyphenated UUID.
std::optional<std::string> uuid_v5(std::string_view namespace_uuid, std::string_view name);
// 16 bytes in the hyphenated lower-case UUID form, as they are (no version or variant set).
std::string uuid_text(const std::array<uint8_t, 16>& bytes);

// Overwrites the whole buffer (its capacity, not only its size) with zeros and empties it.
void wipe(Bytes& b);

std::array<uint8_t, 32> sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
// Only where a format fixes it (name-based UUIDs); never for anything that must resist forgery.
std::array<uint8_t, 20> sha1(std::string_view data);

// SipHash-1-3 with both keys zero, as a little-endian 64-bit number; "crypto" error when the
// library has no SipHash.
Result<uint64_t> siphash13_zero_key(std::string_view bytes);

// A digest fed piece by piece (files read in steps).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view data);
    // Lower-case hexadecimal; the object is spent afterwards.
    std::string hex_final();

private:
    void* m_ctx;
};

inline constexpr size_t AES_KEY_LEN = 32;
inline constexpr size_t GCM_NONCE_LEN = 12;
inline constexpr size_t GCM_TAG_LEN = 16;

// Returns ciphertext || tag.
Result<Bytes> aes256gcm_seal(const Bytes& key, const Bytes& nonce, const Bytes& plaintext, const Bytes& aad = {});
// Takes ciphertext || tag; a wrong tag, key or nonce length fails.
Result<Bytes> aes256gcm_open(const Bytes& key, const Bytes& nonce, const Bytes& sealed, const Bytes& aad = {});

struct X25519KeyPair {
    Bytes private_key; // 32 bytes
    Bytes public_key;  // 32 bytes
};
Result<X25519KeyPair> x25519_generate();
Result<Bytes> x25519_public_from_private(const Bytes& private_key);
// Refuses an all-zero shared secret (low-order peer keys).
Result<Bytes> x25519_derive(const Bytes& private_key, const Bytes& peer_public);
struct X25519Agreement {
    Bytes public_key; // of private_key
    Bytes shared;
};
// x25519_derive and x25519_public_from_private from one load of the private key (each load
// computes the public key again).
Result<X25519Agreement> x25519_agree(const Bytes& private_key, const Bytes& peer_public);

Result<Bytes> hkdf_sha256(const Bytes& ikm, const Bytes& salt, const Bytes& info, size_t out_len);

// BLAKE2b with a 64-byte digest, of a text or of a whole file read in blocks.
Result<Bytes> blake2b512(std::string_view data);
Result<Bytes> blake2b512_file(const std::filesystem::path& file);
Result<bool> ed25519_verify(const Bytes& public_key, const Bytes& message, const Bytes& signature);

Bytes to_bytes(std::string_view s);
std::string to_string(const Bytes& b);
std::string hex_encode(const Bytes& b);
Result<Bytes> hex_decode(std::string_view hex);
// The value of one hexadecimal digit (either case), or -1.
int hex_digit_value(char c);

} // namespace qv::crypto
