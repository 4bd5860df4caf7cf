#pragma once
// UTF-8 validation and lossy repair (each maximal invalid subsequence becomes one U+FFFD).

#include <string>
#include <string_view>

namespace qv::utf8 {

bool is_valid(std::string_view bytes);
std::string lossy(std::string_view bytes);

} // namespace qv::utf8
