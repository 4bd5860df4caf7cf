// Rewrites one memory file in a loop, each time with one of two full texts, until killed.
#include <string>

#include "workspace/memory_files.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::string a(std::stoul(argv[2]), 'a');
    std::string b(a.size(), 'b');
    for (unsigned long i = 0;; ++i)
        if (!qv::workspace::write_memory_file(argv[1], i % 2 ? a : b))
            return 1;
}
