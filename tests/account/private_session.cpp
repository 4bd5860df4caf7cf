// Puts the test program on a private D-Bus session bus with an unlocked keyring of its own:
// before main, the program starts itself again under scripts/with-test-session.sh. So the
// tests never touch the user's keyring, however they are started.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "support/paths.h"

namespace {

const bool g_in_private_session = [] {
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e) == "QV_ACCOUNT_PRIVATE_SESSION=1")
            return true;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t start = 0; start < raw.size();) {
        auto end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    auto script = (qv::testing::source_root() / "scripts" / "with-test-session.sh").string();
    std::vector<char*> argv;
    argv.push_back(script.data());
    std::string self = "/proc/self/exe";
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0)
        self.assign(exe, static_cast<size_t>(n));
    argv.push_back(self.data());
    for (size_t i = 1; i < args.size(); ++i)
        argv.push_back(args[i].data());
    argv.push_back(nullptr);
    // The environment of the new program: ours, marked, without the outer session's mark.
    std::vector<std::string> env_text = { "QV_ACCOUNT_PRIVATE_SESSION=1" };
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (!entry.starts_with("QV_IN_TEST_SESSION=") && !entry.starts_with("QV_ACCOUNT_PRIVATE_SESSION="))
            env_text.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(script.c_str(), argv.data(), envp.data());
    return false; // exec failed: run on whatever bus there is
}();

} // namespace
