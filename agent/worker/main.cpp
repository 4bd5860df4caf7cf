// qv-agent-worker --run-dir <path>: carries out one agent run.
#include <string>
#include <vector>

#include "core/clock.h"
#include "worker/worker.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return qv::agent::worker::worker_main(args, qv::system_clock());
}
