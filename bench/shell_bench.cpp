// Shell benchmarks, run under a display (scripts/with-test-session.sh build/bin/shell_bench
// [--round-trips | --startup]):
//  1. command round trip page -> native -> page through the command bridge, for 16 B, 1 KiB and
//     64 KiB payloads: to a handler of the bench's own, and to a synchronous arm of the real
//     dispatcher as the program wires it; next to a bare WebKitGTK script-message round trip.
//     The three arms take turns, QV_BENCH_ROUNDS rounds (5) in a rotating order, so that a
//     change of the machine's load reaches all of them;
//  2. main() -> window shown -> own page DOMContentLoaded of a program on the shell showing the
//     real login page, next to a bare WebKitGTK window program loading the same page bytes and
//     one loading an empty page; and the proportional set size of each program with every
//     process it started (the web views' web and network processes) 1 s after that, from
//     /proc/<pid>/smaps_rollup. The three take turns, QV_BENCH_STARTUP_RUNS runs (9) each in a
//     rotating order.
// Medians are printed with their ratios.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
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
#include "web_assets/assets.h"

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

// Children print "STARTUP <main> <shown> <dcl>" (epoch ms), then "PSS <kB>" 1 s later.
double g_main_ms = 0;
double g_shown_ms = 0;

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

// kB of this process and every process below it (the web views' processes): the total, this
// process, the web processes, the network processes, all of them private.
std::array<long, 5> tree_pss_kb()
{
    std::vector<std::pair<pid_t, pid_t>> all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos)
            all.emplace_back(std::stoi(name), parent_of(std::stoi(name)));
    }
    std::vector<pid_t> tree {getpid()};
    for (size_t i = 0; i < tree.size(); ++i)
        for (auto [pid, ppid] : all)
            if (ppid == tree[i])
                tree.push_back(pid);
    std::array<long, 5> out {};
    for (pid_t pid : tree) {
        auto [kb, own] = memory_kb(pid);
        out[4] += own;
        std::ifstream in(fmt::format("/proc/{}/comm", pid));
        std::string comm;
        std::getline(in, comm);
        out[0] += kb;
        if (pid == getpid())
            out[1] += kb;
        else if (comm.starts_with("WebKitWebProc"))
            out[2] += kb;
        else if (comm.starts_with("WebKitNetwork"))
            out[3] += kb;
    }
    return out;
}

void print_pss_later(std::function<void()> then)
{
    g_timeout_add(
        1000,
        [](gpointer data) -> gboolean {
            std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
            auto kb = tree_pss_kb();
            std::printf("PSS %ld %ld %ld %ld %ld\n", kb[0], kb[1], kb[2], kb[3], kb[4]);
            std::fflush(stdout);
            (*fn)();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(then)));
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer)
{
    if (g_shown_ms == 0)
        g_shown_ms = now_epoch_ms();
    return FALSE;
}

void watch_first_toplevel()
{
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it; it = it->next)
        g_signal_connect(GTK_WIDGET(it->data), "map-event", G_CALLBACK(on_map_event), nullptr);
    g_list_free(all);
}

const char* DCL_HOOK_OURS = R"JS(if (location.protocol === 'qv:') document.addEventListener('DOMContentLoaded', function () {
  window.__QV_BRIDGE__.invoke('qv_task_add', { dcl: performance.timeOrigin + performance.now() });
});)JS";

int startup_ours()
{
    auto made = qv::shell::gtk::GtkShell::create({.web_data_dir = fs::path()});
    if (!made)
        return 1;
    auto& shell = **made;
    shell.set_command_handler([&](const std::string& command, Json args, const qv::shell::CommandCaller&, qv::shell::CommandReply reply) {
        if (command == "qv_task_add") {
            std::printf("STARTUP %.3f %.3f %.3f\n", g_main_ms, g_shown_ms, args["dcl"].get<double>());
            std::fflush(stdout);
            reply(OrderedJson(nullptr));
            print_pss_later([&shell] { shell.request_exit(0); });
            return;
        }
        reply(command == "first_run_report" ? OrderedJson {{"needs_vora_login", true}} : OrderedJson(nullptr));
    });
    std::string init = std::string(qv::web_assets::host_bridge_script()) + "\n" + DCL_HOOK_OURS;
    if (!shell.create_window({.label = "main", .title = "Quorvane", .width = 1200, .height = 820, .init_script = init}))
        return 1;
    watch_first_toplevel();
    return shell.run();
}

struct BareStartup {
    GMainLoop* loop;
    fs::path dir; // empty: an empty page
};

const std::string EMPTY_PAGE = "<!doctype html><html><head><meta charset=\"UTF-8\"><title>Quorvane</title></head><body></body></html>";

void bare_scheme(WebKitURISchemeRequest* request, gpointer data)
{
    auto* self = static_cast<BareStartup*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    std::string text = EMPTY_PAGE;
    if (!self->dir.empty()) {
        std::ifstream in(self->dir / path.substr(1), std::ios::binary);
        std::ostringstream body;
        body << in.rdbuf();
        text = body.str();
    }
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    std::string mime = qv::web_assets::mime_type_for(path);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(text.size()), mime.c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean bare_startup_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* self = static_cast<BareStartup*>(data);
    char* text = jsc_value_to_string(value);
    auto msg = qv::parse_json(text ? text : "");
    g_free(text);
    std::string answer = "null";
    if (msg && (*msg)["c"] == "first_run_report")
        answer = R"({"needs_vora_login":true})";
    if (msg && (*msg)["c"] == "dcl") {
        std::printf("STARTUP %.3f %.3f %.3f\n", g_main_ms, g_shown_ms, (*msg)["a"].get<double>());
        std::fflush(stdout);
        print_pss_later([loop = self->loop] { g_main_loop_quit(loop); });
    }
    JSCValue* back = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, back);
    g_object_unref(back);
    return TRUE;
}

// The same page bytes from a plain scheme handler, with a minimal bridge straight onto a
// script-message handler so that the page runs the same code (or an empty page: `dir` empty).
int startup_bare(const fs::path& dir)
{
    if (!gtk_init_check(nullptr, nullptr))
        return 1;
    BareStartup self {g_main_loop_new(nullptr, FALSE), dir};
    WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(ctx, "bare", bare_scheme, &self, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "bare");
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(bare_startup_message), &self);
    std::string script = R"JS(
window.__QV_BRIDGE__ = {
  invoke: function (c, a) { return window.webkit.messageHandlers.bench.postMessage(JSON.stringify({ c: c, a: a })).then(JSON.parse); },
  listen: function () { return function () {}; },
  emit: function () { return Promise.resolve(null); }
};
document.addEventListener('DOMContentLoaded', function () {
  window.webkit.messageHandlers.bench.postMessage(JSON.stringify({ c: 'dcl', a: performance.timeOrigin + performance.now() }));
});
)JS" + std::string(qv::web_assets::host_bridge_script());
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 1200, 820);
    g_signal_connect(win, "map-event", G_CALLBACK(on_map_event), nullptr);
    WebKitWebView* view
        = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "bare://localhost/");
    gtk_widget_show_all(win);
    g_main_loop_run(self.loop);
    return 0;
}

struct Startup {
    std::vector<double> shown, dcl, spawn_to_dcl, pss_mb, ui_mb, web_mb, net_mb, private_mb;
};

// Arms: the program, a bare window with the same page bytes, a bare window with an empty page.
void run_startups(Startup (&arms)[3], const fs::path& page_dir, int runs)
{
    auto self = qv::proc::current_exe();
    for (int i = 0; i < runs; ++i) {
        for (int turn = 0; turn < 3; ++turn) {
            int which = (i + turn) % 3;
            qv::proc::SpawnOptions o;
            o.program = self->string();
            o.args = which == 0   ? std::vector<std::string> {"--startup-ours"}
                     : which == 1 ? std::vector<std::string> {"--startup-bare", page_dir.string()}
                                  : std::vector<std::string> {"--startup-bare", ""};
            double spawned = now_epoch_ms();
            auto out = qv::proc::run_capture(o, std::chrono::seconds(60));
            if (!out)
                continue;
            auto at = out->stdout_text.find("STARTUP ");
            if (at == std::string::npos) {
                std::fprintf(stderr, "a start-up run gave no figures: %s\n", out->stderr_text.c_str());
                continue;
            }
            double m = 0, s = 0, d = 0;
            std::sscanf(out->stdout_text.c_str() + at, "STARTUP %lf %lf %lf", &m, &s, &d);
            Startup& into = arms[which];
            if (s > 0)
                into.shown.push_back(s - m);
            into.dcl.push_back(d - m);
            into.spawn_to_dcl.push_back(d - spawned);
            long kb[5] = {};
            if (auto p = out->stdout_text.find("PSS "); p != std::string::npos
                && std::sscanf(out->stdout_text.c_str() + p, "PSS %ld %ld %ld %ld %ld", &kb[0], &kb[1], &kb[2], &kb[3], &kb[4])
                    == 5) {
                into.pss_mb.push_back(static_cast<double>(kb[0]) / 1024.0);
                into.ui_mb.push_back(static_cast<double>(kb[1]) / 1024.0);
                into.web_mb.push_back(static_cast<double>(kb[2]) / 1024.0);
                into.net_mb.push_back(static_cast<double>(kb[3]) / 1024.0);
                into.private_mb.push_back(static_cast<double>(kb[4]) / 1024.0);
            }
        }
    }
}

void write_page_dir(const fs::path& dir)
{
    for (const auto& asset : qv::web_assets::list_assets()) {
        auto body = qv::web_assets::get_asset(asset.key);
        fs::path file = dir / std::string(asset.key.substr(1));
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << *body;
    }
}

int startup_table(int runs)
{
    fs::path page_dir = fs::temp_directory_path() / ("qv-shell-bench-" + std::to_string(getpid()));
    write_page_dir(page_dir);
    Startup s[3];
    run_startups(s, page_dir, runs);
    fs::remove_all(page_dir);
    std::printf("start-up, median of %d alternating runs each (ms from main(); PSS in MB)\n", runs);
    std::printf("%-28s %10s %10s %10s %9s %9s %8s\n", "", "program", "bare same", "bare empty", "-same", "-empty", "/empty");
    auto row = [&](const char* name, std::vector<double> Startup::*field) {
        double p = median(s[0].*field), b = median(s[1].*field), e = median(s[2].*field);
        std::printf("%-28s %10.1f %10.1f %10.1f %+9.1f %+9.1f %8.2f\n", name, p, b, e, p - b, p - e, e > 0 ? p / e : 0.0);
    };
    row("window shown", &Startup::shown);
    row("login page DOMContentLoaded", &Startup::dcl);
    row("spawn -> DOMContentLoaded", &Startup::spawn_to_dcl);
    row("PSS, every process, +1 s", &Startup::pss_mb);
    row("  of which the UI process", &Startup::ui_mb);
    row("  the web processes", &Startup::web_mb);
    row("  the network processes", &Startup::net_mb);
    row("private memory, every one", &Startup::private_mb);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    g_main_ms = now_epoch_ms();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--startup-ours")
        return startup_ours();
    if (args.size() == 2 && args[0] == "--startup-bare")
        return startup_bare(args[1]);
    bool only_startup = args.size() == 1 && args[0] == "--startup";

    int runs = 9;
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
