#include "worker/worker.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/env.h"
#include "core/file_lock.h"
#include "core/process.h"
#include "core/resources.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/utf8_path.h"
#include "worker/client_logs.h"
#include "worker/run_report.h"
#include "worker/run_request.h"
#include "worker/run_result.h"

namespace qv::agent::worker {
namespace fs = std::filesystem;
namespace {

// Keeps the limit's milliseconds far inside the clock's range.
constexpr uint64_t MAX_CLIENT_TIME_LIMIT_SECONDS = uint64_t { 1 } << 32;

void say(std::string_view line) { fmt::print(stderr, "qv-agent-worker: {}\n", line); }

bool is_regular(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string os_text(const Error& e) { return e.os_error ? text::os_error(e.os_error) : e.message; }

// A positive whole number from the environment (at most `ceiling`), else the default.
template<typename T>
T env_limit(const char* name, T fallback, uint64_t ceiling)
{
    auto v = env::get_nonblank(name);
    if (!v)
        return fallback;
    auto t = text::trim_ascii(*v);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size() || n == 0)
        return fallback;
    return static_cast<T>(std::min(n, ceiling));
}

struct LogRead {
    std::string text; // empty when unreadable or not UTF-8
    bool cut = false;
};

// At most `limit` bytes of the file: its beginning, or with `tail` its end, cut on a
// character boundary.
LogRead read_log(const fs::path& path, size_t limit, bool tail)
{
    LogRead out;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return out;
    in.seekg(0, std::ios::end);
    auto end = in.tellg();
    if (end < 0)
        return out;
    size_t size = static_cast<size_t>(end);
    size_t start = 0;
    if (size > limit) {
        out.cut = true;
        if (tail)
            start = size - limit;
    }
    std::string buf(std::min(size, limit), '\0');
    in.seekg(static_cast<std::streamoff>(start));
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    buf.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    if (out.cut) {
        if (tail) {
            buf.erase(0, buf.size() - text::tail_utf8(buf, buf.size()).size());
        } else if (!buf.empty()) {
            // The read may stop inside a character: drop its first bytes (unless the read holds
            // only continuation bytes, too few for one).
            size_t lead = text::char_start(buf, buf.size());
            bool stray = utf8::is_continuation(buf[lead]) && buf.size() - lead < 4;
            if (!stray && utf8::decode(buf, lead).length == 0)
                buf.resize(lead);
        }
    }
    if (utf8::is_valid(buf))
        out.text = std::move(buf);
    return out;
}

RunResult run_client(const RunRequest& request, const fs::path& client, const fs::path& dir, const ClientLogs& logs)
{
    RunResult r;
    auto started = std::chrono::steady_clock::now();
    auto elapsed_ms = [&] {
        auto d = std::chrono::steady_clock::now() - started;
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    auto not_started = [&](std::string reason) {
        r.finished = false;
        r.error = "could not run qvane: " + reason;
        r.duration_ms = elapsed_ms();
        return r;
    };

    for (std::string_view v : { std::string_view(request.prompt), std::string_view(request.jwt),
                                std::string_view(request.base_url),
                                std::string_view(request.model_id ? *request.model_id : std::string()) })
        if (v.find('\0') != std::string_view::npos)
            return not_started("nul byte found in provided data");

    proc::SpawnOptions o;
    o.program = fs::absolute(client).string();
    o.args = { "ask", request.prompt, "--json" };
    if (request.model_id && !text::trim_white_space(*request.model_id).empty()) {
        o.args.push_back("--model");
        o.args.push_back(*request.model_id);
    }
    o.env = env::child_environment({ { "VORA_JWT", request.jwt }, { "VORA_BASE_URL", request.base_url } });
    o.cwd = dir;
    o.stdin_mode = proc::Stdio::Null;
    o.new_process_group = true;
    auto child = logs.spawn(std::move(o));
    if (!child)
        return not_started(os_text(child.error()));

    auto limit = std::chrono::seconds(env_limit<int64_t>(CLIENT_TIME_LIMIT_ENV, DEFAULT_CLIENT_TIME_LIMIT.count(), MAX_CLIENT_TIME_LIMIT_SECONDS));
    auto status = (*child)->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    bool timed_out = false;
    std::optional<proc::ExitStatus> ended;
    if (status && *status) {
        ended = **status;
    } else {
        timed_out = status.has_value();
        (void)(*child)->kill_group(proc::Child::SIGKILL_VALUE);
        if (auto s = (*child)->wait())
            ended = *s;
    }
    r.duration_ms = elapsed_ms();
    r.finished = true;
    if (!ended)
        ended = proc::ExitStatus { .code = std::nullopt, .signal = proc::Child::SIGKILL_VALUE };
    r.exit_code = ended->code ? *ended->code : -1;

    size_t read_limit = env_limit<size_t>(OUTPUT_READ_LIMIT_ENV, DEFAULT_OUTPUT_READ_LIMIT, DEFAULT_OUTPUT_READ_LIMIT);
    LogRead out = read_log(dir / "stdout.log", read_limit, false);
    LogRead err = read_log(dir / "stderr.log", read_limit, true);
    r.output_truncated = out.cut || err.cut;

    AskAnswer answer = parse_ask_json(out.text);
    r.content = std::move(answer.content);
    r.usage = std::move(answer.usage);
    if (answer.duration_ms)
        r.duration_ms = *answer.duration_ms;
    if (timed_out)
        r.error = fmt::format("qvane did not finish within {} seconds and was stopped", limit.count());
    else if (answer.error)
        r.error = std::move(answer.error);
    else if (!ended->success())
        r.error = failed_exit_error(err.text, *ended);
    return r;
}

std::string exit_text(const RunResult& r) { return r.finished && r.exit_code ? fmt::format("Some({})", *r.exit_code) : "None"; }

// A run that ended before its client could run.
RunResult not_started(std::string reason)
{
    RunResult r;
    r.error = std::move(reason);
    return r;
}

// Records the run in its folder (result.json, then done) and reports it through a client on
// `clock`; the exit status. Once the request is read the report is always made, also when the
// client never ran or the folder cannot take the record: nothing else tells the cloud, where
// the run would stay "running".
int finish_run(const RunRequest& request, const fs::path& dir, const RunResult& result, Clock& clock)
{
    RunStatus status = status_of(result);
    bool recorded = false;
    if (auto w = qv::fs::write_file_atomic_locked(dir / "result.json", encode_result(result), qv::fs::PRIVATE_FILE_MODE); !w)
        say(w.error().message);
    else if (auto d = qv::fs::write_file_atomic_locked(dir / "done", run_status_text(status), qv::fs::PRIVATE_FILE_MODE); !d)
        say(d.error().message);
    else
        recorded = true;
    if (recorded)
        say(fmt::format("run {} finished status={} exit={}", request.run_id, run_status_text(status), exit_text(result)));

    // The cloud where the desktop finds it; the run's own token goes with the report.
    if (auto reported = report_to_vora(cloud::Client(cloud::Context { .clock = clock }), request, result); !reported)
        say(fmt::format("could not report run {} to VORA: {}", request.run_id, reported.error().message));
    return recorded && status == RunStatus::Succeeded ? 0 : 1;
}

} // namespace

Result<fs::path> run_dir_from_args(std::span<const std::string> args)
{
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--run-dir") {
            if (i + 1 >= args.size())
                return fail("--run-dir requires a path");
            return utf8_path(args[i + 1]);
        }
        if (args[i].starts_with("--run-dir="))
            return utf8_path(args[i].substr(10));
    }
    return fail("missing --run-dir argument");
}

Result<fs::path> find_client()
{
    std::vector<fs::path> candidates;
    if (auto res = env::get(RESOURCES_DIR_ENV); res && utf8::is_valid(*res)) {
        candidates.push_back(utf8_path(*res) / CLIENT_NAME);
        candidates.push_back(utf8_path(*res) / "bin" / CLIENT_NAME);
    }
    auto exe = proc::current_exe();
    if (exe && exe->has_parent_path()) {
        fs::path d = exe->parent_path();
        candidates.push_back(d / CLIENT_NAME);
        candidates.push_back(d / "bin" / CLIENT_NAME);
        candidates.push_back(d / "resources" / CLIENT_NAME);
        for (fs::path up = d;; up = up.parent_path()) {
            if (is_regular(up / "resources" / CLIENT_NAME))
                candidates.push_back(up / "resources" / CLIENT_NAME);
            if (!up.has_parent_path() || up.parent_path() == up)
                break;
        }
    }
    for (const auto& c : candidates)
        if (is_regular(c))
            return c;
    // Only absolute PATH entries: an empty or relative one would run whatever the working
    // directory holds under that name.
    if (auto path = env::get("PATH")) {
        std::string_view rest = *path;
        while (true) {
            size_t colon = rest.find(':');
            std::string_view entry = rest.substr(0, colon);
            if (!entry.empty() && entry.front() == '/' && is_regular(fs::path(entry) / CLIENT_NAME))
                return fs::path(entry) / CLIENT_NAME;
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    std::string listed;
    for (const auto& c : candidates)
        listed += (listed.empty() ? "" : ", ") + c.string();
    return failf("could not find the {} binary. Looked in: {}", CLIENT_NAME, listed);
}

int worker_main(std::span<const std::string> args, Clock& clock)
{
    auto dir_arg = run_dir_from_args(args);
    if (!dir_arg) {
        say(dir_arg.error().message);
        return 1;
    }
    fs::path dir = *dir_arg;
    fs::path meta = dir / "meta.json";

    auto text = qv::fs::read_file(meta);
    if (!text) {
        say(fmt::format("reading {}: {}", meta.string(), os_text(text.error())));
        return 1;
    }
    if (!utf8::is_valid(*text)) {
        say(fmt::format("reading {}: stream did not contain valid UTF-8", meta.string()));
        return 1;
    }
    auto request = parse_run_request(*text);
    if (!request) {
        say(fmt::format("parsing {}: {}", meta.string(), request.error().message));
        return 1;
    }
    // The token now lives in this process only; the folder outlives the run.
    if (auto scrubbed = scrub_token(meta, *text); !scrubbed)
        say(fmt::format("could not remove the token from {}: {}", meta.string(), scrubbed.error().message));

    auto client = find_client();
    if (!client) {
        say(client.error().message);
        return finish_run(*request, dir, not_started(client.error().message), clock);
    }
    say(fmt::format("run {} -> {}", request->run_id, client->string()));

    fs::path work_dir = dir.empty() ? fs::current_path() : fs::absolute(dir);
    auto logs = ClientLogs::create(dir / "stdout.log", dir / "stderr.log");
    if (!logs) {
        say(logs.error().message);
        return finish_run(*request, dir, not_started(logs.error().message), clock);
    }
    RunResult result = run_client(*request, *client, work_dir, *logs);
    logs->close();
    return finish_run(*request, dir, result, clock);
}

} // namespace qv::agent::worker
