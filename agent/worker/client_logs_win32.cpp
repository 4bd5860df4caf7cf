#include "worker/client_logs.h"

#include <windows.h>

#include <fmt/format.h>

#include "core/wide_win32.h"

namespace qv::agent::worker {
namespace {

HANDLE handle_of(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

Result<HANDLE> create_log(const std::filesystem::path& path)
{
    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failf("creating {}: {}", path.string(), win32::error_text(::GetLastError()));
    return h;
}

} // namespace

Result<ClientLogs> ClientLogs::create(const std::filesystem::path& out, const std::filesystem::path& err)
{
    HANDLE out_h = TRY(create_log(out));
    auto err_h = create_log(err);
    if (!err_h) {
        ::CloseHandle(out_h);
        return std::unexpected(err_h.error());
    }
    return ClientLogs(reinterpret_cast<intptr_t>(out_h), reinterpret_cast<intptr_t>(*err_h));
}

// The process layer hands a child that inherits its streams the standard handles of this
// process at the start: for that moment they are the logs (the worker starts one client, from
// its only thread).
Result<std::unique_ptr<proc::Child>> ClientLogs::spawn(proc::SpawnOptions o) const
{
    o.stdout_mode = proc::Stdio::Inherit;
    o.stderr_mode = proc::Stdio::Inherit;
    HANDLE old_out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE old_err = ::GetStdHandle(STD_ERROR_HANDLE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, handle_of(m_out));
    ::SetStdHandle(STD_ERROR_HANDLE, handle_of(m_err));
    auto child = proc::spawn(std::move(o));
    ::SetStdHandle(STD_OUTPUT_HANDLE, old_out);
    ::SetStdHandle(STD_ERROR_HANDLE, old_err);
    return child;
}

void ClientLogs::close()
{
    for (intptr_t* h : { &m_out, &m_err }) {
        if (*h != -1)
            ::CloseHandle(handle_of(*h));
        *h = -1;
    }
}

} // namespace qv::agent::worker
