// A pointer drag as a user makes it, through XTest: press, small motions (each one the drag
// protocol answers), release.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace qv::workspace {

using namespace std::chrono_literals;

// Presses on the drag source, moves onto the target in small steps (each a motion the
// drag protocol answers) and lets go there.
void drag(int from_x, int from_y, int to_x, int to_y)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return;
    auto move = [&](int x, int y) {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XFlush(d);
        std::this_thread::sleep_for(15ms);
    };
    move(from_x, from_y);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    std::this_thread::sleep_for(100ms);
    for (int i = 1; i <= 60; ++i)
        move(from_x + (to_x - from_x) * i / 60, from_y + (to_y - from_y) * i / 60);
    for (int i = 0; i < 20; ++i)
        move(to_x + (i % 2), to_y);
    std::this_thread::sleep_for(300ms);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    XCloseDisplay(d);
}

} // namespace qv::workspace
