// quorvane-web-fetch: the qv_web_fetch tool of quorvane-tools, which runs it, in a program of
// its own so that no other tool loads the HTTP and TLS libraries. The parameters come as one
// JSON value on standard input; the answer is the tool's: success text on standard output
// (status 0) or error text on standard error (status 1).

#include <cstdio>

#include <unistd.h>

#include "local/params.h"
#include "local/program_start.h"
#include "local/stdio.h"
#include "net_guard/web_fetch.h"

int main()
{
    tools::local::prepare_streams();
    tools::local::prepare_network();
    using tools::local::ToolResult;
    ToolResult result = []() -> ToolResult {
        std::string text = TRY(tools::local::read_stdin_text());
        qv::Json params = TRY(tools::local::parse_params(text, tools::local::ParamSource::Stdin));
        return tools::net_guard::qv_web_fetch(params);
    }();
    if (result)
        tools::local::write_fd(STDOUT_FILENO, *result);
    else
        tools::local::write_fd(STDERR_FILENO, result.error().message);
    // A lookup thread still blocked in the resolver ends with the process.
    std::fflush(nullptr);
    ::_exit(result ? 0 : 1);
}
