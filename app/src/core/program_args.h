#pragma once
// A program's command-line arguments (its name left out) as UTF-8: on Windows from the wide
// command line, since main's narrow one is in the code page.

#include <string>
#include <vector>

namespace qv {

std::vector<std::string> program_args(int argc, char** argv);

} // namespace qv
