#include "core/crypto.h"

#include <windows.h>

#include <bcrypt.h>

#include <fmt/format.h>

// The Windows programs' crypto from the system's own library (BCrypt), giving the same bytes as
// the Linux build's.
namespace qv::crypto {
namespace {

bool digest(LPCWSTR algorithm, std::string_view data, uint8_t* out, ULONG out_len)
{
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr, 0)))
        return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
    // Fed in pieces a ULONG can count.
    for (std::string_view rest = data; ok && !rest.empty();) {
        ULONG n = rest.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(rest.size());
        ok = BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())), n, 0));
        rest.remove_prefix(n);
    }
    ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, out, out_len, 0));
    if (hash)
        ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(alg, 0);
    return ok;
}

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
{
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

} // namespace

void wipe(Bytes& b)
{
    if (b.capacity() > 0)
        ::SecureZeroMemory(b.data(), b.capacity());
    b.clear();
}

Result<Bytes> random_bytes(size_t n)
{
    if (n > 0xFFFFFFFFu)
        return failf("random bytes: {} is too many at once", n);
    Bytes out(n);
    if (n > 0
        && !BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return fail("random bytes failed", "crypto");
    return out;
}

// A built-in algorithm: it fails only when the system is out of resources, and then the
// digest is zeros, as the Linux build's one-shot digest leaves it.
std::array<uint8_t, 32> sha256(std::string_view data)
{
    std::array<uint8_t, 32> out {};
    if (!digest(BCRYPT_SHA256_ALGORITHM, data, out.data(), out.size()))
        out.fill(0);
    return out;
}

std::array<uint8_t, 20> sha1(std::string_view data)
{
    std::array<uint8_t, 20> out {};
    if (!digest(BCRYPT_SHA1_ALGORITHM, data, out.data(), out.size()))
        out.fill(0);
    return out;
}

// The system library has no SipHash; this is its reference algorithm with c = 1 and d = 3.
Result<uint64_t> siphash13_zero_key(std::string_view bytes)
{
    const uint64_t k0 = 0, k1 = 0;
    uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
    uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
    uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
    uint64_t v3 = 0x7465646279746573ULL ^ k1;
    auto byte = [&](size_t i) { return uint64_t(static_cast<unsigned char>(bytes[i])); };
    size_t whole = bytes.size() - bytes.size() % 8;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m = 0;
        for (size_t j = 0; j < 8; ++j)
            m |= byte(i + j) << (8 * j);
        v3 ^= m;
        sip_round(v0, v1, v2, v3);
        v0 ^= m;
    }
    uint64_t last = uint64_t(bytes.size() & 0xFF) << 56;
    for (size_t j = 0; whole + j < bytes.size(); ++j)
        last |= byte(whole + j) << (8 * j);
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i)
        sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace qv::crypto
