/*
 * Builds UUIDs and hexadecimal text on top of the random bytes and digests declared in the header.
 * Both UUID makers fill 16 bytes, overwrite the version and variant bits and hand the result to
 * one formatter. Text that cannot be parsed comes back as an error or an empty optional.
 */
#include "core/crypto.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

// What every platform's crypto library serves alike: UUIDs over its digests and random bytes,
// and hexadecimal text.
namespace qv::crypto {

std::string uuid_text(const std::array<uint8_t, 16>& bytes)
{
    auto hex = hex_encode(Bytes(bytes.begin(), bytes.end()));
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4), hex.substr(20));
}

std::string uuid_v4()
{
    std::array<uint8_t, 16> b {};
    if (auto bytes = random_bytes(16)) {
        std::copy(bytes->begin(), bytes->end(), b.begin());
    } else {
        // The system random source failed; fall back to the clock so ids stay distinct.
        auto n = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        // The eight bytes of the clock value are used twice; the xor with i * 37 makes the two
        // halves differ.
        for (size_t i = 0; i < 16; ++i)
            b[i] = static_cast<uint8_t>((n >> ((i % 8) * 8)) ^ (i * 37));
    }
    // The version goes into the high half of byte 6 and the variant into the top two bits of byte
    // 8, so the third group starts with 4 and the fourth with 8, 9, a or b.
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
    return uuid_text(b);
}

std::optional<std::string> uuid_v5(std::string_view namespace_uuid, std::string_view name)
{
    std::string hex;
    for (size_t i = 0; i < namespace_uuid.size(); ++i) {
        bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        // Hyphens must stand at exactly these places. They are left out of `hex`, so their
        // position could not be checked later.
        if (hyphen_place != (namespace_uuid[i] == '-'))
            return std::nullopt;
        if (!hyphen_place)
            hex += namespace_uuid[i];
    }
    auto ns = hex_decode(hex);
    // The loop alone would let a short text such as "12345678" through.
    if (namespace_uuid.size() != 36 || !ns || ns->size() != 16)
        return std::nullopt;
    std::string input(ns->begin(), ns->end());
    input.append(name);
    auto digest = sha1(input);
    std::array<uint8_t, 16> b {};
    // SHA-1 gives 20 bytes; the last four are dropped.
    std::copy(digest.begin(), digest.begin() + 16, b.begin());
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x50);
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
    return uuid_text(b);
}

std::string sha256_hex(std::string_view data)
{
    auto d = sha256(data);
    return hex_encode(Bytes(d.begin(), d.end()));
}

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string to_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string hex_encode(const Bytes& b)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(b.size() * 2);
    for (uint8_t c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

Result<Bytes> hex_decode(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return failf("hex text has an odd length {}", hex.size());
    Bytes out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_digit_value(hex[i]), lo = hex_digit_value(hex[i + 1]);
        // The offset names the first bad digit of the pair: "0g" reports 1, "zz" reports 0. Empty
        // text decodes to no bytes.
        if (hi < 0 || lo < 0)
            return failf("invalid hex digit at offset {}", hi < 0 ? i : i + 1);
        out.push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    return out;
}

} // namespace qv::crypto
