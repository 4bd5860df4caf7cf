// quorvane-tools <tool_name> [params_json_or_-]: one local tool call per process.

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/program_args.h"
#include "local/entry.h"
#include "local/program_start.h"
#include "local/stdio.h"

int main(int argc, char** argv)
{
    tools::local::prepare_tool_process();
    std::vector<std::string> args = qv::program_args(argc, argv);
    tools::local::EntryIo io {
        tools::local::read_stdin_text,
        [](std::string_view s) { tools::local::write_fd(STDOUT_FILENO, s); },
        [](std::string_view s) { tools::local::write_fd(STDERR_FILENO, s); },
    };
    int status = tools::local::run_entry(args, io);
    // Reader threads of a command or a lookup may still run; they end with the process.
    std::fflush(nullptr);
    ::_exit(status);
}
