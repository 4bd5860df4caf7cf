#pragma once
// qv-dispatch reading requests on its standard input, in a test's own environment, with its
// answer lines and its standard error collected.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process.h"

namespace qv::testing {

class DispatchDriver {
public:
    // `env` is the whole environment ("K=V"); `args` go before the calls (e.g. "--setup").
    explicit DispatchDriver(std::vector<std::string> env, std::vector<std::string> args = {});
    // Kills what is still running.
    ~DispatchDriver();
    DispatchDriver(const DispatchDriver&) = delete;
    DispatchDriver& operator=(const DispatchDriver&) = delete;

    // Sends one command and waits for its answer line (null when none came within `limit`).
    nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object(),
                        std::chrono::seconds limit = std::chrono::seconds(120));
    // Closes standard input (the driver then ends the program as a closed window does) and
    // waits for it to end and for the last of its output to be read.
    std::optional<proc::ExitStatus> finish(std::chrono::seconds limit = std::chrono::seconds(60));
    std::vector<std::string> stdout_lines();
    std::string stderr_text();

private:
    // Shared with the reader thread, which may outlive the driver when a grandchild keeps the
    // pipes open.
    struct Output {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::string> out, err;
        std::optional<proc::ExitStatus> ended;
    };
    std::shared_ptr<Output> m_io = std::make_shared<Output>();
    std::unique_ptr<proc::Child> m_child;
};

} // namespace qv::testing
