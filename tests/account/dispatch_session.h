#pragma once
// Drives one qv-dispatch process over its line protocol, with a temporary HOME and the cloud
// pointed at a fake. The test program itself runs on a private D-Bus session bus with its own
// unlocked keyring (see private_session.cpp), which the driver processes inherit.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/process.h"

namespace qv::account_tests {

class DispatchSession {
public:
    // `args` go to qv-dispatch before it starts reading calls (e.g. "--setup").
    DispatchSession(const std::filesystem::path& home, std::string cloud_url, std::map<std::string, std::string> extra_env = {},
                    std::vector<std::string> args = {});
    ~DispatchSession();

    // One call; the answer line {"ok": value} or {"err": value}.
    OrderedJson call(const std::string& command, Json args = Json::object());
    // One request line sent exactly as given (it need not be valid JSON or UTF-8).
    OrderedJson call_raw(const std::string& line);
    // Closes standard input and waits for the driver to end.
    void finish();
    std::vector<std::string> stderr_lines() const;
    bool stderr_has(std::string_view text) const;

private:
    std::unique_ptr<proc::Child> m_child;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::deque<std::string> m_out;
    std::vector<std::string> m_err;
    bool m_finished = false;
};

// Every provider and account variable the driver must not inherit from the test's own
// environment.
std::vector<std::string> scrubbed_variables();

} // namespace qv::account_tests
