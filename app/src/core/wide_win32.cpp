/*
 * Converts between UTF-16 and UTF-8 and turns Windows error numbers into text or errno values.
 * narrow() joins surrogate pairs and writes each value with put_utf8; widen() reads with
 * utf8::decode and writes with put_utf16. Both sides let a lone surrogate through, which is what
 * makes a name from Windows survive the way there and back.
 */
#include "core/wide_win32.h"

#include <windows.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/utf8.h"

namespace qv::win32 {
namespace {

// Surrogates are not refused here, since narrow() relies on their three-byte form: D800 becomes ED
// A0 80.
void put_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void put_utf16(std::wstring& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<wchar_t>(c);
    } else {
        // What is left after the subtraction fits in 20 bits, ten for each half: U+1F600 leaves
        // F600, which gives D83D and DE00.
        c -= 0x10000;
        out += static_cast<wchar_t>(0xD800 | (c >> 10));
        out += static_cast<wchar_t>(0xDC00 | (c & 0x3FF));
    }
}

} // namespace

std::string narrow(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = static_cast<char16_t>(wide[i]);
        // A high surrogate at the very end, or one without a low one after it, keeps its own value
        // and is written alone.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
            char32_t low = static_cast<char16_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        put_utf8(out, c);
    }
    return out;
}

std::wstring widen(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto seq = utf8::decode(text, i);
        // A surrogate's three-byte form is what narrow made of a lone one: it goes back as it was.
        bool surrogate = seq.span == 3 && seq.bits >= 0xD800 && seq.bits <= 0xDFFF;
        if (seq.length > 0 || surrogate) {
            put_utf16(out, seq.bits);
            // For well-formed text span equals length; for a surrogate length is 0, so only span
            // moves past all three bytes.
            i += seq.span;
        } else {
            out += L'\xFFFD';
            i += seq.bad;
        }
    }
    return out;
}

std::string error_text(unsigned long code)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in `buffer`, hence the
    // cast and the LocalFree below. IGNORE_INSERTS is needed because messages may hold
    // placeholders such as %1 and no arguments are passed for them.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring words = n && buffer ? std::wstring(buffer, n) : std::wstring();
    ::LocalFree(buffer);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' '))
        words.pop_back();
    if (words.empty())
        return fmt::format("Windows error {}", code);
    return narrow(words);
}

int errno_of(unsigned long code)
{
    // Several Windows codes share one errno value, so the original code cannot be recovered from
    // the result.
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

} // namespace qv::win32
