#include "support/paths.h"

#include <cstdlib>

namespace qv::testing {

std::filesystem::path source_root() { return QV_SOURCE_ROOT; }
std::filesystem::path binary_root() { return QV_BINARY_ROOT; }

std::filesystem::path program(const std::string& name)
{
    // Programs are placed in <build>/bin by the top-level build.
    return binary_root() / "bin" / name;
}

} // namespace qv::testing
