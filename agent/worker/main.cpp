// qv-agent-worker --run-dir <path>: carries out one agent run.
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/program_args.h"
#include "worker/worker.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args = qv::program_args(argc, argv);
    return qv::agent::worker::worker_main(args, qv::system_clock());
}
