/*
 * Drives the qv-dispatch program over its pipes: a request goes out as one JSON line on stdin, and
 * its answer is read as the next line on stdout. The spawn callbacks fill m_io under its mutex and
 * signal its condition variable, on which call and finish wait.
 */
#include "support/dispatch_driver.h"

#include <gtest/gtest.h>

#include "support/paths.h"

namespace qv::testing {

DispatchDriver::DispatchDriver(std::vector<std::string> env, std::vector<std::string> args)
{
    proc::SpawnOptions o;
    o.program = program("qv-dispatch").string();
    o.args = std::move(args);
    o.env = std::move(env);
    o.stdin_mode = proc::Stdio::Pipe;
    // The callbacks hold their own copy of m_io and not the driver itself.
    o.on_line = [io = m_io](proc::Stream s, std::string line) {
        std::lock_guard g(io->mutex);
        (s == proc::Stream::Stdout ? io->out : io->err).push_back(std::move(line));
        io->cv.notify_all();
    };
    // Runs once both pipes are closed: only then has every line been delivered.
    o.on_exit = [io = m_io](proc::ExitStatus status) {
        std::lock_guard g(io->mutex);
        io->ended = status;
        io->cv.notify_all();
    };
    auto child = proc::spawn(std::move(o));
    // A failed spawn is recorded without stopping the test; m_child stays empty, and call and
    // finish then return at once.
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    if (child)
        m_child = std::move(*child);
}

DispatchDriver::~DispatchDriver()
{
    if (m_child) {
        (void)m_child->kill_group();
        (void)m_child->wait_for(std::chrono::seconds(5));
    }
}

nlohmann::json DispatchDriver::call(const std::string& cmd, nlohmann::json args, std::chrono::seconds limit)
{
    if (!m_child)
        return nullptr;
    std::unique_lock lock(m_io->mutex);
    // Counted before the request is written, so a quick answer is not missed: with 3 lines stored,
    // the answer is out[3]. The lock is released for the write so that on_line can store lines
    // meanwhile.
    size_t before = m_io->out.size();
    lock.unlock();
    EXPECT_TRUE(m_child->write_stdin(nlohmann::json { { "cmd", cmd }, { "args", args } }.dump() + "\n"));
    lock.lock();
    if (!m_io->cv.wait_for(lock, limit, [&] { return m_io->out.size() > before; }))
        return nullptr;
    // Text that is not JSON gives a discarded value instead of an exception.
    return nlohmann::json::parse(m_io->out[before], nullptr, false);
}

std::optional<proc::ExitStatus> DispatchDriver::finish(std::chrono::seconds limit)
{
    if (!m_child)
        return std::nullopt;
    m_child->close_stdin();
    std::unique_lock lock(m_io->mutex);
    // On a timeout ended is still empty, so the caller gets nothing.
    m_io->cv.wait_for(lock, limit, [&] { return m_io->ended.has_value(); });
    return m_io->ended;
}

std::vector<std::string> DispatchDriver::stdout_lines()
{
    std::lock_guard g(m_io->mutex);
    return m_io->out;
}

std::string DispatchDriver::stderr_text()
{
    std::lock_guard g(m_io->mutex);
    std::string all;
    for (const auto& l : m_io->err)
        all += l + "\n";
    return all;
}

} // namespace qv::testing
