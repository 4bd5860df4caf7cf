// quorvane-terminal: run the tools of the account's installed modules from a terminal.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <langinfo.h>

#include <fmt/format.h>

#include "session.h"
#include "tui.h"

int main(int argc, char** argv)
{
    using namespace qv::tui;
    std::setlocale(LC_ALL, "");
    // Box drawing and field text are UTF-8 whatever the inherited locale says.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto options = parse_args(args);
    if (!options) {
        fmt::print(stderr, "error: {}\n(run with --help for usage)\n", options.error().message);
        return 2;
    }
    if (options->help) {
        fmt::print("{}", help_text());
        return 0;
    }
    if (options->version) {
        fmt::print("{}", version_line());
        return 0;
    }
    auto session = read_session(session_file_path(*options));
    if (!session) {
        fmt::print(stderr, "error: {}\nhint: log in to the Quorvane desktop app first, or set --session-file\n",
            session.error().message);
        return 2;
    }
    if (options->vora_base)
        session->base_url = *options->vora_base;
    else
        fmt::print("{}", banner());
    std::fflush(stdout);
    run_tui(*session, qv::system_clock());
    return 0;
}
