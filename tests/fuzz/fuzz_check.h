#pragma once
// What every fuzz target needs: the input as text, and a check that names the broken rule
// before it stops the run (libFuzzer then keeps the input as a crash file).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace qv::fuzz {

[[noreturn]] inline void broken(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    __builtin_trap();
}

inline void check(bool holds, const char* what)
{
    if (!holds)
        broken(what);
}

inline std::string_view text_of(const uint8_t* data, size_t size)
{
    return { reinterpret_cast<const char*>(data), size };
}

// An error text is one of the parser's own: it starts with one of `prefixes`.
inline void check_error(std::string_view message, std::initializer_list<std::string_view> prefixes, const char* what)
{
    for (auto p : prefixes)
        if (message.starts_with(p))
            return;
    std::fprintf(stderr, "unexpected error text: %.*s\n", static_cast<int>(message.size()), message.data());
    broken(what);
}

// Whether `part` is a view into `whole` (nothing read from outside the input); an empty view
// points nowhere.
inline bool inside(std::string_view part, std::string_view whole)
{
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// Splits fuzz input at its first NUL into two texts (for targets that take two).
inline std::pair<std::string_view, std::string_view> two_texts(std::string_view input)
{
    auto nul = input.find('\0');
    if (nul == std::string_view::npos)
        return { input, {} };
    return { input.substr(0, nul), input.substr(nul + 1) };
}

} // namespace qv::fuzz
