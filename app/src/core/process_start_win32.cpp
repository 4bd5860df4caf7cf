// The start of a child on Windows: the program looked up on the child's PATH, its command line
// in the usual quoting, CreateProcessW with an environment block of its own, the child put in a
// job object of its own before it runs, and the reading its options ask for.

#include "core/process_win32.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>

#include <fmt/format.h>

#include "core/env.h"
#include "core/win_command_line.h"
#include "core/wide_win32.h"

namespace qv::proc {
namespace detail {

std::unexpected<Error> win_fail(DWORD err, std::string code)
{
    // The number is the system's, not an errno value: it stays in the text only.
    return std::unexpected<Error>(Error(fmt::format("{} (os error {})", qv::win32::error_text(err), err), std::move(code)));
}

// The handle is taken by reference and cleared, so a second close does nothing. spawn_impl relies
// on this: it closes the child's ends early, and the destructors of their owners still run later.
void close_handle(HANDLE& h)
{
    if (h && h != INVALID_HANDLE_VALUE)
        ::CloseHandle(h);
    h = nullptr;
}

} // namespace detail

namespace {

using namespace detail;

// Keeps one handle from leaking on the early returns that TRY makes. A copy would close the same
// handle twice, so it is passed by reference.
struct OwnedHandle {
    HANDLE h = nullptr;
    ~OwnedHandle() { close_handle(h); }
};

// The first matching entry wins, and the '=' must follow the name directly: "PATH" finds "C:\bin"
// in "Path=C:\bin" but passes over "PATHEXT=.EXE". An entry "PATH=" gives an empty string, not
// nullopt.
std::optional<std::string> env_lookup(const std::vector<std::string>& env, std::string_view name)
{
    // Folds ASCII letters only, so the result does not depend on the locale.
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    std::string want = lower(name);
    for (const auto& e : env) {
        // Names are case-insensitive here ("Path").
        if (e.size() > name.size() && e[name.size()] == '=' && lower(std::string_view(e).substr(0, name.size())) == want)
            return e.substr(name.size() + 1);
    }
    return std::nullopt;
}

bool is_file(const std::wstring& path)
{
    // A failed query, whatever its reason, counts as no file, and the search moves on.
    DWORD attrs = ::GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The program as CreateProcessW is to start it: a path as given (".exe" added when it has no
// extension), a bare name on the child's PATH, else where the system's own search finds it.
// Only programs: a batch file would be run by cmd with its own reading of the arguments.
Result<std::wstring> resolve_program(const std::string& program, const std::vector<std::string>& env)
{
    if (program.empty())
        return win_fail(ERROR_FILE_NOT_FOUND, "spawn");
    std::wstring name = qv::win32::widen(program);
    bool has_ext = std::filesystem::path(name).has_extension();
    std::vector<std::wstring> names { name };
    // Without an extension only the completed names are tried, .exe first: "tool" becomes
    // "tool.exe" and "tool.com", and a file named plain "tool" is not matched.
    if (!has_ext)
        names = { name + L".exe", name + L".com" };
    // A colon counts too, so "C:tool" is a path. A path that names no file fails here and is not
    // looked up on PATH.
    if (program.find_first_of("\\/:") != std::string::npos) {
        for (const auto& n : names)
            if (is_file(n))
                return n;
        return win_fail(ERROR_FILE_NOT_FOUND, "spawn");
    }
    if (auto path = env_lookup(env, "PATH")) {
        std::wstring dirs = qv::win32::widen(*path);
        size_t start = 0;
        // The last entry has no ';' after it: end becomes the size, start then passes it and the
        // loop stops. "C:\a;;D:\b" gives C:\a, an empty entry and D:\b.
        while (start <= dirs.size()) {
            size_t end = dirs.find(L';', start);
            if (end == std::wstring::npos)
                end = dirs.size();
            std::wstring dir = dirs.substr(start, end - start);
            // An empty entry is skipped: back() needs a character, and a separator alone would
            // mean the root of the current drive.
            if (!dir.empty()) {
                if (dir.back() != L'\\' && dir.back() != L'/')
                    dir += L'\\';
                // Both names are tried in one folder before the next, so the order of PATH
                // outranks the extension.
                for (const auto& n : names)
                    if (is_file(dir + n))
                        return dir + n;
            }
            start = end + 1;
        }
    }
    for (const auto& n : names) {
        wchar_t found[MAX_PATH * 4];
        DWORD len = ::SearchPathW(nullptr, n.c_str(), nullptr, static_cast<DWORD>(std::size(found)), found, nullptr);
        // On success SearchPathW returns the length without the terminator, but for a buffer that
        // is too small it returns the size it needs. So len must be below the buffer's size before
        // `found` is read.
        if (len > 0 && len < std::size(found) && is_file(found))
            return std::wstring(found, len);
    }
    return win_fail(ERROR_FILE_NOT_FOUND, "spawn");
}

// "K=V\0K=V\0\0" in UTF-16, sorted by name as the system keeps it.
std::wstring environment_block(std::vector<std::string> env)
{
    std::vector<std::wstring> entries;
    // An empty entry would end the block early and a NUL inside one would split it in two, so both
    // kinds are dropped.
    for (const auto& e : env)
        if (!e.empty() && e.find('\0') == std::string::npos)
            entries.push_back(qv::win32::widen(e));
    // Names are compared in upper case, and a name that begins another goes first: "Path" and
    // "PATHEXT" tie on four characters, then 4 < 7 decides. Equal names keep the order they came
    // in.
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        std::wstring_view na(a), nb(b);
        // The search for '=' starts at index 1 because a name can begin with one: in "=C:=C:\work"
        // the name is "=C:".
        na = na.substr(0, na.find(L'=', 1));
        nb = nb.substr(0, nb.find(L'=', 1));
        size_t n = std::min(na.size(), nb.size());
        for (size_t i = 0; i < n; ++i) {
            wint_t x = std::towupper(na[i]), y = std::towupper(nb[i]);
            if (x != y)
                return x < y;
        }
        return na.size() < nb.size();
    });
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block += L'\0';
    }
    // The block has to end in two NULs. The last entry normally brings the first of them; with no
    // entries both are added here.
    if (entries.empty())
        block += L'\0';
    block += L'\0';
    return block;
}

// Closes whichever ends are still held. An end that gets another owner must be cleared here first,
// which spawn_impl does with std::exchange.
struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ~Pipe()
    {
        close_handle(read);
        close_handle(write);
    }
};

// The end the child gets is inheritable, ours is not.
Result<void> make_pipe(Pipe& p, bool child_reads)
{
    SECURITY_ATTRIBUTES sa { sizeof sa, nullptr, TRUE };
    if (!::CreatePipe(&p.read, &p.write, &sa, 0))
        return win_fail(::GetLastError(), "spawn");
    // CreatePipe made both ends inheritable through `sa`. Ours loses that, since a child holding
    // the write end of its own stdin would never see it close.
    HANDLE ours = child_reads ? p.write : p.read;
    ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    return {};
}

Result<HANDLE> null_device(bool for_input)
{
    SECURITY_ATTRIBUTES sa { sizeof sa, nullptr, TRUE };
    HANDLE h = ::CreateFileW(L"NUL", for_input ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not nullptr, so a null check would miss
    // it.
    if (h == INVALID_HANDLE_VALUE)
        return win_fail(::GetLastError(), "spawn");
    return h;
}

// A copy of our own standard handle that the child can inherit (nullptr when we have none).
HANDLE inheritable_std(DWORD which)
{
    HANDLE h = ::GetStdHandle(which);
    if (!h || h == INVALID_HANDLE_VALUE)
        return nullptr;
    // The caller owns the duplicate and can close it without touching this process's own standard
    // handle. A failed copy also gives nullptr, which leaves the child without that stream.
    HANDLE dup = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return dup;
}

// Plain values without a destructor: whoever receives them must close `process` and, when set,
// `job`.
struct Started {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    DWORD pid = 0;
};

// Starts `argv` with exactly the three handles given inherited (nullptr: none for that stream).
Result<Started> create_process(const std::wstring& path, const std::vector<std::string>& argv, const std::wstring& env_block,
                               const std::optional<std::filesystem::path>& cwd, HANDLE in, HANDLE out, HANDLE err,
                               DWORD flags, bool job)
{
    std::wstring line = qv::win32::widen(windows_command_line(argv));
    std::wstring dir = cwd ? cwd->wstring() : std::wstring();

    // Only the three handles reach the child, not every inheritable handle of this process.
    std::vector<HANDLE> handles;
    // A handle that serves two streams is listed once, and a missing one is left out.
    for (HANDLE h : { in, out, err })
        if (h && std::find(handles.begin(), handles.end(), h) == handles.end())
            handles.push_back(h);
    // The first call is expected to fail: it only reports how many bytes a list with one attribute
    // takes.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attr_mem(size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_mem.data());
    bool have_attrs = ::InitializeProcThreadAttributeList(attrs, 1, 0, &size);
    // The list keeps a pointer to the array in `handles`, so that vector must stay alive and
    // unchanged until the list is deleted.
    if (have_attrs && !handles.empty())
        ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(), handles.size() * sizeof(HANDLE),
                                    nullptr, nullptr);

    STARTUPINFOEXW si {};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    if (have_attrs && !handles.empty()) {
        si.lpAttributeList = attrs;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    flags |= CREATE_UNICODE_ENVIRONMENT;
    // Only a child that is to get a job starts suspended. ResumeThread below is the counterpart,
    // without which it would never run.
    if (job)
        flags |= CREATE_SUSPENDED;

    PROCESS_INFORMATION pi {};
    // CreateProcessW may write into the command line, hence the mutable line.data(). As `path`
    // names the program, the line is not searched for one and only supplies the arguments.
    BOOL ok = ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, handles.empty() ? FALSE : TRUE, flags,
                               const_cast<wchar_t*>(env_block.c_str()), dir.empty() ? nullptr : dir.c_str(),
                               &si.StartupInfo, &pi);
    // Read at once, before deleting the list can overwrite it.
    DWORD create_err = ::GetLastError();
    if (have_attrs)
        ::DeleteProcThreadAttributeList(attrs);
    if (!ok)
        return win_fail(create_err, "spawn");

    Started s { pi.hProcess, nullptr, pi.dwProcessId };
    if (job) {
        // Made before the child runs a single instruction, so all it starts is in the job. Where
        // the system refuses (a job that allows no nested one), the child runs without.
        s.job = ::CreateJobObjectW(nullptr, nullptr);
        // close_handle also clears s.job, so a refused job looks the same to the caller as none.
        if (s.job && !::AssignProcessToJobObject(s.job, pi.hProcess))
            close_handle(s.job);
        ::ResumeThread(pi.hThread);
    }
    ::CloseHandle(pi.hThread);
    return s;
}

} // namespace

namespace detail {

// The order matters: program, environment and stream handles are prepared first, then the child
// starts, then its state and callbacks are filled in, and the threads that use them come last.
// Once the child runs, a failure has to kill it and wait for it before returning.
Result<std::unique_ptr<Child::Impl>> spawn_impl(SpawnOptions options, std::function<void(Stream, std::string_view)> on_chunk,
                                                Reading reading)
{
    if (options.before_exec || options.cwd_fd >= 0)
        return fail("not available on this system", "spawn");
    auto env = options.env ? std::move(*options.env) : qv::env::child_environment();
    // Must come before `env` is moved into its block below, since the search reads the child's
    // PATH from it.
    std::wstring path = TRY(resolve_program(options.program, env));
    // argv[0] stays the name as the caller wrote it; the resolved path goes to CreateProcessW
    // separately.
    std::vector<std::string> argv { options.program };
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    std::wstring block = environment_block(std::move(env));

    Pipe in, out, err;
    OwnedHandle in_h, out_h, err_h;
    // Puts the child's handle for one stream into child_end. In Pipe mode the other end stays in
    // `pipe` for us: the write end for input, the read end for output.
    auto stdio = [](Stdio mode, Pipe& pipe, OwnedHandle& child_end, bool input, DWORD which) -> Result<void> {
        if (mode == Stdio::Pipe) {
            TRY(make_pipe(pipe, input));
            child_end.h = std::exchange(input ? pipe.read : pipe.write, nullptr);
        } else if (mode == Stdio::Null) {
            child_end.h = TRY(null_device(input));
        } else {
            child_end.h = inheritable_std(which);
        }
        return {};
    };
    TRY(stdio(options.stdin_mode, in, in_h, true, STD_INPUT_HANDLE));
    TRY(stdio(options.stdout_mode, out, out_h, false, STD_OUTPUT_HANDLE));
    TRY(stdio(options.stderr_mode, err, err_h, false, STD_ERROR_HANDLE));

    DWORD flags = 0;
    if (options.new_session)
        flags |= CREATE_NEW_PROCESS_GROUP;
    // A new session gets a job as well, so that a kill also reaches what the child started.
    bool group = options.new_process_group || options.new_session;
    Started started = TRY(create_process(path, argv, block, options.cwd, in_h.h, out_h.h, err_h.h, flags, group));
    // The child has its own copies now. If ours stayed open, a read of its output would never see
    // the end, because a writer would still exist.
    close_handle(in_h.h);
    close_handle(out_h.h);
    close_handle(err_h.h);

    auto state = std::make_shared<State>();
    state->process = started.process;
    state->job = started.job;
    state->pid = started.pid;
    state->calls.on_line = std::move(options.on_line);
    state->calls.on_chunk = std::move(on_chunk);
    state->calls.on_data = std::move(options.on_data);
    state->calls.on_stream_end = std::move(options.on_stream_end);
    state->calls.out_cap = ByteCap(options.stdout_cap);
    state->calls.err_cap = ByteCap(options.stderr_cap);
    state->on_exit = std::move(options.on_exit);

    auto impl = std::make_unique<Child::Impl>();
    impl->state = state;
    // Taken out of `in`, whose destructor would otherwise close it on return. It is nullptr unless
    // stdin is a pipe.
    impl->stdin_pipe = std::exchange(in.write, nullptr);

    bool pipes = out.read || err.read;
    if (pipes) {
        state->queue = std::make_shared<PipeQueue>();
        // A pipe thread owns its read end, so the handle is cleared here as it is passed on.
        // Streams that are not pipes have a null handle and get no thread.
        for (auto [stream, h] : { std::pair { Stream::Stdout, &out.read }, std::pair { Stream::Stderr, &err.read } })
            if (*h && !start_pipe_thread(state->queue, stream, std::exchange(*h, nullptr))) {
                (void)state->kill();
                (void)state->wait_blocking();
                return fail("cannot start reader thread", "spawn");
            }
    }
    // The caller delivers from the queue itself, so no reader thread is started and impl->reader
    // stays false.
    if (reading == Reading::Caller)
        return impl;
    // A child without pipes still needs the reader when on_exit is set, as there is an end to
    // report.
    if (pipes || state->on_exit) {
        if (auto r = start_reader(state); !r) {
            (void)state->kill();
            (void)state->wait_blocking();
            return fail(fmt::format("cannot start reader thread: {}", r.error().message), "spawn");
        }
        impl->reader = true;
    }
    return impl;
}

} // namespace detail

Result<std::unique_ptr<Child>> spawn(SpawnOptions options)
{
    auto impl = TRY(spawn_impl(std::move(options), {}));
    return std::make_unique<Child>(std::move(impl));
}

// The child gets no standard handles and no job. Closing its process handle does not end it; it
// only gives up waiting for it and learning its exit status.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            std::optional<std::filesystem::path> cwd)
{
    auto env = qv::env::child_environment();
    std::wstring path = TRY(resolve_program(program, env));
    std::vector<std::string> argv { program };
    argv.insert(argv.end(), args.begin(), args.end());
    Started s = TRY(create_process(path, argv, environment_block(std::move(env)), cwd, nullptr, nullptr, nullptr,
                                   DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW, false));
    close_handle(s.process);
    return {};
}

std::optional<std::filesystem::path> current_exe()
{
    std::wstring buf(MAX_PATH, L'\0');
    // A result equal to the buffer's size means the path was cut off, so the buffer doubles and
    // the call is repeated: 260, 520 and so on up to 33280, the first size above 32768 and the
    // last one tried.
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return std::nullopt;
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        if (buf.size() > 32768)
            return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

} // namespace qv::proc
