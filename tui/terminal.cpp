#include "terminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>

#include <termios.h>
#include <unistd.h>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncurses.h>

#include "core/text.h"

namespace qv::tui {

namespace {

struct termios g_saved;
std::atomic<bool> g_active { false };
SCREEN* g_screen = nullptr;
// The toolkit's "keypad off" string, copied at set-up so that a signal handler can write it.
char g_keypad_off[64];
std::atomic<size_t> g_keypad_off_len { 0 };
// The terminal description's mouse key is the X10 report's start: the toolkit then returns
// KEY_MOUSE for "\E[M" and leaves the report's three raw bytes in the input.
bool g_x10_mouse_key = false;

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Async-signal-safe: only tcsetattr and write. The keypad goes off first, where the
// toolkit's own let-go puts it on a normal exit, so the tear-down steps still end the output.
void restore_from_signal(int sig)
{
    if (g_active.exchange(false)) {
        write_all(STDOUT_FILENO, { g_keypad_off, g_keypad_off_len.load() });
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
        write_all(STDOUT_FILENO, TEARDOWN_SEQUENCES);
        write_all(STDOUT_FILENO, SHOW_CURSOR);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

constexpr int RESTORING_SIGNALS[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT };

void install_signal_handlers()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = restore_from_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : RESTORING_SIGNALS)
        ::sigaction(s, &sa, nullptr);
}

void undo_partial(bool sequences)
{
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    if (sequences)
        write_all(STDOUT_FILENO, TEARDOWN_SEQUENCES);
    write_all(STDOUT_FILENO, SHOW_CURSOR);
    g_active = false;
}

void remember_keypad_off()
{
    g_keypad_off_len = 0;
    const char* off = tigetstr("rmkx");
    if (off == nullptr || off == reinterpret_cast<const char*>(-1))
        return;
    size_t n = std::strlen(off);
    if (n >= sizeof g_keypad_off)
        return;
    std::memcpy(g_keypad_off, off, n);
    g_keypad_off_len = n;
}

int colour_index(int c)
{
    if (c < 0)
        return -1;
    if (c >= COLORS)
        return c % 8;
    return c;
}

short pair_for(Style s)
{
    static std::map<std::pair<int, int>, short> pairs;
    auto key = std::make_pair(s.fg, s.bg);
    if (auto it = pairs.find(key); it != pairs.end())
        return it->second;
    auto n = static_cast<short>(pairs.size() + 1);
    if (n >= COLOR_PAIRS)
        return 0;
    init_pair(n, static_cast<short>(colour_index(s.fg)), static_cast<short>(colour_index(s.bg)));
    pairs[key] = n;
    return n;
}

Key function_key(int code)
{
    using C = Key::Code;
    switch (code) {
    case KEY_UP: return Key::of(C::Up);
    case KEY_DOWN: return Key::of(C::Down);
    case KEY_LEFT: return Key::of(C::Left);
    case KEY_RIGHT: return Key::of(C::Right);
    case KEY_PPAGE: return Key::of(C::PageUp);
    case KEY_NPAGE: return Key::of(C::PageDown);
    case KEY_HOME: return Key::of(C::Home);
    case KEY_END: return Key::of(C::End);
    case KEY_DC: return Key::of(C::Delete);
    case KEY_IC: return Key::of(C::Insert);
    case KEY_BTAB: return Key::of(C::BackTab);
    case KEY_BACKSPACE: return Key::of(C::Backspace);
    case KEY_ENTER: return Key::of(C::Enter);
    default: break;
    }
    if (code >= KEY_F(1) && code <= KEY_F(63)) {
        Key k = Key::of(C::F);
        k.f = code - KEY_F(0);
        return k;
    }
    return Key::of(C::Other);
}

// What is left of an escape sequence the toolkit did not know: mouse reports in the SGR
// and urxvt forms, X10 reports, and other CSI or SS3 sequences. All of it is swallowed.
void swallow_sequence(wint_t intro)
{
    wint_t c;
    if (intro == 'O') {
        get_wch(&c);
        return;
    }
    if (get_wch(&c) == ERR)
        return;
    if (c == 'M') { // X10 mouse: three raw bytes follow
        for (int i = 0; i < 3; ++i)
            if (get_wch(&c) == ERR)
                return;
        return;
    }
    for (int guard = 0; guard < 64; ++guard) {
        if (c >= 0x40 && c <= 0x7E)
            return;
        if (get_wch(&c) == ERR)
            return;
    }
}

// The three raw bytes of an X10 report after its "\E[M". Read byte by byte: positions past
// column 95 are bytes that are not UTF-8.
void drain_x10_report()
{
    timeout(ESCDELAY);
    for (int i = 0; i < 3; ++i)
        if (getch() == ERR)
            break;
    timeout(0);
}

// After the toolkit reported a mouse event, drop the rest of an SGR report it left behind.
void drain_mouse_tail()
{
    wint_t c;
    std::vector<std::pair<int, wint_t>> taken;
    for (int guard = 0; guard < 32; ++guard) {
        int r = get_wch(&c);
        if (r == ERR)
            break;
        taken.emplace_back(r, c);
        if (r == OK && (c == 'M' || c == 'm'))
            return;
        if (r != OK || !((c >= '0' && c <= '9') || c == ';' || c == '<'))
            break;
    }
    // Not a report after all: give the input back, last first.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        if (it->first == KEY_CODE_YES)
            ungetch(static_cast<int>(it->second));
        else
            unget_wch(static_cast<wchar_t>(it->second));
    }
}

} // namespace

Result<void> Terminal::setup()
{
    if (::tcgetattr(STDIN_FILENO, &g_saved) != 0)
        return fail(text::os_error(errno));
    install_signal_handlers();
    struct termios raw_mode = g_saved;
    ::cfmakeraw(&raw_mode);
    g_active = true;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw_mode) != 0) {
        int err = errno;
        undo_partial(false);
        return fail(text::os_error(err));
    }
    std::fflush(stdout);
    if (!write_all(STDOUT_FILENO, SETUP_SEQUENCES)) {
        int err = errno;
        undo_partial(true);
        return fail(text::os_error(err));
    }
    g_screen = newterm(nullptr, stdout, stdin);
    if (!g_screen) {
        undo_partial(true);
        return fail("the terminal type is unknown to the terminal library");
    }
    set_term(g_screen);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    remember_keypad_off();
    const char* mouse_key = tigetstr("kmous");
    g_x10_mouse_key = mouse_key && mouse_key != reinterpret_cast<const char*>(-1) && std::string_view(mouse_key) == "\x1b[M";
    set_escdelay(25);
    curs_set(0);
    if (has_colors()) {
        start_color();
        use_default_colors();
    }
    return {};
}

Result<void> Terminal::teardown()
{
    if (g_screen) {
        endwin();
        delscreen(g_screen);
        g_screen = nullptr;
    }
    std::fflush(stdout);
    bool was_active = g_active.exchange(false);
    if (!was_active)
        return {};
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved) != 0)
        return fail(text::os_error(errno));
    if (!write_all(STDOUT_FILENO, TEARDOWN_SEQUENCES))
        return fail(text::os_error(errno));
    if (!write_all(STDOUT_FILENO, SHOW_CURSOR))
        return fail(text::os_error(errno));
    return {};
}

int Terminal::width()
{
    return COLS;
}

int Terminal::height()
{
    return LINES;
}

void Terminal::present(const Canvas& canvas)
{
    erase();
    for (int y = 0; y < canvas.height() && y < LINES; ++y) {
        for (int x = 0; x < canvas.width() && x < COLS; ++x) {
            const auto& cell = canvas.at(x, y);
            if (cell.glyph.empty())
                continue; // right half of a wide character
            wchar_t wbuf[4] = { 0 };
            std::mbstate_t st {};
            const char* src = cell.glyph.c_str();
            std::mbsrtowcs(wbuf, &src, 3, &st);
            attr_t attr = cell.style.bold ? A_BOLD : A_NORMAL;
            short pair = has_colors() ? pair_for(cell.style) : 0;
            cchar_t cc;
            setcchar(&cc, wbuf, attr, pair, nullptr);
            mvadd_wch(y, x, &cc);
        }
    }
    refresh();
}

std::optional<Event> Terminal::next_event(int timeout_ms)
{
    timeout(timeout_ms);
    wint_t c;
    int r = get_wch(&c);
    if (r == ERR)
        return std::nullopt;
    Event ev;
    using C = Key::Code;
    if (r == KEY_CODE_YES) {
        if (c == KEY_RESIZE) {
            ev.kind = Event::Kind::Resize;
            return ev;
        }
        if (c == KEY_MOUSE) {
            MEVENT m;
            getmouse(&m);
            timeout(0);
            // The toolkit's own mouse reading is never switched on (it would send its own
            // mode strings): what the key left of the report is read here.
            if (g_x10_mouse_key)
                drain_x10_report();
            else
                drain_mouse_tail();
            ev.kind = Event::Kind::Mouse;
            return ev;
        }
        ev.kind = Event::Kind::Key;
        ev.key = function_key(static_cast<int>(c));
        return ev;
    }
    ev.kind = Event::Kind::Key;
    switch (c) {
    case 3: ev.key = Key::character(U'c', true); return ev;
    case 9: ev.key = Key::of(C::Tab); return ev;
    case 10:
    case 13: ev.key = Key::of(C::Enter); return ev;
    case 8:
    case 127: ev.key = Key::of(C::Backspace); return ev;
    case 27: {
        timeout(0);
        wint_t n;
        int r2 = get_wch(&n);
        if (r2 == ERR) {
            ev.key = Key::of(C::Esc);
            return ev;
        }
        if (r2 == OK && (n == '[' || n == 'O')) {
            swallow_sequence(n);
            ev.kind = Event::Kind::Ignored;
            return ev;
        }
        if (r2 == OK && n >= 0x20 && n != 0x7F) {
            ev.key = Key::character(static_cast<char32_t>(n)); // Alt+character: the character
            return ev;
        }
        ev.kind = Event::Kind::Ignored;
        return ev;
    }
    default: break;
    }
    if (c < 0x20 || c == 0x7F) {
        ev.key = Key::of(C::Other);
        return ev;
    }
    ev.key = Key::character(static_cast<char32_t>(c));
    return ev;
}

} // namespace qv::tui
