/*
 * Turns bytes into base64 text and back by way of lookup tables worked out at compile time. The
 * encoders share one loop and differ only in alphabet and padding. Both decoders shift six bits
 * per symbol into an accumulator and take a byte out as soon as eight bits are there. The strict
 * one refuses wrong padding and leftover bits that are not zero; the lenient one cuts the text at
 * the first '=' and drops what does not fill a byte.
 */
#include "core/base64.h"

#include <array>

namespace qv::base64 {
namespace {

constexpr char STANDARD[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URL_SAFE[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int8_t INVALID = -1;

// Inverts an alphabet: the entry at a character's code is its six-bit value, so 'A' gives 0. The
// table is filled with INVALID first because 0 is itself a valid value.
constexpr std::array<int8_t, 256> reverse(const char* alphabet)
{
    std::array<int8_t, 256> table {};
    for (auto& v : table)
        v = INVALID;
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto STANDARD_REV = reverse(STANDARD);
constexpr auto URL_SAFE_REV = reverse(URL_SAFE);

std::string encode_with(const uint8_t* p, size_t n, const char* alphabet, bool pad)
{
    std::string out;
    // Four symbols for each started group of three bytes: n = 4 gives 6 / 3 * 4 = 8.
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    size_t rest = n - i;
    // Eight bits need two symbols, the second filled up with four zero bits: the byte 0x4d becomes
    // "TQ==".
    if (rest == 1) {
        uint32_t v = uint32_t(p[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad)
            out += "==";
    } else if (rest == 2) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad)
            out += '=';
    }
    return out;
}

std::string symbol_text(char c)
{
    // Spaces, control characters and bytes from 0x7f up are shown by number, so the message stays
    // readable.
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u < 0x7f)
        return fmt::format("`{}`", c);
    return fmt::format("byte 0x{:02x}", u);
}

} // namespace

std::string encode(std::string_view data)
{
    return encode_with(reinterpret_cast<const uint8_t*>(data.data()), data.size(), STANDARD, true);
}

std::string encode(const std::vector<uint8_t>& data) { return encode_with(data.data(), data.size(), STANDARD, true); }

std::string encode_url(std::string_view data)
{
    return encode_with(reinterpret_cast<const uint8_t*>(data.data()), data.size(), URL_SAFE, false);
}

Result<std::vector<uint8_t>> decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return failf("invalid length {}: not a multiple of 4", text.size());
    size_t pad = 0;
    // At most two '=' count as padding. In "A===" the one at offset 1 stays in the body and is
    // refused there.
    if (!text.empty() && text.back() == '=')
        pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    size_t body = text.size() - pad;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < body; ++i) {
        int8_t v = STANDARD_REV[static_cast<uint8_t>(text[i])];
        if (v == INVALID) {
            if (text[i] == '=')
                return failf("invalid padding at offset {}", i);
            return failf("invalid symbol {} at offset {}", symbol_text(text[i]), i);
        }
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            // Keeps only the bits not yet written out, which the check after the loop relies on:
            // "TQ==" leaves 0000, while "TR==" leaves 0001 and fails.
            acc &= (1u << bits) - 1;
        }
    }
    // Leftover bits must be zero, or two texts would decode to the same bytes.
    if (bits > 0 && acc != 0)
        return failf("invalid last symbol {} at offset {}: trailing bits are not zero", symbol_text(text[body - 1]),
                     body - 1);
    return out;
}

Result<std::string> decode_to_string(std::string_view text)
{
    auto bytes = TRY(decode(text));
    return std::string(bytes.begin(), bytes.end());
}

Result<std::vector<uint8_t>> decode_url_lenient(std::string_view text)
{
    if (auto eq = text.find('='); eq != std::string_view::npos)
        text = text.substr(0, eq);
    std::vector<uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        int8_t v = URL_SAFE_REV[static_cast<uint8_t>(text[i])];
        if (v == INVALID)
            return failf("invalid symbol {} at offset {}", symbol_text(text[i]), i);
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // A lone last symbol brings six bits, too few for a byte, so "A" gives an empty result and no
    // error.
    return out;
}

} // namespace qv::base64
