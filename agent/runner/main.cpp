// qv-agent-runner: starts the scheduled agent runs while the desktop application is closed.
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/program_args.h"
#include "runner/runner.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args = qv::program_args(argc, argv);
    return qv::agent::runner::runner_main(args, qv::system_clock());
}
