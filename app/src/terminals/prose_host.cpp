#include "terminals/prose_host.h"

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "cloud/connection.h"
#include "core/crypto.h"
#include "core/env.h"
#include "core/process.h"
#include "core/resources.h"
#include "core/text.h"
#include "core/utf8.h"
#include "gateway_config/gateway_config.h"
#include "terminals/prose_model_map.h"

namespace qv::prose_host {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view EXAMPLES_DIR = "dist/extensions/open-prose/skills/prose/examples";
constexpr std::string_view NOT_FOUND = "Couldn't find that workflow. Try one of the built-in options.";

bool path_exists(const stdfs::path& p)
{
    std::error_code ec;
    return stdfs::exists(p, ec);
}

std::string path_text(const stdfs::path& p) { return utf8::lossy(p.string()); }

std::string without_cr(std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

class ProseHandle {
public:
    std::string id;
    std::string workflow_file;
    uint64_t started_at = 0;
    terminals::ChunkBuffer chunks;
    std::mutex status_mutex;
    std::string status = "running";
    std::mutex sink_mutex;
    EventSink sink;
    std::mutex slot_mutex;
    std::shared_ptr<proc::Child> child;

    void emit(std::string_view event, const Json& payload)
    {
        std::lock_guard lock(sink_mutex);
        if (!sink)
            return;
        try {
            sink(event, payload);
        } catch (...) {
        }
    }

    uint64_t push_chunk(std::string stream, std::string data)
    {
        auto chunk = chunks.push(std::move(stream), std::move(data));
        Json c;
        to_json(c, chunk);
        emit("prose:chunk", Json { { "session_id", id }, { "chunk", c } });
        return chunk.seq;
    }

    void set_status(const std::string& next)
    {
        {
            std::lock_guard lock(status_mutex);
            if (status == next)
                return;
            status = next;
        }
        emit("prose:status", Json { { "session_id", id }, { "status", next } });
    }

    // The exit watcher waits for this so that every line the run printed is in before its end.
    std::mutex drained_mutex;
    std::condition_variable drained_cv;
    bool drained = false;

    void wait_drained(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(drained_mutex);
        drained_cv.wait_for(lock, limit, [&] { return drained; });
    }

    // The end of standard output completes a run unless its end was already settled.
    void output_ended()
    {
        {
            std::lock_guard lock(drained_mutex);
            drained = true;
        }
        drained_cv.notify_all();
        {
            std::lock_guard lock(status_mutex);
            if (status == "error" || status == "killed" || status == "complete")
                return;
            status = "complete";
        }
        emit("prose:status", Json { { "session_id", id }, { "status", "complete" } });
    }

    std::string read_status()
    {
        std::lock_guard lock(status_mutex);
        return status;
    }
};

const std::vector<ProseExample>& prose_examples()
{
    static const std::vector<ProseExample> EXAMPLES = {
        { "Explore Codebase", "Read a folder and tell you what it does.", "workflow", "workflows/explore.prose", { "@explorer" }, 1 },
        { "Code Review", "Three specialists look at the same files for bugs, performance, and clarity.", "workflow",
          "workflows/code-review.prose", { "@reviewer" }, 3 },
        { "Fix Tests", "Write a failing test, then make it pass. Repeats until green.", "workflow", "workflows/fix-tests.prose",
          { "@tester" }, 1 },
        { "Plan a Project", "Five specialists map out features, risks, schedule, dependencies, and questions.", "workflow",
          "workflows/plan-project.prose", { "@planner" }, 5 },
        { "Pair Debug", "Three specialists on a bug: reproduce, hypothesize, verify.", "workflow", "workflows/pair-debug.prose",
          { "@debugger" }, 3 },
        { "Docs From Code", "Read the source, write README, CHANGELOG, and API reference in parallel.", "workflow",
          "workflows/docs-from-code.prose", { "@docwriter" }, 3 },
        { "@explorer", "Read-only codebase research. Safe for untrusted code.", "specialist", "specialists/explorer.prose", {}, 1 },
        { "@reviewer", "Reads one file, returns a checklist of issues.", "specialist", "specialists/reviewer.prose", {}, 1 },
        { "@tester", "Writes failing tests, then makes them pass.", "specialist", "specialists/tester.prose", {}, 1 },
        { "@docwriter", "Reads code, writes markdown.", "specialist", "specialists/docwriter.prose", {}, 1 },
        { "@planner", "Reads requirements, writes a structured plan with questions.", "specialist", "specialists/planner.prose",
          {}, 1 },
        { "@debugger", "Reproduces, hypothesizes, and verifies a bug.", "specialist", "specialists/debugger.prose", {}, 1 },
    };
    return EXAMPLES;
}

std::string translate_stderr_to_plain_english(std::string_view text)
{
    std::string_view t = text::trim_white_space(text);
    if (t.empty())
        return "";
    auto has = [t](std::string_view needle) { return t.find(needle) != std::string_view::npos; };
    if (has("ENOENT"))
        return "Couldn't find a file the workflow needed.";
    if (has("EACCES") || has("permission denied"))
        return "The workflow didn't have permission to read or write something.";
    if (has("SyntaxError") || has("parse error"))
        return "The workflow file has a problem with its syntax.";
    if (has("timed out") || has("timeout"))
        return "The workflow took too long. You can try again or simplify it.";
    return fmt::format("Something went wrong: {}", t);
}

Result<std::string> resolve_prose_file(const std::string& file_or_slug)
{
    stdfs::path given(file_or_slug);
    if (given.is_absolute()) {
        if (path_exists(given))
            return path_text(given);
        return failf("Couldn't find that file: {}", file_or_slug);
    }
    // A name picks a file inside the workflow folders, never one reached by climbing out.
    for (const auto& part : given)
        if (part == "..")
            return fail(std::string(NOT_FOUND));
    stdfs::path resources = resources_dir();
    for (stdfs::path base : { resources / "prose-library", resources / EXAMPLES_DIR }) {
        stdfs::path candidate = file_or_slug.empty() ? base : base / given;
        if (path_exists(candidate))
            return path_text(candidate);
    }
    return fail(std::string(NOT_FOUND));
}

ProseSessions::ProseSessions(Clock& clock, EventSink sink) : m_clock(clock), m_sink(std::move(sink)) {}

ProseSessions::~ProseSessions() { (void)end_all(); }

std::shared_ptr<ProseHandle> ProseSessions::find(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_table.find(id);
    return it == m_table.end() ? nullptr : it->second;
}

Result<ProseRunResult> ProseSessions::run(const std::string& file_or_slug, const std::optional<std::string>& user_input)
{
    std::string resolved = TRY(resolve_prose_file(file_or_slug));
    auto handle = std::make_shared<ProseHandle>();
    handle->id = crypto::uuid_v4();
    handle->workflow_file = resolved;
    handle->started_at = m_clock.epoch_ms() / 1000;

    stdfs::path resources = resources_dir();
    stdfs::path node = resources / "node";
    stdfs::path script = resources / GATEWAY_SCRIPT;
    if (!path_exists(node))
        return fail("Could not find the bundled runtime. Please reinstall Quorvane.");
    if (!path_exists(script))
        return fail("Could not find the DidiDeza runtime. Please reinstall Quorvane.");
    stdfs::path copy = TRY(prose_model_map::rewrite_to_temp_file_with_input(resolved, user_input));

    std::map<std::string, std::string> env_add;
    env_add["DIDIDEZA_CONFIG_PATH"] = path_text(cloud::didideza_json_path());
    if (auto state = gateway_config::didideza_extensions_dir().parent_path(); !state.empty())
        env_add["DIDIDEZA_STATE_DIR"] = path_text(state);

    proc::SpawnOptions options;
    options.program = path_text(node);
    options.args = { path_text(script), "prose", "run", path_text(copy) };
    options.env = env::child_environment(env_add);
    options.stdin_mode = proc::Stdio::Inherit;
    options.new_process_group = true;
    options.end_group_with_leader = true;
    // Lines not valid UTF-8 arrive repaired rather than dropped: output is never lost.
    std::weak_ptr<ProseHandle> weak = handle;
    options.on_line = [weak](proc::Stream stream, std::string line) {
        auto h = weak.lock();
        if (!h)
            return;
        if (stream == proc::Stream::Stdout)
            h->push_chunk("stdout", without_cr(std::move(line)));
        else
            h->push_chunk("stderr", translate_stderr_to_plain_english(without_cr(std::move(line))));
    };
    options.on_stream_end = [weak](proc::Stream stream, int) {
        if (auto h = weak.lock(); h && stream == proc::Stream::Stdout)
            h->output_ended();
    };
    handle->sink = m_sink;
    auto started = proc::spawn(std::move(options));
    if (!started)
        return failf("Couldn't start the workflow (the underlying runtime failed to launch: {})", started.error().message);
    std::shared_ptr<proc::Child> child(std::move(*started));
    handle->child = child;
    {
        std::lock_guard lock(m_mutex);
        m_table[handle->id] = handle;
    }

    // The exit watcher waits on the child's pidfd with no lock held; whoever empties the slot
    // first (this watcher or a kill) reports the end.
    auto watching = m_watchers.spawn([handle, child](const StopToken& stop) {
        Result<std::optional<proc::ExitStatus>> ended = std::optional<proc::ExitStatus> {};
        while (ended && !*ended) {
            if (stop.stop_requested())
                return;
            ended = child->wait_for(std::chrono::seconds(1));
        }
        // The output readers may still hold the last lines; the group is gone, so the pipe
        // closes soon (bounded in case something else holds it).
        handle->wait_drained(std::chrono::seconds(5));
        {
            std::lock_guard slot(handle->slot_mutex);
            if (!handle->child)
                return;
            handle->child.reset();
        }
        if (!ended) {
            handle->set_status("error");
            handle->push_chunk("system", fmt::format("Workflow couldn't finish: {}", ended.error().message));
        } else if ((*ended)->success()) {
            handle->set_status("complete");
            handle->push_chunk("system", "Workflow finished.");
        } else {
            handle->set_status("error");
            handle->push_chunk("system", fmt::format("Workflow finished with a problem (exit code {}).",
                                                     (*ended)->code ? *(*ended)->code : -1));
        }
    });
    if (!watching) {
        (void)child->kill_group(SIGKILL);
        std::lock_guard lock(m_mutex);
        m_table.erase(handle->id);
        return fail("Couldn't start the workflow (the underlying runtime failed to launch: no thread for its watcher)");
    }
    return ProseRunResult { handle->id, resolved };
}

Result<ProsePollResult> ProseSessions::poll(const std::string& session_id, uint64_t last_seq)
{
    auto handle = find(session_id);
    if (!handle)
        return fail("That workflow has finished. Open it from the Workflow Center.");
    ProsePollResult out;
    out.chunks = handle->chunks.since_with(last_seq, [&] { out.status = handle->read_status(); });
    std::lock_guard slot(handle->slot_mutex);
    out.finished = !handle->child;
    return out;
}

void ProseSessions::kill(const std::string& session_id)
{
    auto handle = find(session_id);
    if (!handle)
        return;
    std::lock_guard slot(handle->slot_mutex);
    if (!handle->child)
        return;
    // Killed before the group goes: its output then ends, and that end must not be taken for
    // the run's completion.
    handle->set_status("killed");
    (void)handle->child->kill_group(SIGKILL);
    handle->push_chunk("system", "Workflow cancelled.");
    handle->child.reset();
}

bool ProseSessions::end_all(std::chrono::milliseconds deadline)
{
    std::vector<std::shared_ptr<ProseHandle>> all;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, h] : m_table)
            all.push_back(h);
    }
    for (auto& h : all) {
        {
            std::lock_guard lock(h->sink_mutex);
            h->sink = nullptr;
        }
        std::shared_ptr<proc::Child> child;
        {
            std::lock_guard slot(h->slot_mutex);
            child = std::move(h->child);
        }
        if (child) {
            (void)child->kill_group(SIGKILL);
            (void)child->wait_for(std::chrono::seconds(2));
        }
    }
    return m_watchers.stop(deadline).empty();
}

Result<ProseCompileResult> prose_compile(const std::string& file_or_slug, std::chrono::milliseconds limit)
{
    std::string resolved = TRY(resolve_prose_file(file_or_slug));
    stdfs::path resources = resources_dir();
    proc::SpawnOptions options;
    options.program = path_text(resources / "node");
    options.args = { path_text(resources / GATEWAY_SCRIPT), "prose", "compile", resolved };
    options.stdin_mode = proc::Stdio::Null;
    options.new_process_group = true;
    options.end_group_with_leader = true;
    proc::CaptureOptions capture;
    capture.timeout = limit;
    auto ran = proc::run_capture(std::move(options), capture);
    if (!ran)
        return failf("Couldn't compile: {}", ran.error().message);
    ProseCompileResult out;
    if (ran->timed_out) {
        out.errors.push_back(translate_stderr_to_plain_english("compile timed out"));
        return out;
    }
    if (!ran->status.success()) {
        out.errors.push_back(translate_stderr_to_plain_english(ran->stderr_text));
        return out;
    }
    out.ok = true;
    if (!ran->stderr_text.empty())
        out.warnings.emplace_back(text::trim_white_space(ran->stderr_text));
    return out;
}

} // namespace qv::prose_host
