// qv-dispatch: calls the desktop program's commands without a window, for tests.
//
//   qv-dispatch [--setup] [--leftovers] <command> ['<json args>']   one call; exit 0 on {"ok"}, 1 on {"err"}
//   qv-dispatch [--setup] [--leftovers]                              one {"cmd": ..., "args": {...}} per stdin line
//
// Every answer is one JSON line on standard output: {"ok": value} or {"err": value} (with the
// request's "id" when it had one). The calls come from the application's own page of the
// window "main", so they pass the same access check and command thread as in the program.
// --setup runs the start-up hook first (its lines go to standard error).
// --leftovers: once the program has ended (exit handler run, program and shell gone), one more
// line {"leftovers": {"threads": [names], "children": [names]}}: what still runs besides the
// main thread, and the child processes not reaped.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <unistd.h>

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
    std::fputs("usage: qv-dispatch [--setup] [--leftovers] [<command> ['<json args>']]\n", stderr);
    return 2;
}

std::string first_line(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The other threads of this process and its child processes (by their names), as /proc shows them.
OrderedJson leftovers()
{
    OrderedJson threads = OrderedJson::array();
    OrderedJson children = OrderedJson::array();
    std::error_code ec;
    auto self = std::to_string(::getpid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec))
        if (task.path().filename() != self)
            threads.push_back(first_line(task.path() / "comm"));
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        auto stat = first_line(entry.path() / "stat");
        auto close = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid())
            children.push_back(first_line(entry.path() / "comm"));
    }
    return OrderedJson { { "threads", threads }, { "children", children } };
}

// What is left a moment after the end: a thread in its last instructions is not counted.
void print_leftovers()
{
    OrderedJson left;
    for (int i = 0; i < 40; ++i) {
        left = leftovers();
        if (left["threads"].empty() && left["children"].empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    print_line(OrderedJson { { "leftovers", left } });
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

int run(bool run_setup, int argc, char** argv, int first)
{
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

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    bool run_setup = false;
    bool report_leftovers = false;
    for (; argc > first; ++first) {
        std::string flag = argv[first];
        if (flag == "--setup")
            run_setup = true;
        else if (flag == "--leftovers")
            report_leftovers = true;
        else
            break;
    }
    if (argc - first > 2)
        return usage();
    int rc = run(run_setup, argc, argv, first);
    if (report_leftovers)
        print_leftovers();
    return rc;
}
