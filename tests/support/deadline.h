#pragma once
// A window test's main loop with a deadline, so a page that never finishes fails the test
// instead of hanging it.

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace qv::testing {

// Runs `app` (run() and request_exit(int)) and, when it has not returned within `limit`,
// records `failure` and asks it to exit with 1. Returns what run() returned.
template<typename App>
auto run_with_deadline(App& app, std::chrono::seconds limit, const std::string& failure)
{
    std::promise<void> stop;
    auto stopped = stop.get_future();
    std::thread watchdog([&] {
        if (stopped.wait_for(limit) == std::future_status::timeout) {
            ADD_FAILURE() << failure;
            app.request_exit(1);
        }
    });
    auto status = app.run();
    stop.set_value();
    watchdog.join();
    return status;
}

} // namespace qv::testing
