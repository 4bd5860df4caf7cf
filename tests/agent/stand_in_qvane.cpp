// A stand-in for the companion client `qvane`: records how it was called (arguments, working
// directory, the two cloud variables) into qvane-call.json in its working directory, then
// answers as QV_STAND_IN_QVANE says:
//   success (default)  a JSON answer with content, usage and duration_ms, exit 0
//   text               plain text on stdout, exit 0
//   json-error         {"error":"quota"}, exit 0
//   fail               "boom" on stderr, exit 3
//   silent-fail        nothing, exit 3
//   big-stderr         5000 bytes on stderr, exit 1
//   hang               starts a sleeping grandchild (pid in grandchild.pid), then sleeps
//   huge               QV_STAND_IN_BYTES bytes of text on stdout (default 70 MiB), exit 0
//   crash              ends itself with SIGSEGV
//   slow               sleeps QV_STAND_IN_SLEEP_MS (default 2000), then answers as success
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

std::string env_or(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

void record(int argc, char** argv)
{
    nlohmann::json call;
    call["args"] = nlohmann::json::array();
    for (int i = 1; i < argc; ++i)
        call["args"].push_back(argv[i]);
    call["cwd"] = std::filesystem::current_path().string();
    for (const char* name : { "VORA_JWT", "VORA_BASE_URL", "QV_AGENT_RUN_ID" })
        call[name] = std::getenv(name) ? nlohmann::json(std::getenv(name)) : nlohmann::json(nullptr);
    struct sigaction pipe_action {};
    ::sigaction(SIGPIPE, nullptr, &pipe_action);
    call["sigpipe_default"] = pipe_action.sa_handler == SIG_DFL;
    std::ofstream("qvane-call.json") << call.dump();
}

void write_all(int fd, const std::string& s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::write(fd, s.data() + off, s.size() - off);
        if (n <= 0)
            std::_Exit(4);
        off += static_cast<size_t>(n);
    }
}

} // namespace

int main(int argc, char** argv)
{
    record(argc, argv);
    std::string mode = env_or("QV_STAND_IN_QVANE", "success");
    if (mode == "slow") {
        ::usleep(static_cast<useconds_t>(std::stoul(env_or("QV_STAND_IN_SLEEP_MS", "2000")) * 1000));
        mode = "success";
    }
    if (mode == "success") {
        write_all(1, R"({"content":"Hello\n\nworld","usage":{"input_tokens":3,"output_tokens":5},"duration_ms":42})");
        return 0;
    }
    if (mode == "text") {
        write_all(1, "  plain answer\n");
        return 0;
    }
    if (mode == "json-error") {
        write_all(1, R"({"error":"quota"})");
        return 0;
    }
    if (mode == "fail") {
        write_all(2, "boom\n");
        return 3;
    }
    if (mode == "silent-fail")
        return 3;
    if (mode == "big-stderr") {
        write_all(2, std::string(5000, 'e'));
        return 1;
    }
    if (mode == "hang") {
        pid_t child = ::fork();
        if (child == 0) {
            for (;;)
                ::pause();
        }
        std::ofstream("grandchild.pid") << child;
        for (;;)
            ::pause();
    }
    if (mode == "huge") {
        size_t total = std::stoull(env_or("QV_STAND_IN_BYTES", "73400320"));
        std::string chunk(1 << 20, 'x');
        for (size_t done = 0; done < total;) {
            size_t n = std::min(chunk.size(), total - done);
            write_all(1, chunk.substr(0, n));
            done += n;
        }
        return 0;
    }
    if (mode == "crash") {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    write_all(2, "unknown stand-in mode\n");
    return 2;
}
