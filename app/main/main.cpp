#include <chrono>

#include "run.h"

int main()
{
    // First: a start-up probe measures from here.
    auto started = std::chrono::system_clock::now();
    return qv::run(started);
}
