#pragma once
// Windows' UTF-16 texts and the UTF-8 of the rest of the code. A lone surrogate, which Windows
// allows in names and variables, becomes its three-byte form (not valid UTF-8, so checks for
// valid text refuse it) and goes back unchanged.

#include <string>
#include <string_view>

namespace qv::win32 {

std::string narrow(std::wstring_view wide);
std::wstring widen(std::string_view text);

// The system's words for an error number of GetLastError ("Access is denied."), without the
// line end.
std::string error_text(unsigned long code);
// The nearest errno value (ENOENT, EACCES, EEXIST, else EIO), for callers that compare them.
int errno_of(unsigned long code);

} // namespace qv::win32
