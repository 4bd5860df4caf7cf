// qv-dispatch: calls the desktop program's commands without a window, for tests.
//
//   qv-dispatch [--setup] <command> ['<json args>']   one call; exit 0 on {"ok"}, 1 on {"err"}
//   qv-dispatch [--setup]                              one {"cmd": ..., "args": {...}} per stdin line
//
// Every answer is one JSON line on standard output: {"ok": value} or {"err": value} (with the
// request's "id" when it had one). The calls come from the application's own page of the
// window "main", so they pass the same access check and command thread as in the program.
// --setup runs the start-up hook first (its lines go to standard error).

#include <cstdio>
#include <iostream>
#include <string>

#include "application/run.h"
#include "application/wiring.h"
#include "core/json.h"
#include "dispatch/dispatcher.h"
#include "shell/headless_shell.h"

namespace {

using qv::Json;
using qv::OrderedJson;

OrderedJson answer(const qv::shell::CommandOutcome& outcome)
{
    OrderedJson line = OrderedJson::object();
    if (outcome)
        line["ok"] = *outcome;
    else
        line["err"] = outcome.error();
    return line;
}

qv::shell::CommandOutcome call(qv::shell::HeadlessShell& shell, const std::string& command, Json args)
{
    auto future = shell.invoke("main", shell.app_page_url(), command, std::move(args));
    return future.get();
}

void print_line(const OrderedJson& line)
{
    std::string text = qv::dump_compact(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int usage()
{
    std::fputs("usage: qv-dispatch [--setup] [<command> ['<json args>']]\n", stderr);
    return 2;
}

int serve_lines(qv::shell::HeadlessShell& shell)
{
    std::string text;
    while (std::getline(std::cin, text)) {
        if (text.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        OrderedJson line;
        auto request = qv::parse_json(text);
        if (!request || !request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
            line["err"] = request ? std::string("a request is {\"cmd\": name, \"args\": {...}}")
                                  : "request is not JSON: " + request.error().message;
            print_line(line);
            continue;
        }
        Json args = request->value("args", Json::object());
        line = answer(call(shell, (*request)["cmd"].get<std::string>(), std::move(args)));
        if (request->contains("id"))
            line["id"] = OrderedJson((*request)["id"]);
        print_line(line);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    bool run_setup = false;
    if (argc > first && std::string(argv[first]) == "--setup") {
        run_setup = true;
        ++first;
    }
    if (argc - first > 2)
        return usage();

    qv::shell::HeadlessShell shell;
    qv::application::Program program(shell);

    if (run_setup) {
        qv::Result<void> done;
        shell.run_on_main_thread_blocking([&] { done = program.setup(); });
        if (!done) {
            std::fprintf(stderr, "Failed to setup app: %s\n", done.error().message.c_str());
            return 1;
        }
    }

    int rc = 0;
    if (argc - first == 0) {
        rc = serve_lines(shell);
    } else {
        Json args = Json::object();
        if (argc - first == 2) {
            auto parsed = qv::parse_json(argv[first + 1]);
            if (!parsed) {
                std::fprintf(stderr, "qv-dispatch: arguments are not JSON: %s\n", parsed.error().message.c_str());
                return 2;
            }
            args = std::move(*parsed);
        }
        auto outcome = call(shell, argv[first], std::move(args));
        print_line(answer(outcome));
        rc = outcome ? 0 : 1;
    }
    program.dispatcher().wait_async_idle();
    // The exit events reach the exit handler, as when the window closes.
    shell.request_exit(0);
    shell.wait_for_exit(std::chrono::seconds(10));
    // The exit code is set before the exit events run on the shell's thread; they reach the
    // program, so it must outlive them.
    shell.drain();
    // The dispatcher goes first; late calls get the shell's own answer.
    shell.set_command_handler({});
    return rc;
}
