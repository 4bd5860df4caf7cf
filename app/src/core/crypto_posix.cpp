/*
 * Wraps OpenSSL's EVP interface for hashing, authenticated encryption, key agreement, key
 * derivation, signature checks and random bytes. Functions that return a Result check their input
 * sizes where a size matters, do the work on objects made for that call, and turn a library
 * failure into an error, often worded by openssl_reason. Most of those objects sit in unique_ptr
 * aliases, so an early return frees them. The state shared between calls is the table behind
 * algorithms(), built at first use and then only read; AES-GCM, SHA-256 and HKDF draw on it.
 * Multi-step operations follow the library's order: init, feed data, finish.
 */
#include "core/crypto.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace qv::crypto {
namespace {

// These deleters let unique_ptr own the library's objects: each exit path releases them, and a
// null pointer is never passed to the deleter.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
// Used in hkdf_sha256 for the per-call context only; the shared template in Algorithms is not
// owned this way.
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Private key, public key and shared secret all have this length in X25519, so one constant serves
// for all three.
constexpr size_t X25519_LEN = 32;
constexpr size_t ED25519_KEY_LEN = 32;
constexpr size_t ED25519_SIG_LEN = 64;
// HKDF numbers its output blocks with one byte, starting at 1, so 255 blocks of 32 bytes, 8160 in
// all, is the limit.
constexpr size_t HKDF_SHA256_MAX = 255 * 32;

// The library's reason for the last failure, for messages; clears its error queue.
std::string openssl_reason(std::string_view what)
{
    // Takes the oldest queued error, usually the nearest to the root cause, so it has to run
    // before the queue is cleared.
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    // The queue can be empty, for example when the library call succeeded but a caller's own
    // length check did not; the text is then just "read public key failed".
    if (e == 0)
        return fmt::format("{} failed", what);
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return fmt::format("{} failed: {}", what, buf);
}

// Algorithms fetched once and kept for the process: naming them on every call makes the library
// look them up (with its locks) each time. Never freed, so that nothing outlives the library's
// own clean-up at exit.
struct Algorithms {
    // Member initialisers run in this order before the constructor body, so hkdf is already set
    // when the body tests it. A failed fetch leaves a null pointer, which the users of the table
    // test for.
    EVP_CIPHER* aes_256_gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_KDF* hkdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
    // HKDF with its digest set, copied per derivation (setting the digest by name fetches it).
    EVP_KDF_CTX* hkdf_sha256 = nullptr;

    Algorithms()
    {
        if (!hkdf)
            return;
        hkdf_sha256 = EVP_KDF_CTX_new(hkdf);
        char digest[] = "SHA256";
        // Length 0 tells the library to measure the string itself.
        OSSL_PARAM params[] = { OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end() };
        // A context without its digest must not be kept: hkdf_sha256 takes a non-null template as
        // proof that the digest is set and then leaves that parameter out.
        if (hkdf_sha256 && EVP_KDF_CTX_set_params(hkdf_sha256, params) != 1) {
            EVP_KDF_CTX_free(hkdf_sha256);
            hkdf_sha256 = nullptr;
        }
        // Errors from a failed fetch would otherwise stay queued and be reported as the reason for
        // some later, unrelated failure.
        ERR_clear_error();
    }
};

const Algorithms& algorithms()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // they all get the same table.
    static const Algorithms* a = new Algorithms();
    return *a;
}

// If the fetch failed, the library's built-in handle is used instead; it names the same cipher, at
// the price of a lookup on use.
const EVP_CIPHER* aes_256_gcm() { return algorithms().aes_256_gcm ? algorithms().aes_256_gcm : EVP_aes_256_gcm(); }
const EVP_MD* sha256_md() { return algorithms().sha256 ? algorithms().sha256 : EVP_sha256(); }

// Sizes that come from callers must pass fits_int first, since the cast alone would change a value
// too large for int.
int to_int(size_t n) { return static_cast<int>(n); }
// The cipher interface counts in int.
bool fits_int(size_t n) { return n <= static_cast<size_t>(std::numeric_limits<int>::max()) - 64; }

// The key object is owned by the returned Pkey. The type must be one with a raw key format, such
// as X25519 or Ed25519.
Result<Pkey> raw_private(int type, const Bytes& key)
{
    Pkey p(EVP_PKEY_new_raw_private_key(type, nullptr, key.data(), key.size()));
    if (!p)
        return fail(openssl_reason("load private key"), "crypto");
    return p;
}

Result<Pkey> raw_public(int type, const Bytes& key)
{
    Pkey p(EVP_PKEY_new_raw_public_key(type, nullptr, key.data(), key.size()));
    if (!p)
        return fail(openssl_reason("load public key"), "crypto");
    return p;
}

// Also works for a key loaded by raw_private, because the library computes the public half when it
// loads an X25519 private key. On input len is the buffer size, on output the bytes written.
Result<Bytes> raw_public_of(EVP_PKEY* p)
{
    Bytes out(X25519_LEN);
    size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(p, out.data(), &len) != 1 || len != X25519_LEN)
        return fail(openssl_reason("read public key"), "crypto");
    return out;
}

} // namespace

// Clears the whole capacity, not just the size: a vector shrunk from 64 to 32 bytes still holds
// the old upper half. OPENSSL_cleanse is used because a plain memset before the clear could be
// optimised away.
void wipe(Bytes& b)
{
    if (b.capacity() > 0)
        OPENSSL_cleanse(b.data(), b.capacity());
    b.clear();
}

// Zero bytes is a valid request and gives an empty result without touching the generator.
// RAND_bytes can report failure as 0 or -1, hence the comparison with 1.
Result<Bytes> random_bytes(size_t n)
{
    if (!fits_int(n))
        return failf("random bytes: {} is too many at once", n);
    Bytes out(n);
    if (n > 0 && RAND_bytes(out.data(), to_int(n)) != 1)
        return fail(openssl_reason("random bytes"), "crypto");
    return out;
}

std::array<uint8_t, 32> sha256(std::string_view data)
{
    std::array<uint8_t, 32> out {};
    unsigned int len = 0;
    // One-shot digest of a built-in algorithm: it cannot fail short of memory exhaustion.
    EVP_Digest(data.data(), data.size(), out.data(), &len, sha256_md(), nullptr);
    return out;
}

std::array<uint8_t, 20> sha1(std::string_view data)
{
    std::array<uint8_t, 20> out {};
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr);
    return out;
}

// The MAC handles here are raw pointers, so failures are gathered in ok and both handles are freed
// before the single error return.
Result<uint64_t> siphash13_zero_key(std::string_view bytes)
{
    std::array<unsigned char, 16> key {};
    std::array<unsigned char, 8> out {};
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    // The output size is asked for explicitly because the library's SipHash gives 16 bytes by
    // default; the round counts likewise replace its default of 2 and 4.
    size_t size = out.size();
    unsigned c_rounds = 1;
    unsigned d_rounds = 3;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    size_t written = 0;
    // The chain stops at the first failure, so a null ctx is never used.
    bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1
        && EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1
        && EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1 && written == out.size();
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (!ok)
        return fail("SipHash-1-3 is not available from the crypto library", "crypto");
    // Assembles the output as little-endian whatever the host's byte order: bytes 01 02 followed
    // by zeros give 0x0201.
    uint64_t v = 0;
    for (size_t i = 0; i < out.size(); ++i)
        v |= uint64_t(out[i]) << (8 * i);
    return v;
}

// Incremental counterpart of sha256(): construct, call update as often as needed, then hex_final
// once.
Sha256::Sha256()
    : m_ctx(EVP_MD_CTX_new())
{
    if (m_ctx)
        EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_ctx), sha256_md(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx)); }

// Piece boundaries do not affect the digest: "ab" then "c" hashes the same as "abc".
void Sha256::update(std::string_view data)
{
    if (m_ctx)
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), data.data(), data.size());
}

// Finishing ends the computation; the context accepts no further update afterwards, and nothing
// here starts it again.
std::string Sha256::hex_final()
{
    Bytes out(32, 0);
    unsigned int len = 0;
    if (m_ctx)
        EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), out.data(), &len);
    return hex_encode(out);
}

// The result is the ciphertext followed directly by the tag, the layout aes256gcm_open expects.
// The nonce is not included, so the caller has to keep it, and must never use it twice with the
// same key.
Result<Bytes> aes256gcm_seal(const Bytes& key, const Bytes& nonce, const Bytes& plaintext, const Bytes& aad)
{
    if (key.size() != AES_KEY_LEN)
        return failf("AES-256-GCM key must be {} bytes, got {}", AES_KEY_LEN, key.size());
    if (nonce.size() != GCM_NONCE_LEN)
        return failf("AES-256-GCM nonce must be {} bytes, got {}", GCM_NONCE_LEN, nonce.size());
    if (!fits_int(plaintext.size()) || !fits_int(aad.size()))
        return fail("AES-256-GCM input too large", "crypto");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // No nonce length is set on the context, so GCM's default of 12 bytes applies and
    // GCM_NONCE_LEN has to agree with it.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
        return fail(openssl_reason("AES-256-GCM init"), "crypto");
    int len = 0;
    // A null output pointer marks the input as additional data: authenticated but not encrypted.
    // It must be fed before any plaintext.
    if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), to_int(aad.size())) != 1)
        return fail(openssl_reason("AES-256-GCM aad"), "crypto");
    Bytes out(plaintext.size() + GCM_TAG_LEN);
    int written = 0;
    // An empty plaintext is allowed; the encryption step is skipped and the result is the tag
    // alone.
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), to_int(plaintext.size())) != 1)
            return fail(openssl_reason("AES-256-GCM encrypt"), "crypto");
        written = len;
    }
    // GCM does not pad, so this adds no bytes, but it completes the tag and must therefore come
    // before the tag is read.
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1)
        return fail(openssl_reason("AES-256-GCM final"), "crypto");
    written += len;
    // The size check guarantees that the tag fits exactly in the room left: after 100 bytes of
    // plaintext it is written at offset 100.
    if (static_cast<size_t>(written) != plaintext.size()
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, to_int(GCM_TAG_LEN), out.data() + written) != 1)
        return fail(openssl_reason("AES-256-GCM tag"), "crypto");
    return out;
}

// Key, nonce and additional data must equal those given to aes256gcm_seal; a difference in any of
// them shows up only at the final step.
Result<Bytes> aes256gcm_open(const Bytes& key, const Bytes& nonce, const Bytes& sealed, const Bytes& aad)
{
    if (key.size() != AES_KEY_LEN)
        return failf("AES-256-GCM key must be {} bytes, got {}", AES_KEY_LEN, key.size());
    if (nonce.size() != GCM_NONCE_LEN)
        return failf("AES-256-GCM nonce must be {} bytes, got {}", GCM_NONCE_LEN, nonce.size());
    if (sealed.size() < GCM_TAG_LEN)
        return failf("AES-256-GCM ciphertext shorter than its {}-byte tag", GCM_TAG_LEN);
    if (!fits_int(sealed.size()) || !fits_int(aad.size()))
        return fail("AES-256-GCM input too large", "crypto");
    // Cannot wrap, because inputs shorter than the tag were refused above. An input of exactly the
    // tag's length gives 0 and an empty plaintext.
    size_t ct_len = sealed.size() - GCM_TAG_LEN;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
        return fail(openssl_reason("AES-256-GCM init"), "crypto");
    int len = 0;
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), to_int(aad.size())) != 1)
        return fail(openssl_reason("AES-256-GCM aad"), "crypto");
    Bytes out(ct_len);
    int written = 0;
    if (ct_len > 0) {
        if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), to_int(ct_len)) != 1)
            return fail(openssl_reason("AES-256-GCM decrypt"), "crypto");
        written = len;
    }
    // Copied because the control call takes a non-const pointer while sealed is const. The tag has
    // to be set before the final call, which compares it.
    Bytes tag(sealed.end() - GCM_TAG_LEN, sealed.end());
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, to_int(GCM_TAG_LEN), tag.data()) != 1)
        return fail(openssl_reason("AES-256-GCM tag"), "crypto");
    // Until this succeeds the bytes in out are unverified. The error is the same for a wrong key,
    // nonce, additional data or altered ciphertext, since the library cannot tell them apart.
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
        ERR_clear_error();
        // Nothing of an unauthenticated plaintext leaves this function.
        wipe(out);
        return fail("AES-256-GCM authentication failed", "crypto");
    }
    return out;
}

Result<X25519KeyPair> x25519_generate()
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* raw = nullptr;
    // With raw null, key generation allocates the key object; Pkey takes ownership of it right
    // after.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return fail(openssl_reason("X25519 key generation"), "crypto");
    Pkey p(raw);
    X25519KeyPair pair;
    pair.private_key.resize(X25519_LEN);
    size_t len = X25519_LEN;
    if (EVP_PKEY_get_raw_private_key(p.get(), pair.private_key.data(), &len) != 1 || len != X25519_LEN)
        return fail(openssl_reason("read private key"), "crypto");
    pair.public_key = TRY(raw_public_of(p.get()));
    return pair;
}

// No explicit curve arithmetic is needed: loading the private key already yields the public one,
// which is then read back.
Result<Bytes> x25519_public_from_private(const Bytes& private_key)
{
    if (private_key.size() != X25519_LEN)
        return failf("X25519 private key must be {} bytes, got {}", X25519_LEN, private_key.size());
    Pkey p = TRY(raw_private(EVP_PKEY_X25519, private_key));
    return raw_public_of(p.get());
}

Result<Bytes> x25519_derive(const Bytes& private_key, const Bytes& peer_public)
{
    auto agreed = TRY(x25519_agree(private_key, peer_public));
    // The explicit move is needed because shared is a member of agreed, not a local variable, and
    // would otherwise be copied.
    return std::move(agreed.shared);
}

// Returns the caller's own public key along with the secret, read from the key object already
// loaded, so that a caller needing both does not load the private key twice.
Result<X25519Agreement> x25519_agree(const Bytes& private_key, const Bytes& peer_public)
{
    if (private_key.size() != X25519_LEN)
        return failf("X25519 private key must be {} bytes, got {}", X25519_LEN, private_key.size());
    if (peer_public.size() != X25519_LEN)
        return failf("X25519 public key must be {} bytes, got {}", X25519_LEN, peer_public.size());
    Pkey mine = TRY(raw_private(EVP_PKEY_X25519, private_key));
    Pkey peer = TRY(raw_public(EVP_PKEY_X25519, peer_public));
    PkeyCtx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
    // The peer can only be set after derive_init.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        return fail(openssl_reason("X25519 derive"), "crypto");
    Bytes shared(X25519_LEN);
    size_t len = shared.size();
    if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != X25519_LEN) {
        // The library refuses some low-order points itself.
        ERR_clear_error();
        wipe(shared);
        return fail("X25519 derive failed: the peer key gives no shared secret", "crypto");
    }
    // ORs all bytes together without stopping early, so the time taken does not depend on the
    // secret. The result is 0 only if every byte is 0; a single 0x04 among zeros gives 4. A
    // low-order peer point leads to zero whatever the private key is.
    uint8_t any = 0;
    for (uint8_t b : shared)
        any |= b;
    if (any == 0) {
        wipe(shared);
        return fail("X25519 derive failed: the peer key gives an all-zero shared secret", "crypto");
    }
    // Handled by hand rather than with TRY, so that the secret is wiped before the error is
    // returned.
    auto own_public = raw_public_of(mine.get());
    if (!own_public) {
        wipe(shared);
        return std::unexpected(own_public.error());
    }
    return X25519Agreement { std::move(*own_public), std::move(shared) };
}

// Runs both HKDF steps, extract and expand, as no mode is set and that is the library's default.
Result<Bytes> hkdf_sha256(const Bytes& ikm, const Bytes& salt, const Bytes& info, size_t out_len)
{
    if (out_len == 0 || out_len > HKDF_SHA256_MAX)
        return failf("HKDF-SHA256 output length must be 1 to {} bytes, got {}", HKDF_SHA256_MAX, out_len);
    const auto& algs = algorithms();
    // Each derivation works on its own duplicate, so the shared template never receives key
    // material and concurrent calls do not disturb each other.
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(algs.hkdf_sha256 ? EVP_KDF_CTX_dup(algs.hkdf_sha256) : nullptr);
    // Recorded before the fallback below, which creates a context that still needs its digest.
    bool digest_set = ctx != nullptr;
    if (!ctx && algs.hkdf)
        ctx.reset(EVP_KDF_CTX_new(algs.hkdf));
    if (!ctx)
        return fail(openssl_reason("HKDF context"), "crypto");
    char digest[] = "SHA256";
    // The library reads these buffers only; its parameter type is not const.
    auto* ikm_p = const_cast<uint8_t*>(ikm.data());
    auto* salt_p = const_cast<uint8_t*>(salt.data());
    auto* info_p = const_cast<uint8_t*>(info.data());
    // Five slots cover the largest case: digest, key, salt, info and the end marker. The entries
    // point into digest and the input buffers, which must stay alive until the derive call.
    OSSL_PARAM params[5];
    size_t n = 0;
    if (!digest_set)
        params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm_p, ikm.size());
    // An empty salt means hash-length zeros, which is what the library uses when none is given.
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt_p, salt.size());
    // Leaving info out is the same as giving an empty one.
    if (!info.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info_p, info.size());
    params[n] = OSSL_PARAM_construct_end();
    Bytes out(out_len);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
        return fail(openssl_reason("HKDF-SHA256"), "crypto");
    return out;
}

// An error means that the check could not be made, for example because of an unusable key; a
// signature that does not match gives false.
Result<bool> ed25519_verify(const Bytes& public_key, const Bytes& message, const Bytes& signature)
{
    if (public_key.size() != ED25519_KEY_LEN)
        return failf("Ed25519 public key must be {} bytes, got {}", ED25519_KEY_LEN, public_key.size());
    // A signature of another length is simply not a valid signature.
    if (signature.size() != ED25519_SIG_LEN)
        return false;
    Pkey key = TRY(raw_public(EVP_PKEY_ED25519, public_key));
    MdCtx ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing, and the message has to be passed
    // whole in one call rather than through updates.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return fail(openssl_reason("Ed25519 verify init"), "crypto");
    // Zero means a mismatch and a negative value another failure; both give false, and the errors
    // they queue are dropped.
    int rc = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size());
    ERR_clear_error();
    return rc == 1;
}

namespace {

Result<MdCtx> blake2b_start()
{
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
        return fail(openssl_reason("BLAKE2b init"), "crypto");
    return ctx;
}

// The caller keeps ownership of the context, which is used up once this returns.
Result<Bytes> blake2b_finish(MdCtx& ctx)
{
    // Sized for the library's largest digest, then cut to the length actually written.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1)
        return fail(openssl_reason("BLAKE2b final"), "crypto");
    out.resize(len);
    return out;
}

} // namespace

Result<Bytes> blake2b512(std::string_view data)
{
    MdCtx ctx = TRY(blake2b_start());
    if (EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1)
        return fail(openssl_reason("BLAKE2b update"), "crypto");
    return blake2b_finish(ctx);
}

Result<Bytes> blake2b512_file(const std::filesystem::path& file)
{
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!in)
        return failf("cannot read {}: {}", file.string(), std::strerror(errno));
    MdCtx ctx = TRY(blake2b_start());
    // Reads 1 MiB at a time, so memory use does not grow with the file. A file of 2.5 MiB takes
    // two full blocks and a half one; one of exactly 2 MiB takes a third read that returns 0 and
    // ends the loop.
    std::vector<char> block(1 << 20);
    for (;;) {
        size_t n = std::fread(block.data(), 1, block.size(), in.get());
        if (n > 0 && EVP_DigestUpdate(ctx.get(), block.data(), n) != 1)
            return fail(openssl_reason("BLAKE2b update"), "crypto");
        // A short read means either end of file or an error; ferror tells them apart, so a partly
        // read file never yields a digest.
        if (n < block.size()) {
            if (std::ferror(in.get()))
                return failf("cannot read {}: {}", file.string(), std::strerror(errno));
            break;
        }
    }
    return blake2b_finish(ctx);
}

} // namespace qv::crypto
