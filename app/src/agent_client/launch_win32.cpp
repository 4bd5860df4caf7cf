#include "agent_client/launch.h"

#include <windows.h>

#include <system_error>

#include <fmt/format.h>

#include "agent_client/worker_path_win32.h"
#include "core/atomic_file.h"
#include "core/env.h"
#include "core/file_lock.h"
#include "core/utf8.h"
#include "core/utf8_path.h"
#include "core/win_command_line.h"
#include "core/wide_win32.h"

namespace qv::agent_client {

namespace stdfs = std::filesystem;

namespace {

stdfs::path path_of(std::string_view text) { return utf8_path(text); }

std::string text_of(const stdfs::path& path) { return qv::win32::narrow(path.wstring()); }

win32::Host real_host(const std::optional<stdfs::path>& exe)
{
    return win32::Host {
        [](std::string_view name) -> std::optional<std::string> {
            auto v = env::get(name);
            if (v && utf8::is_valid(*v))
                return v;
            return std::nullopt;
        },
        [](const std::string& p) {
            std::error_code ec;
            return !p.empty() && stdfs::is_regular_file(path_of(p), ec);
        },
        exe ? std::optional(text_of(*exe)) : std::nullopt,
    };
}

// "NAME=value" entries, each ended by a zero, the block ended by one more.
std::wstring environment_block(const std::vector<std::string>& entries)
{
    std::wstring block;
    for (const auto& e : entries) {
        block += qv::win32::widen(e);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    ~OwnedHandle()
    {
        if (m_h && m_h != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_h);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h && m_h != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_h;
};

// Starts the worker with the null device as its three standard handles, which are the only
// handles it inherits.
Result<uint32_t> start_detached(const stdfs::path& program, const std::wstring& command_line, const std::wstring& env_block)
{
    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    OwnedHandle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
    OwnedHandle null_out(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!null_in.valid() || !null_out.valid())
        return fail(qv::win32::error_text(::GetLastError()));

    HANDLE inherited[] = { null_in.get(), null_out.get() };
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> list_memory(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size))
        return fail(qv::win32::error_text(::GetLastError()));
    bool listed = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);
    if (!listed) {
        DWORD err = ::GetLastError();
        ::DeleteProcThreadAttributeList(list);
        return fail(qv::win32::error_text(err));
    }

    STARTUPINFOEXW info {};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = null_in.get();
    info.StartupInfo.hStdOutput = null_out.get();
    info.StartupInfo.hStdError = null_out.get();
    info.lpAttributeList = list;
    PROCESS_INFORMATION started {};
    std::wstring line = command_line; // CreateProcessW may write into it
    std::wstring block = env_block;
    static_assert(win32::WORKER_CREATION_FLAGS == (DETACHED_PROCESS | CREATE_NO_WINDOW));
    DWORD flags = win32::WORKER_CREATION_FLAGS | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    BOOL ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, block.data(), nullptr,
                               &info.StartupInfo, &started);
    DWORD err = ::GetLastError();
    ::DeleteProcThreadAttributeList(list);
    if (!ok)
        return fail(qv::win32::error_text(err));
    // The worker is never waited for: both handles go at once.
    DWORD pid = ::GetProcessId(started.hProcess);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return static_cast<uint32_t>(pid);
}

} // namespace

Result<stdfs::path> resolve_worker_path_from(const std::optional<stdfs::path>& exe)
{
    return path_of(TRY(win32::resolve_worker_path(real_host(exe))));
}

// The run folder and meta.json take the access rules of the user's application-data folder.
Result<uint32_t> spawn_worker_detached(const RunRequest& request, const stdfs::path& worker)
{
    auto dir = run_dir(request.run_id);
    if (auto made = fs::ensure_dir(dir); !made)
        return failf("creating run dir {}: {}", text_of(dir), made.error().message);
    auto meta = dir / "meta.json";
    if (auto w = fs::write_file_atomic_locked(meta, meta_json_text(request), fs::PRIVATE_FILE_MODE, fs::Durability::InPlace); !w)
        return failf("writing {}: {}", text_of(meta), w.error().message);

    auto line = qv::win32::widen(proc::windows_command_line({ text_of(worker), "--run-dir", text_of(dir) }));
    auto started = start_detached(worker, line, environment_block(env::child_environment(worker_environment(request))));
    if (!started)
        return failf("spawning worker {}: {}", text_of(worker), started.error().message);
    return *started;
}

} // namespace qv::agent_client
