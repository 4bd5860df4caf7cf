#pragma once
// The names of write_file_atomic's temporary files, the same on every platform: "." + the
// final name + ".tmp-" + 12 hexadecimal digits.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace qv::fs::detail {

inline constexpr std::string_view TMP_MARK = ".tmp-";
inline constexpr size_t TMP_SUFFIX_LEN = 12;

// The final name of a temporary file of write_file_atomic, or nothing for any other name.
inline std::optional<std::string_view> final_name_of_temporary(std::string_view name)
{
    if (!name.starts_with('.') || name.size() < 1 + 1 + TMP_MARK.size() + TMP_SUFFIX_LEN)
        return std::nullopt;
    auto suffix = name.substr(name.size() - TMP_SUFFIX_LEN);
    if (suffix.find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return std::nullopt;
    auto rest = name.substr(1, name.size() - 1 - TMP_SUFFIX_LEN);
    if (!rest.ends_with(TMP_MARK))
        return std::nullopt;
    return rest.substr(0, rest.size() - TMP_MARK.size());
}

inline std::string random_suffix()
{
    static thread_local std::mt19937_64 rng { std::random_device {}() };
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    uint64_t v = rng();
    for (size_t i = 0; i < TMP_SUFFIX_LEN; ++i) {
        s += digits[v & 0xF];
        v >>= 4;
    }
    return s;
}

// ".<name>.tmp-<random>", the name cut short where the whole would pass the system's limit.
inline std::string temp_name_for(const std::string& name)
{
    constexpr size_t NAME_LIMIT = 255;
    std::string suffix = std::string(TMP_MARK) + random_suffix();
    std::string base = name.substr(0, std::min(name.size(), NAME_LIMIT - 1 - suffix.size()));
    return "." + base + suffix;
}

} // namespace qv::fs::detail
