#pragma once
// What the tests see of the X display the program runs on: its top-level windows by owner,
// their size and size hints, and input (close requests, pointer clicks, typed keys) sent the
// way a window manager or a user would.

#include <optional>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

struct _XDisplay;

namespace qv::desktop_e2e {

struct WindowInfo {
    unsigned long id = 0;
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
    std::optional<int> min_width, min_height;
    bool viewable = false;
    // Width and height of the first image of the window's icon (_NET_WM_ICON), if it has one.
    std::optional<std::pair<int, int>> icon;
};

struct ScreenSize {
    int width = 0, height = 0;
};

class X11Session {
public:
    X11Session();
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    bool ok() const { return m_display != nullptr; }
    ScreenSize screen() const;

    // The viewable top-level window that the process owns (by _NET_WM_PID), if any.
    std::optional<WindowInfo> window_of(pid_t pid);
    // Every viewable top-level window of the process (dialogs included), bottom first.
    std::vector<WindowInfo> windows_of(pid_t pid, size_t at_most = SIZE_MAX);

    // WM_DELETE_WINDOW, as a window manager sends it when the user closes the window.
    bool request_close(unsigned long window);
    // Keyboard focus, a left click at a point inside the window, keys typed as text.
    void focus(unsigned long window);
    void click(const WindowInfo& window, int x, int y);
    // The pointer moved to a point inside the window, no button pressed (a hover).
    void move(const WindowInfo& window, int x, int y);
    void type(const std::string& ascii_text);
    void press_key(const std::string& keysym_name);
    // A key pressed while a modifier is held, e.g. ("Control_L", "a").
    void press_chord(const std::string& modifier_keysym, const std::string& keysym_name);

private:
    void key(unsigned long keysym);
    ::_XDisplay* m_display = nullptr;
};

} // namespace qv::desktop_e2e
