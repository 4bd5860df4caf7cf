// A child for the Windows tests:
//   qv-test-child exit <n>        ends with the 32-bit code n (decimal, up to 4294967295)
//   qv-test-child cat             copies its input to its output
//   qv-test-child env <name>...   prints each variable's value (or "<unset>") on a line
//   qv-test-child args <arg>...   prints each argument as the C runtime read it, on a line
// Named cmd.exe, it prints its own command line as it got it instead; named taskkill.exe, it
// writes its command line to the file QV_TEST_TASKKILL_LOG names and fails, as a taskkill that
// cannot end the tree would. Text goes out as UTF-8.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include <windows.h>

namespace {

void put_line(const wchar_t* text)
{
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out += "\n";
    DWORD put = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &put, nullptr);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::wstring self = argv[0];
    std::wstring base = self.substr(self.find_last_of(L"\\/") == std::wstring::npos ? 0 : self.find_last_of(L"\\/") + 1);
    if (::_wcsicmp(base.c_str(), L"cmd.exe") == 0 || ::_wcsicmp(base.c_str(), L"cmd") == 0) {
        put_line(::GetCommandLineW());
        return 0;
    }
    if (::_wcsicmp(base.c_str(), L"taskkill.exe") == 0 || ::_wcsicmp(base.c_str(), L"taskkill") == 0) {
        if (const wchar_t* log = _wgetenv(L"QV_TEST_TASKKILL_LOG")) {
            HANDLE f = ::CreateFileW(log, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            const wchar_t* line = ::GetCommandLineW();
            DWORD put = 0;
            ::WriteFile(f, line, static_cast<DWORD>(::wcslen(line) * sizeof(wchar_t)), &put, nullptr);
            ::CloseHandle(f);
        }
        return 1;
    }
    if (argc >= 3 && std::wcscmp(argv[1], L"exit") == 0)
        ::ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)));
    if (argc >= 2 && std::wcscmp(argv[1], L"cat") == 0) {
        char buf[4096];
        DWORD got = 0, put = 0;
        HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE), out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        while (::ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0)
            ::WriteFile(out, buf, got, &put, nullptr);
        return 0;
    }
    if (argc >= 2 && std::wcscmp(argv[1], L"env") == 0) {
        for (int i = 2; i < argc; ++i) {
            const wchar_t* v = _wgetenv(argv[i]);
            put_line(v ? v : L"<unset>");
        }
        return 0;
    }
    if (argc >= 2 && std::wcscmp(argv[1], L"args") == 0) {
        for (int i = 2; i < argc; ++i)
            put_line(argv[i]);
        return 0;
    }
    return 2;
}
