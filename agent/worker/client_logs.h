#pragma once
// The companion client's two logs in the run folder, stdout.log and stderr.log, which become
// its standard output and error: on Linux by descriptor in the child, on Windows as the
// standard handles it inherits.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>

#include "core/error.h"
#include "core/process.h"

namespace qv::agent::worker {

class ClientLogs {
public:
    ClientLogs() = default;
    ClientLogs(intptr_t out, intptr_t err) : m_out(out), m_err(err) {}
    ClientLogs(ClientLogs&& other) noexcept : m_out(std::exchange(other.m_out, -1)), m_err(std::exchange(other.m_err, -1)) {}
    ClientLogs& operator=(ClientLogs&&) = delete;
    ClientLogs(const ClientLogs&) = delete;
    ClientLogs& operator=(const ClientLogs&) = delete;
    ~ClientLogs() { close(); }

    // Each created or emptied; failure: "creating {path}: {reason}".
    static Result<ClientLogs> create(const std::filesystem::path& out, const std::filesystem::path& err);
    // Starts the client with its standard output and error in the logs (their modes in
    // `options` are replaced).
    Result<std::unique_ptr<proc::Child>> spawn(proc::SpawnOptions options) const;
    void close();

private:
    intptr_t m_out = -1; // a descriptor (Linux) or a handle (Windows)
    intptr_t m_err = -1;
};

} // namespace qv::agent::worker
