#pragma once
// Where a page's download lands: the user's download folder, under the last plain component of
// the suggested name, and under a fresh name when that one is taken. Nothing already there is
// ever replaced.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::shell {

// "../../x" -> "x", "a/b\\c" -> "c", ".profile" -> "profile"; control bytes become '_';
// "download" when nothing is left; at most 240 bytes.
std::string plain_download_name(std::string_view suggested);

// The XDG download folder, or ~/Downloads when none is configured.
Result<std::filesystem::path> download_dir();

// Creates an empty file for the download in `dir` (made 0700 when missing) under `name`, or
// "stem (1).ext", "stem (2).ext"... when taken, and returns its path. The file is created
// exclusively, so no other file can be in its place.
Result<std::filesystem::path> reserve_download(const std::filesystem::path& dir, std::string_view name);

} // namespace qv::shell
