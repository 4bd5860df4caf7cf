/*
 * Finds a process's windows on an X display and sends them input, over one Xlib connection held
 * for the life of the session. The other methods hand that connection to Xlib without checking it,
 * so a caller asks ok() first. A test looks windows up by process id and gets WindowInfo
 * snapshots; click and move add a snapshot's position to their own coordinates, so it has to be
 * taken again once the window has moved. Typed text, named keys and chords all end in key(), which
 * sends fake XTEST events to whichever window has the focus, so focus() comes before them.
 */
#include "x11_session.h"

#include <chrono>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace qv::desktop_e2e {
namespace {

// Xlib reports protocol errors through a process-wide handler; a window that vanished
// between two calls is an ordinary event here, not a reason to end the test program.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The first `count` values of a CARDINAL property; fewer when the window has fewer.
std::vector<unsigned long> cardinals(Display* d, Window w, const char* name, long count)
{
    // True means look up without creating: if no client has ever used the name, no window can
    // carry the property and the query is skipped.
    Atom atom = XInternAtom(d, name, True);
    if (atom == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long got = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, atom, 0, count, False, XA_CARDINAL, &type, &format, &got, &after, &data) != Success)
        return {};
    std::vector<unsigned long> values;
    // Xlib hands back format 32 items as an array of long, even where long has 64 bits, hence the
    // cast to unsigned long and not to a 32-bit type. `got` counts items, not bytes.
    if (data && type == XA_CARDINAL && format == 32)
        values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + got);
    if (data)
        XFree(data);
    return values;
}

std::optional<unsigned long> cardinal_property(Display* d, Window w, const char* name)
{
    auto values = cardinals(d, w, name, 1);
    return values.size() == 1 ? std::optional(values[0]) : std::nullopt;
}

// _NET_WM_ICON starts with the first image's width and height.
std::optional<std::pair<int, int>> icon_of(Display* d, Window w)
{
    auto values = cardinals(d, w, "_NET_WM_ICON", 2);
    if (values.size() != 2)
        return std::nullopt;
    return std::pair { static_cast<int>(values[0]), static_cast<int>(values[1]) };
}

std::string title_of(Display* d, Window w)
{
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length is in 32-bit units, so at most 4096 bytes of title are read. A window without a
    // UTF-8 title falls through to the older WM_NAME below.
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success && data &&
        type == utf8)
        title.assign(reinterpret_cast<char*>(data), count);
    if (data)
        XFree(data);
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

} // namespace

X11Session::X11Session()
{
    // The handler goes in before the connection is opened and stays for the whole process, since
    // Xlib's default one would exit the program on the first protocol error.
    XSetErrorHandler(ignore_errors);
    m_display = XOpenDisplay(nullptr);
}

X11Session::~X11Session()
{
    if (m_display)
        XCloseDisplay(m_display);
}

ScreenSize X11Session::screen() const
{
    return { DisplayWidth(m_display, DefaultScreen(m_display)), DisplayHeight(m_display, DefaultScreen(m_display)) };
}

std::optional<WindowInfo> X11Session::window_of(pid_t pid)
{
    auto all = windows_of(pid, 1);
    if (all.empty())
        return std::nullopt;
    return all.front();
}

std::vector<WindowInfo> X11Session::windows_of(pid_t pid, size_t at_most)
{
    Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr;
    unsigned int n = 0;
    // Only direct children of the root are looked at, so the x and y read below are already screen
    // coordinates. The server lists children from the bottom of the stack to the top, and
    // window_of therefore gets the lowest match.
    if (!XQueryTree(m_display, root, &root, &parent, &children, &n))
        return {};
    std::vector<WindowInfo> found;
    for (unsigned int i = 0; i < n && found.size() < at_most; ++i) {
        Window w = children[i];
        XWindowAttributes attrs {};
        // A window may be destroyed after the tree was read; its attributes then cannot be had and
        // it is passed over like an unmapped one.
        if (!XGetWindowAttributes(m_display, w, &attrs) || attrs.map_state != IsViewable)
            continue;
        auto owner = cardinal_property(m_display, w, "_NET_WM_PID");
        if (!owner || static_cast<pid_t>(*owner) != pid)
            continue;
        WindowInfo info;
        info.id = w;
        info.title = title_of(m_display, w);
        info.x = attrs.x;
        info.y = attrs.y;
        info.width = attrs.width;
        info.height = attrs.height;
        info.viewable = true;
        info.icon = icon_of(m_display, w);
        XSizeHints hints {};
        long supplied = 0;
        // The minimum size counts only when the program set PMinSize; without the flag both fields
        // stay empty, which differs from a minimum of 0.
        if (XGetWMNormalHints(m_display, w, &hints, &supplied) && (hints.flags & PMinSize)) {
            info.min_width = hints.min_width;
            info.min_height = hints.min_height;
        }
        found.push_back(info);
    }
    if (children)
        XFree(children);
    return found;
}

bool X11Session::request_close(unsigned long window)
{
    XEvent ev {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. True means only that the request was sent, not that the program has closed anything.
    bool sent = XSendEvent(m_display, window, False, NoEventMask, &ev) != 0;
    XFlush(m_display);
    return sent;
}

void X11Session::focus(unsigned long window)
{
    XRaiseWindow(m_display, window);
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    XSync(m_display, False);
}

void X11Session::click(const WindowInfo& window, int x, int y)
{
    // XTEST takes screen coordinates: for a window at (100, 50), the point (10, 20) is clicked at
    // (110, 70).
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), window.x + x, window.y + y, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    XSync(m_display, False);
}

void X11Session::move(const WindowInfo& window, int x, int y)
{
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), window.x + x, window.y + y, CurrentTime);
    XSync(m_display, False);
}

void X11Session::key(unsigned long keysym)
{
    KeyCode code = XKeysymToKeycode(m_display, keysym);
    if (code == 0)
        return;
    // Shift is needed when the keysym sits on the key's second level only. For "A" the key gives
    // "a" at level 0 and "A" at level 1, so Shift is held; for "a" level 0 already matches.
    bool shifted = XkbKeycodeToKeysym(m_display, code, 0, 0) != keysym && XkbKeycodeToKeysym(m_display, code, 0, 1) == keysym;
    KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent(m_display, shift, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(m_display, shift, False, CurrentTime);
    XSync(m_display, False);
    // Paced like a fast typist, so the page's input handling keeps up.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

void X11Session::type(const std::string& ascii_text)
{
    for (char c : ascii_text) {
        // Latin-1 keysyms equal the character codes for printable ASCII.
        key(static_cast<unsigned char>(c));
    }
}

void X11Session::press_key(const std::string& keysym_name)
{
    KeySym sym = XStringToKeysym(keysym_name.c_str());
    if (sym != NoSymbol)
        key(sym);
}

void X11Session::press_chord(const std::string& modifier_keysym, const std::string& keysym_name)
{
    KeyCode modifier = XKeysymToKeycode(m_display, XStringToKeysym(modifier_keysym.c_str()));
    KeySym sym = XStringToKeysym(keysym_name.c_str());
    // Checked before anything is pressed, so that an unknown name cannot leave the modifier held
    // down for later input.
    if (modifier == 0 || sym == NoSymbol)
        return;
    XTestFakeKeyEvent(m_display, modifier, True, CurrentTime);
    key(sym);
    XTestFakeKeyEvent(m_display, modifier, False, CurrentTime);
    XSync(m_display, False);
}

} // namespace qv::desktop_e2e
