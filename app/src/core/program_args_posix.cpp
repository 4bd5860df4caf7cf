/*
 * Copies argv without the program name; argc 0 gives nothing.
 */
#include "core/program_args.h"

namespace qv {

std::vector<std::string> program_args(int argc, char** argv)
{
    if (argc <= 1)
        return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

} // namespace qv
