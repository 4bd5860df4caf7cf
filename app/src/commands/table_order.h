#pragma once
// The order of the command table: the names of the ordered list in its order, then each
// declared name the list does not hold, in the order of the declarations (folder by folder),
// so that a new subsystem's commands need nothing outside its folder.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace qv::commands {

// For each place of the table, the index of its declaration in `declared`. Every listed name
// is declared once (the table checks it).
template<size_t L, size_t D>
constexpr std::array<size_t, D> table_order(const std::array<std::string_view, L>& listed,
                                            const std::array<std::string_view, D>& declared)
{
    std::array<size_t, D> out {};
    size_t next = 0;
    for (auto name : listed)
        out[next++] = static_cast<size_t>(std::ranges::find(declared, name) - declared.begin());
    for (size_t i = 0; i < D; ++i)
        if (std::ranges::find(listed, declared[i]) == listed.end())
            out[next++] = i;
    return out;
}

} // namespace qv::commands
