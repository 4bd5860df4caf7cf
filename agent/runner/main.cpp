// qv-agent-runner: starts the scheduled agent runs while the desktop application is closed.
#include <string>
#include <vector>

#include "core/clock.h"
#include "runner/runner.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return qv::agent::runner::runner_main(args, qv::system_clock());
}
