// quorvane-terminal benchmarks on a pseudo-terminal (run build/bin/qv_tui_bench):
//  1. start to first frame: fork + exec of the program against the fake cloud with 200
//     installed modules, until the first frame's last byte has been read (the screen stays
//     blank while the listing is fetched, so the first frame is the listing); next to a bare
//     program (cat) writing the same bytes. The arms alternate;
//  2. one key press redrawn (the diffing path): from writing "j" or "k" to the pty until the
//     redraw's last byte has been read; next to a bare writer on a pty that answers each key
//     with the same screen repainted in full, tput-style, and with the program's own diff bytes.
// Medians are printed with their ratios.

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "app.h"
#include "canvas.h"
#include "draw.h"
#include "support/fake_cloud.h"
#include "support/paths.h"
#include "support/temp_home.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qv::testing::FakeCloud;
using qv::testing::Reply;

namespace {

constexpr int MODULES = 200;
constexpr int START_RUNS = 31;
constexpr int KEY_PRESSES = 200;
constexpr unsigned short ROWS = 24, COLS = 80;
// A redraw counts as flushed when no further byte comes for this long.
constexpr auto QUIET = 40ms;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

nlohmann::json modules_reply()
{
    auto modules = nlohmann::json::array();
    for (int i = 0; i < MODULES; ++i) {
        auto schema = nlohmann::json::parse(R"({"type":"object","required":["city"],"properties":{
          "city":{"type":"string","title":"City","minLength":2},
          "days":{"type":"integer","default":3,"minimum":1,"maximum":10}}})");
        modules.push_back({ { "module_id", fmt::format("mod-{:03}", i) }, { "name", fmt::format("module{:03}", i) },
            { "client_manifest",
                { { "tools",
                    { { { "name", fmt::format("tool{:03}", i) }, { "description", "Benchmark tool" },
                        { "form_schema", schema } } } } } } });
    }
    return { { "modules", modules } };
}

struct Pty {
    int master = -1;
    pid_t pid = -1;
};

Pty spawn_on_pty(const std::vector<std::string>& argv)
{
    struct winsize ws { ROWS, COLS, 0, 0 };
    Pty p;
    p.pid = ::forkpty(&p.master, nullptr, nullptr, &ws);
    if (p.pid == 0) {
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("LANG", "C.UTF-8", 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return p;
}

// Reads into `out` until `marker` has been seen (when given) and then no byte came for QUIET.
// Returns the time the last byte was read, or nothing when the deadline passed first.
std::optional<Clock::time_point> read_burst(int fd, std::string& out, std::string_view marker = {},
    Clock::duration limit = 10s)
{
    auto deadline = Clock::now() + limit;
    std::optional<Clock::time_point> last;
    size_t from = out.size();
    for (;;) {
        auto now = Clock::now();
        bool seen = marker.empty() ? last.has_value() : out.find(marker, from) != std::string::npos;
        if (seen && now - *last >= QUIET)
            return last;
        if (now >= deadline)
            return std::nullopt;
        auto wait = seen ? QUIET - (now - *last) : deadline - now;
        struct pollfd p { fd, POLLIN, 0 };
        int r = ::poll(&p, 1, std::max(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count())));
        if (r <= 0)
            continue;
        char buf[16384];
        auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return last;
        last = Clock::now();
        out.append(buf, static_cast<size_t>(n));
    }
}

void finish(Pty& p, std::string_view quit)
{
    if (::write(p.master, quit.data(), quit.size()) < 0)
        ::kill(p.pid, SIGTERM);
    std::string rest;
    read_burst(p.master, rest, {}, 2s);
    int status = 0;
    ::waitpid(p.pid, &status, 0);
    ::close(p.master);
}

// The whole screen written directly: cursor home, then every row with its colours.
std::string bare_frame(const qv::tui::Canvas& c)
{
    std::string out = "\x1b[H";
    for (int y = 0; y < c.height(); ++y) {
        out += fmt::format("\x1b[{};1H", y + 1);
        std::optional<qv::tui::Style> current;
        for (int x = 0; x < c.width(); ++x) {
            const auto& cell = c.at(x, y);
            if (cell.glyph.empty())
                continue;
            if (current != cell.style) {
                out += "\x1b[0";
                if (cell.style.bold)
                    out += ";1";
                if (cell.style.fg >= 0)
                    out += fmt::format(";38;5;{}", cell.style.fg);
                if (cell.style.bg >= 0)
                    out += fmt::format(";48;5;{}", cell.style.bg);
                out += "m";
                current = cell.style;
            }
            out += cell.glyph;
        }
    }
    return out + "\x1b[0m";
}

// A child on a pty that answers each key byte with the bytes given for it; "q" ends it.
Pty bare_writer(const std::string& for_j, const std::string& for_k)
{
    struct winsize ws { ROWS, COLS, 0, 0 };
    Pty p;
    p.pid = ::forkpty(&p.master, nullptr, nullptr, &ws);
    if (p.pid == 0) {
        struct termios raw;
        ::tcgetattr(0, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(0, TCSANOW, &raw);
        if (::write(1, "ready", 5) != 5)
            ::_exit(1);
        char c;
        while (::read(0, &c, 1) == 1 && c != 'q') {
            const std::string& b = c == 'j' ? for_j : for_k;
            size_t done = 0;
            while (done < b.size()) {
                auto n = ::write(1, b.data() + done, b.size() - done);
                if (n <= 0)
                    ::_exit(1);
                done += static_cast<size_t>(n);
            }
        }
        ::_exit(0);
    }
    return p;
}

// Times KEY_PRESSES alternating "j"/"k" presses; keeps the bytes of the last of each.
std::vector<double> time_keys(int master, std::string* last_j = nullptr, std::string* last_k = nullptr)
{
    std::vector<double> times;
    for (int i = 0; i < KEY_PRESSES; ++i) {
        char key = i % 2 ? 'k' : 'j';
        std::string bytes;
        auto t0 = Clock::now();
        if (::write(master, &key, 1) != 1)
            break;
        auto last = read_burst(master, bytes, {}, 5s);
        if (!last) {
            fmt::print(stderr, "no redraw after key {}\n", key);
            break;
        }
        times.push_back(ms(*last - t0));
        if (key == 'j' && last_j)
            *last_j = bytes;
        if (key == 'k' && last_k)
            *last_k = bytes;
    }
    return times;
}

} // namespace

int main()
{
    std::setlocale(LC_ALL, "C.UTF-8");
    std::signal(SIGPIPE, SIG_IGN);
    FakeCloud cloud;
    cloud.on("GET", "/v1/modules/installed", Reply::json(200, modules_reply()));
    qv::testing::TempDir dir("qv-tui-bench");
    std::ofstream(dir / "session.json") << R"({"token":"bench-token","email":"bench@example.com"})";
    std::vector<std::string> argv = { qv::testing::program("quorvane-terminal").string(), "--session-file",
        (dir / "session.json").string(), "--vora-base", cloud.base_url() };
    const std::string marker = fmt::format("{} modules loaded", MODULES);

    // 1. Start to a frame, until the burst holding `until` has ended: the program's runs
    // alternated with cat of the bytes of the program's first run.
    auto time_start = [&](const std::string& until, const char* name, std::vector<double>& runs, std::vector<double>& bare,
                          std::string& frame) {
        auto program_run = [&]() -> std::optional<double> {
            std::string bytes;
            auto t0 = Clock::now();
            Pty p = spawn_on_pty(argv);
            auto last = read_burst(p.master, bytes, until);
            finish(p, "\x03");
            if (!last) {
                fmt::print(stderr, "no {}; got {} bytes\n", until, bytes.size());
                return std::nullopt;
            }
            if (frame.empty())
                frame = bytes;
            return ms(*last - t0);
        };
        if (!program_run())
            return false;
        auto frame_file = dir / name;
        std::ofstream(frame_file, std::ios::binary) << frame;
        for (int i = 0; i < START_RUNS; ++i) {
            auto t = program_run();
            if (!t)
                return false;
            runs.push_back(*t);
            std::string bytes;
            auto t0 = Clock::now();
            Pty p = spawn_on_pty({ "/bin/cat", frame_file.string() });
            auto last = read_burst(p.master, bytes, until);
            if (last)
                bare.push_back(ms(*last - t0));
            int status = 0;
            ::waitpid(p.pid, &status, 0);
            ::close(p.master);
        }
        return true;
    };
    std::vector<double> listed, listed_bare;
    std::string listed_frames;
    if (!time_start(marker, "listed_frames.bin", listed, listed_bare, listed_frames))
        return 1;

    // 2. One key press through the diffing redraw.
    std::string diff_j, diff_k;
    std::vector<double> redraw;
    {
        Pty p = spawn_on_pty(argv);
        std::string bytes;
        if (!read_burst(p.master, bytes, marker)) {
            finish(p, "\x03");
            return 1;
        }
        redraw = time_keys(p.master, &diff_j, &diff_k);
        finish(p, "\x03");
    }

    // The same two screens, rendered in-process and written whole.
    qv::tui::Session session { "bench-token", cloud.base_url(), "bench@example.com" };
    qv::tui::App app(session, qv::system_clock());
    qv::tui::load_modules(app);
    qv::tui::handle_key(app, qv::tui::Key::character(U'j'));
    qv::tui::Canvas after_j(COLS, ROWS);
    qv::tui::draw(after_j, app);
    qv::tui::handle_key(app, qv::tui::Key::character(U'k'));
    qv::tui::Canvas after_k(COLS, ROWS);
    qv::tui::draw(after_k, app);
    std::string full_j = bare_frame(after_j), full_k = bare_frame(after_k);

    auto bare_run = [](const std::string& j, const std::string& k) {
        Pty p = bare_writer(j, k);
        std::string ready;
        read_burst(p.master, ready, "ready");
        auto t = time_keys(p.master);
        finish(p, "q");
        return t;
    };
    auto redraw_full = bare_run(full_j, full_k);
    auto redraw_diff = bare_run(diff_j, diff_k);

    double l = median(listed), lb = median(listed_bare);
    double r = median(redraw), rf = median(redraw_full), rd = median(redraw_diff);
    fmt::print("start to first frame, listing {} modules ({} runs):\n", MODULES, listed.size());
    fmt::print("  quorvane-terminal           median {:8.3f} ms\n", l);
    fmt::print("  bare cat of the same bytes  median {:8.3f} ms  ({} bytes)\n", lb, listed_frames.size());
    fmt::print("  ratio                       {:.2f}\n", lb > 0 ? l / lb : 0);
    fmt::print("one key press redrawn ({} presses):\n", redraw.size());
    fmt::print("  quorvane-terminal (diff)    median {:8.3f} ms  ({}/{} bytes for j/k)\n", r, diff_j.size(),
        diff_k.size());
    fmt::print("  bare full repaint           median {:8.3f} ms  ({}/{} bytes)  ratio {:.2f}\n", rf, full_j.size(),
        full_k.size(), rf > 0 ? r / rf : 0);
    fmt::print("  bare write of the diff      median {:8.3f} ms  ratio {:.2f}\n", rd, rd > 0 ? r / rd : 0);
    return 0;
}
