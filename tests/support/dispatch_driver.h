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
    // waits for it to end.
    std::optional<proc::ExitStatus> finish(std::chrono::seconds limit = std::chrono::seconds(60));
    std::vector<std::string> stdout_lines();
    std::string stderr_text();

private:
    std::unique_ptr<proc::Child> m_child;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_out, m_err;
};

} // namespace qv::testing
