// A small module program for the tests: reads one JSON request on standard input and acts on
// its "action". Installed under the name "sample-noread" it never reads its input.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

void answer(const nlohmann::ordered_json& j)
{
    std::string text = j.dump();
    std::fwrite(text.data(), 1, text.size(), stdout);
}

} // namespace

int main(int, char** argv)
{
    std::string self = argv[0];
    if (self.ends_with("sample-noread")) {
        // Shuts its input and stays: only a kill ends it.
        ::close(0);
        for (;;)
            ::pause();
    }
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto request = nlohmann::json::parse(input, nullptr, false);
    if (request.is_discarded()) {
        std::fputs("request is not JSON", stderr);
        return 2;
    }
    std::string action = request.value("action", "");
    const auto& params = request["params"];
    if (action == "echo") {
        answer({ { "ok", true }, { "result", { { "request", input }, { "params", params } } } });
    } else if (action == "fail") {
        answer({ { "ok", false }, { "error", "the module said no" } });
    } else if (action == "exit3") {
        std::fputs("boom\n", stderr);
        answer({ { "ok", true } });
        return 3;
    } else if (action == "kill") {
        std::raise(SIGKILL);
    } else if (action == "flood") {
        std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 50; ++i)
            std::fwrite(chunk.data(), 1, chunk.size(), stdout);
    } else if (action == "stderr_flood") {
        // More than a pipe holds on the other stream before the answer.
        std::string chunk(1 << 20, 'e');
        for (int i = 0; i < 4; ++i)
            std::fwrite(chunk.data(), 1, chunk.size(), stderr);
        answer({ { "ok", true }, { "result", "after noise" } });
    } else if (action == "badjson") {
        std::fputs("not json at all\n", stdout);
    } else if (action == "log_then_json") {
        std::fputs("starting up\n{\"ok\":true}\n", stdout);
    } else if (action == "null_result") {
        std::fputs("  \n{\"ok\":true,\"result\":null}\n ", stdout);
    } else if (action == "no_ok") {
        std::fputs("{\"result\":1}", stdout);
    } else if (action == "hang") {
        for (;;)
            ::pause();
    } else if (action == "env") {
        nlohmann::json vars = nlohmann::json::array();
        for (char** e = environ; *e; ++e)
            vars.push_back(*e);
        answer({ { "ok", true }, { "result", vars } });
    } else {
        answer({ { "ok", false }, { "error", "unknown action " + action } });
    }
    return 0;
}
