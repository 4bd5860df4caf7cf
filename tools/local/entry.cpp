#include "local/entry.h"

#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "core/utf8.h"
#include "core/version.h"
#include "local/dispatch.h"
#include "local/params.h"
#include "local/tool_name.h"

namespace tools::local {

namespace {

int run_tool(const std::vector<std::string>& args, const EntryIo& io)
{
    if (args.empty()) {
        io.write_stderr("usage: quorvane-tools <tool_name> [params_json_or_-]\n");
        io.write_stderr("  pass params as argv[2] OR pass \"-\" to read JSON params from stdin\n");
        io.write_stderr(fmt::format("  valid tool names: {}\n", member_list()));
        return 2;
    }
    const std::string& name = args[0];
    LocalToolName tool = from_str(name);
    if (tool_name(tool) != name) {
        io.write_stderr(fmt::format("unknown tool: {} (valid: {})\n", qv::utf8::lossy(name), member_list()));
        return 1;
    }
    std::string text;
    ParamSource source = ParamSource::Argv;
    if (args.size() == 1 || args[1] == "-") {
        source = ParamSource::Stdin;
        auto in = io.read_stdin();
        if (!in) {
            io.write_stderr(fmt::format("could not read stdin: {}\n", in.error().message));
            return 1;
        }
        text = std::move(*in);
    } else {
        text = args[1];
    }
    auto params = parse_params(text, source);
    if (!params) {
        io.write_stderr(fmt::format("{}\n", params.error().message));
        return 1;
    }
    ToolResult result = dispatch(tool, *params);
    if (!result) {
        io.write_stderr(fmt::format("{}\n", result.error().message));
        return 1;
    }
    io.write_stdout(*result);
    return 0;
}

} // namespace

std::string banner() { return fmt::format("[quorvane-tools] quorvane-tools v{} (build {})", qv::build::VERSION, BUILD_STAMP); }

int run_entry(const std::vector<std::string>& args, const EntryIo& io)
{
    io.write_stderr(banner() + "\n");
    // Tools answer with ToolResult; anything thrown on the way (a failed allocation, a library
    // error) still becomes an error line and status 1, never an abort.
    // Kept in a fixed buffer: copying the description must not throw in turn.
    char what[256] = "unknown exception";
    try {
        return run_tool(args, io);
    } catch (const std::exception& e) {
        std::snprintf(what, sizeof what, "%s", e.what());
    } catch (...) {
    }
    try {
        std::string tool = args.empty() ? "quorvane-tools" : qv::utf8::lossy(args[0]);
        io.write_stderr(fmt::format("{}: internal error: {}\n", tool, what));
    } catch (...) {
    }
    return 1;
}

} // namespace tools::local
