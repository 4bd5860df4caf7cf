/*
 * Splits at '\n' only, so "a\n\nb\n" gives "a", "", "b" and empty text gives no lines.
 */
#include "support/text.h"

#include <sstream>

namespace qv::testing {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace qv::testing
