// Shell benchmarks, run under a display (scripts/with-test-session.sh build/bin/shell_bench
// [--round-trips | --startup]):
//  1. command round trip page -> native -> page through the command bridge, for 16 B, 1 KiB and
//     64 KiB payloads: to a handler of the bench's own, and to a synchronous arm of the real
//     dispatcher as the program wires it; next to a bare WebKitGTK script-message round trip.
//     The three arms take turns, QV_BENCH_ROUNDS rounds (5) in a rotating order, so that a
//     change of the machine's load reaches all of them;
//  2. the real `quorvane` program's start (signed out in a HOME of its own, every cloud call
//     refused, so it shows its login page), its own start-up probe (QV_STARTUP_PROBE) reporting
//     main() -> window mapped -> own page DOMContentLoaded, next to shell_bench_bare: a bare
//     GTK 3 + WebKitGTK window drawn the same way, with a 64 KiB page from a custom scheme and the
//     same probe. Also spawn -> DOMContentLoaded, spawn -> main() (the loader) and the
//     proportional set size of each program with every process it started 1 s after
//     DOMContentLoaded, from /proc/<pid>/smaps_rollup. The two take turns,
//     QV_BENCH_STARTUP_RUNS runs (5) each, after one start of each that is not counted.
// Medians are printed with their ratios.

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <iterator>
#include <memory>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_state/app_state.h"
#include "cloud/client.h"
#include "core/clock.h"
#include "core/env.h"
#include "core/json.h"
#include "core/process.h"
#include "credential_store/memory_store.h"
#include "dispatch/dispatcher.h"
#include "secrets/friendly.h"
#include "secrets/vault.h"
#include "shell/gtk/gtk_shell.h"

using qv::Json;
using qv::OrderedJson;
namespace fs = std::filesystem;

namespace {

double now_epoch_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Per arm and round: BATCHES batches of BATCH calls for each size.
constexpr int BATCHES = 5;
constexpr int BATCH = 100;
const std::vector<int> SIZES = {16, 1024, 65536};

// In-page loop shared by every arm: `call(text)` must resolve with the echoed text. Reports
// the mean time of each batch, in ms, by size.
std::string round_trip_harness(const std::string& call_expr, const std::string& report_expr)
{
    return R"JS(
(function () {
  function go() {
    var sizes = [16, 1024, 65536], out = {};
    var call = )JS" + call_expr + R"JS(;
    var report = )JS" + report_expr + R"JS(;
    (async function () {
      for (var s of sizes) {
        var data = 'x'.repeat(s), times = [];
        // A new view each turn: warm it up first.
        for (var w = 0; w < 200; ++w) await call(data);
        // The page clock is coarse (1 ms): time batches and take the mean of each.
        for (var b = 0; b < )JS" + std::to_string(BATCHES) + R"JS(; ++b) {
          var t0 = performance.now();
          for (var i = 0; i < )JS" + std::to_string(BATCH) + R"JS(; ++i) {
            var back = await call(data);
            if (back.length !== s) throw new Error('bad echo');
          }
          times.push((performance.now() - t0) / )JS" + std::to_string(BATCH) + R"JS();
        }
        out[s] = times;
      }
      report(out);
    })().catch(function (e) { report({ error: String(e) }); });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', go); else go();
})();
)JS";
}

// What answers the round trips, and the lane the page's calls run on (the shell's own when empty).
struct Echo {
    qv::shell::CommandHandler handler;
    qv::shell::CommandLane lane;
};

// Answers the harness's report and the page's other calls; the echo answers the round trips.
Json round_trips_through(const std::function<Echo(qv::shell::gtk::GtkShell&)>& plug)
{
    auto made = qv::shell::gtk::GtkShell::create({.web_data_dir = fs::path()});
    if (!made) {
        std::fprintf(stderr, "no display: %s\n", made.error().message.c_str());
        std::exit(1);
    }
    auto& shell = **made;
    Json results;
    Echo echo = plug(shell);
    auto handler = [&, echo = echo.handler](const std::string& command, Json args, const qv::shell::CommandCaller& caller,
                                             qv::shell::CommandReply reply) {
        if (command == "qv_get_tier") {
            echo(command, std::move(args), caller, std::move(reply));
        } else if (command == "qv_task_add") {
            results = args;
            reply(OrderedJson(nullptr));
            shell.request_exit(0);
        } else if (command == "first_run_report") {
            reply(OrderedJson {{"needs_vora_login", true}});
        } else {
            reply(OrderedJson(nullptr));
        }
    };
    shell.set_command_handler(handler, echo.lane);
    std::string script = "if (location.protocol === 'qv:') "
        + round_trip_harness("function (d) { return window.__QV_BRIDGE__.invoke('qv_get_tier', { data: d }); }",
                             "function (o) { window.__QV_BRIDGE__.invoke('qv_task_add', o); }");
    auto window = shell.create_window({.label = "main", .title = "bench", .init_script = script});
    if (!window) {
        std::fprintf(stderr, "%s\n", window.error().message.c_str());
        std::exit(1);
    }
    shell.run();
    shell.set_command_handler({});
    return results;
}

// Our bridge: a handler of the bench's own echoes the payload back.
Json shell_round_trips()
{
    return round_trips_through([](qv::shell::gtk::GtkShell&) {
        return Echo {[](const std::string&, Json args, const qv::shell::CommandCaller&, qv::shell::CommandReply reply) {
                         reply(OrderedJson(args["data"]));
                     },
                     {}};
    });
}

// The program's path: the page's call reaches a synchronous arm of the real dispatcher.
Json program_round_trips()
{
    qv::AppState state;
    qv::credential_store::MemoryStore store;
    qv::secrets::Vault vault([] { return qv::Result<fs::path>(qv::fail("the bench keeps no data")); }, store, "qv.bench", qv::system_clock());
    qv::secrets_friendly::EphemeralPool ephemerals;
    qv::cloud::Client cloud(qv::cloud::Context { .clock = qv::system_clock() });
    qv::dispatch::Registry arms;
    arms.add("qv_get_tier", [](qv::dispatch::Call& call) -> qv::dispatch::ArmResult { return OrderedJson(call.args.args()["data"]); });
    std::optional<qv::dispatch::Deps> deps;
    std::unique_ptr<qv::dispatch::Dispatcher> dispatcher;
    return round_trips_through([&](qv::shell::gtk::GtkShell& shell) {
        deps.emplace(qv::dispatch::Deps {.shell = shell, .state = state, .vault = vault, .ephemerals = ephemerals,
                                         .credentials = store, .clock = qv::system_clock(), .cloud = cloud});
        dispatcher = std::make_unique<qv::dispatch::Dispatcher>(arms, *deps);
        return Echo {dispatcher->handler(), dispatcher->lane()};
    });
}

struct Bare {
    GMainLoop* loop = nullptr;
    Json results;
    std::string page_dir;
};

gboolean bare_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* bare = static_cast<Bare*>(data);
    char* text = jsc_value_to_string(value);
    std::string s = text ? text : "";
    g_free(text);
    if (s.rfind("R", 0) == 0) { // the report
        auto parsed = qv::parse_json(s.substr(1));
        bare->results = parsed ? *parsed : Json();
        g_main_loop_quit(bare->loop);
    }
    JSCValue* back = jsc_value_new_string(jsc_value_get_context(value), s.c_str());
    webkit_script_message_reply_return_value(reply, back);
    g_object_unref(back);
    return TRUE;
}

// A bare web view whose page posts to a script-message handler that echoes the text.
Json bare_round_trips()
{
    Bare bare;
    bare.loop = g_main_loop_new(nullptr, FALSE);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(bare_echo), &bare);
    std::string script = round_trip_harness(
        "function (d) { return window.webkit.messageHandlers.bench.postMessage(d); }",
        "function (o) { window.webkit.messageHandlers.bench.postMessage('R' + JSON.stringify(o)); }");
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 800, 600);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    webkit_web_view_load_html(view, "<!doctype html><html><body>bench</body></html>", "http://bench.invalid/");
    gtk_widget_show_all(win);
    g_main_loop_run(bare.loop);
    gtk_widget_destroy(win);
    g_object_unref(ucm);
    g_main_loop_unref(bare.loop);
    return bare.results;
}

// --- start-up ---------------------------------------------------------------------------------

// {proportional, private} kB of a process: the first depends on who else maps the same
// libraries, the second does not.
std::pair<long, long> memory_kb(pid_t pid)
{
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    std::pair<long, long> out {};
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Pss:"))
            out.first = std::atol(line.c_str() + 4);
        else if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
            out.second += std::atol(line.c_str() + line.find(':') + 1);
    }
    return out;
}

pid_t parent_of(pid_t pid)
{
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close != std::string::npos)
        std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid);
    return ppid;
}

// kB of `root` and every process below it (the web views' processes and any other): the
// total, `root` itself, the web processes, the network processes, the others, all private.
std::array<long, 6> tree_kb(pid_t root)
{
    std::vector<std::pair<pid_t, pid_t>> all;
    // A process that ends while it is read is left out: the stream throws on its files then.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos)
            try {
                all.emplace_back(std::stoi(name), parent_of(std::stoi(name)));
            } catch (const std::exception&) {
            }
    }
    std::vector<pid_t> tree {root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (auto [pid, ppid] : all)
            if (ppid == tree[i])
                tree.push_back(pid);
    std::array<long, 6> out {};
    for (pid_t pid : tree) {
        std::pair<long, long> mem;
        std::string comm;
        try {
            mem = memory_kb(pid);
            std::ifstream in(fmt::format("/proc/{}/comm", pid));
            std::getline(in, comm);
        } catch (const std::exception&) {
            continue;
        }
        auto [kb, own] = mem;
        out[5] += own;
        out[0] += kb;
        if (pid == root)
            out[1] += kb;
        else if (comm.starts_with("WebKitWebProc"))
            out[2] += kb;
        else if (comm.starts_with("WebKitNetwork"))
            out[3] += kb;
        else
            out[4] += kb;
    }
    return out;
}

struct Startup {
    std::vector<double> mapped, dcl, spawn_to_dcl, before_main, pss_mb, ui_mb, web_mb, net_mb, other_mb, private_mb;
};

// One start of `program`: waits for its probe's line, reads the memory of its processes 1 s
// after DOMContentLoaded and ends it.
bool one_start(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& env, Startup& into)
{
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::string> line;
    std::string err;
    qv::proc::SpawnOptions o;
    o.program = program.string();
    o.args = args;
    o.env = env;
    o.on_line = [&](qv::proc::Stream stream, std::string text) {
        std::lock_guard lock(mutex);
        if (stream == qv::proc::Stream::Stdout && text.starts_with("STARTUP ") && !line)
            line = text;
        else if (stream == qv::proc::Stream::Stderr && err.size() < 4000)
            err += text + "\n";
        cv.notify_all();
    };
    double spawned = now_epoch_ms();
    auto child = qv::proc::spawn(std::move(o));
    if (!child) {
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), child.error().message.c_str());
        return false;
    }
    std::optional<std::string> got;
    {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return line.has_value(); });
        got = line;
    }
    auto end = [&] {
        (void)(*child)->kill_group(SIGTERM);
        if (auto done = (*child)->wait_for(std::chrono::seconds(10)); !done || !*done) {
            (void)(*child)->kill_group(qv::proc::Child::SIGKILL_VALUE);
            (void)(*child)->wait();
        }
    };
    if (!got) {
        end();
        std::lock_guard lock(mutex);
        std::fprintf(stderr, "%s gave no start-up figures:\n%s\n", program.c_str(), err.c_str());
        return false;
    }
    double m = 0, mapped = 0, d = 0;
    std::sscanf(got->c_str(), "STARTUP %lf %lf %lf", &m, &mapped, &d);
    double wait = d + 1000 - now_epoch_ms();
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait));
    auto kb = tree_kb((*child)->pid());
    end();
    if (mapped > 0)
        into.mapped.push_back(mapped - m);
    into.dcl.push_back(d - m);
    into.spawn_to_dcl.push_back(d - spawned);
    into.before_main.push_back(m - spawned);
    into.pss_mb.push_back(static_cast<double>(kb[0]) / 1024.0);
    into.ui_mb.push_back(static_cast<double>(kb[1]) / 1024.0);
    into.web_mb.push_back(static_cast<double>(kb[2]) / 1024.0);
    into.net_mb.push_back(static_cast<double>(kb[3]) / 1024.0);
    into.other_mb.push_back(static_cast<double>(kb[4]) / 1024.0);
    into.private_mb.push_back(static_cast<double>(kb[5]) / 1024.0);
    return true;
}

// Keys and cloud addresses of the caller's own environment stay out of the runs.
std::vector<std::string> scrubbed()
{
    std::vector<std::string> out = {"VORA_API_KEY", "VORA_BASE", "VORA_URL", "VORA_API_URL", "QV_USER_TIER", "QV_PAIRING_BIND",
                                    "BRENMOOR_VORA_URL", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "QV_RESOURCES_DIR"};
    for (const char* p : {"OPENAI", "ANTHROPIC", "OLLAMA", "MISTRAL", "COHERE", "OPENROUTER", "GROQ", "TOGETHER", "XAI", "GOOGLE",
                          "VOYAGE", "DEEPGRAM", "ELEVENLABS"})
        out.push_back(fmt::format("{}_API_KEY", p));
    return out;
}

std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The real program, signed out in a HOME of its own with no cloud to reach (its login page),
// and the bare window drawn the same way, taking turns; one start of each first, not counted,
// writes the program's first-run files and warms the caches.
int startup_table(int runs)
{
    auto exe = qv::proc::current_exe();
    fs::path bin = exe ? exe->parent_path() : fs::path(".");
    fs::path program = bin / "quorvane", bare = bin / "shell_bench_bare";
    fs::path root = fs::temp_directory_path() / ("qv-shell-bench-" + std::to_string(getpid()));
    fs::path home = root / "home";
    fs::create_directories(home);
    fs::create_directories(root / "bare");
    std::map<std::string, std::string> vars = {
        {"HOME", home.string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        // Nothing listens there: every cloud call is refused at once.
        {"VORA_API_URL", "http://127.0.0.1:9"},
        {"VORA_BASE", "http://127.0.0.1:9"},
        {"GDK_BACKEND", "x11"},
        {"NO_AT_BRIDGE", "1"},
        {"QV_STARTUP_PROBE", "1"},
    };
    auto env = qv::env::child_environment(vars, scrubbed());
    // QV_BENCH_OTHER: another build of the program (before a change, say) as a third arm, in a
    // HOME of its own.
    auto other = qv::env::get_nonblank("QV_BENCH_OTHER");
    std::vector<std::string> other_env;
    if (other) {
        vars["HOME"] = (root / "other").string();
        for (const char* sub : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            vars[sub] = (root / "other" / fs::path(vars[sub]).lexically_relative(home)).string();
        fs::create_directories(root / "other");
        other_env = qv::env::child_environment(vars, scrubbed());
    }
    const int arms = other ? 3 : 2;
    Startup s[3];
    std::string load_before = load_average();
    for (int i = -1; i < runs; ++i) {
        for (int turn = 0; turn < arms; ++turn) {
            int which = (std::max(i, 0) + turn) % arms;
            Startup scratch;
            Startup& into = i < 0 ? scratch : s[which];
            if (which == 0)
                one_start(program, {}, env, into);
            else if (which == 1)
                one_start(bare, {(root / "bare").string()}, env, into);
            else
                one_start(*other, {}, other_env, into);
        }
    }
    std::string load_after = load_average();
    std::error_code ec;
    fs::remove_all(root, ec);
    std::printf("start-up of the real program against the bare window drawn the same way, median of %d alternating runs "
                "(ms; PSS in MB 1 s after DOMContentLoaded; load average %s before, %s after)\n",
                runs, load_before.c_str(), load_after.c_str());
    if (other)
        std::printf("other: %s\n", other->c_str());
    std::printf("%-34s %10s %10s %10s %8s%s\n", "", "quorvane", "bare", "diff", "ratio", other ? "      other       diff    ratio" : "");
    auto row = [&](const char* name, std::vector<double> Startup::*field) {
        double p = median(s[0].*field), b = median(s[1].*field);
        std::printf("%-34s %10.1f %10.1f %+10.1f %8.2f", name, p, b, p - b, b > 0 ? p / b : 0.0);
        if (other) {
            double o = median(s[2].*field);
            std::printf(" %10.1f %+10.1f %8.2f", o, o - b, b > 0 ? o / b : 0.0);
        }
        std::printf("\n");
    };
    row("main() -> window mapped", &Startup::mapped);
    row("main() -> own page DOMContentLoaded", &Startup::dcl);
    row("spawn -> DOMContentLoaded", &Startup::spawn_to_dcl);
    row("spawn -> main() (the loader)", &Startup::before_main);
    row("PSS, every process", &Startup::pss_mb);
    row("  of which the UI process", &Startup::ui_mb);
    row("  the web processes", &Startup::web_mb);
    row("  the network processes", &Startup::net_mb);
    row("  any other", &Startup::other_mb);
    row("private memory, every process", &Startup::private_mb);
    std::printf("runs counted: quorvane %zu, bare %zu", s[0].dcl.size(), s[1].dcl.size());
    if (other)
        std::printf(", other %zu", s[2].dcl.size());
    std::printf(" of %d\n", runs);
    for (int a = 0; a < arms; ++a)
        if (s[a].dcl.size() != static_cast<size_t>(runs))
            return 1;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool only_startup = args.size() == 1 && args[0] == "--startup";

    int runs = 5;
    if (auto n = qv::env::get("QV_BENCH_STARTUP_RUNS"))
        runs = std::max(1, std::atoi(n->c_str()));
    int rounds = 5;
    if (auto n = qv::env::get("QV_BENCH_ROUNDS"))
        rounds = std::max(1, std::atoi(n->c_str()));
    if (only_startup)
        return startup_table(runs);

    // Batch means by arm (bridge, dispatcher, bare) and size, over every round.
    const std::function<Json()> arms[] = {shell_round_trips, program_round_trips, bare_round_trips};
    std::vector<double> times[3][3];
    std::vector<std::string> errors;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            int arm = (round + turn) % 3;
            Json run = arms[arm]();
            if (run.contains("error") || !run.is_object()) {
                errors.push_back(run.dump());
                continue;
            }
            for (size_t i = 0; i < SIZES.size(); ++i)
                for (const auto& t : run.value(std::to_string(SIZES[i]), Json::array()))
                    times[arm][i].push_back(t.get<double>());
        }
    }
    std::printf("command round trip page -> native -> page, ms per call (median of %d batches of %d, %d alternating rounds)\n",
                rounds * BATCHES, BATCH, rounds);
    std::printf("%10s %12s %12s %12s %8s %8s\n", "payload", "bridge", "dispatcher", "bare", "ratio", "ratio");
    for (size_t i = 0; i < SIZES.size(); ++i) {
        double a = median(times[0][i]), d = median(times[1][i]), b = median(times[2][i]);
        std::printf("%10d %12.3f %12.3f %12.3f %8.2f %8.2f\n", SIZES[i], a, d, b, b > 0 ? a / b : 0.0, b > 0 ? d / b : 0.0);
    }
    for (const auto& error : errors)
        std::printf("error: %s\n", error.c_str());
    if (args.size() == 1 && args[0] == "--round-trips")
        return errors.empty() ? 0 : 1;

    std::printf("\n");
    return startup_table(runs);
}
