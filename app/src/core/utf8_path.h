#pragma once
// Paths from UTF-8 text. A std::filesystem::path made from a narrow string reads it in the
// system's code page on Windows, so text from the environment, the command line or a file
// becomes a path through here.

#include <filesystem>
#include <string_view>

namespace qv {

inline std::filesystem::path utf8_path(std::string_view text)
{
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

} // namespace qv
