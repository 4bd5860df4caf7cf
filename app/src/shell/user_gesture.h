#pragma once
// A window's proof that the user acted: a button or key press that the window itself received.
// What a page's script does (a synthetic click, window.open in a loop) never arms it, and each
// press is spent on one thing at most: one browser open or one download.

#include <chrono>

namespace qv::shell {

class UserGesture {
public:
    using Clock = std::chrono::steady_clock;

    // A press arms the gesture; the release of the same press keeps it fresh.
    void pressed(Clock::time_point now)
    {
        m_armed = true;
        m_at = now;
    }
    void released(Clock::time_point now)
    {
        if (m_armed)
            m_at = now;
    }
    // True once per press, within `window` of it.
    bool take(Clock::time_point now, Clock::duration window)
    {
        if (!m_armed || now - m_at > window)
            return false;
        m_armed = false;
        return true;
    }

private:
    bool m_armed = false;
    Clock::time_point m_at {};
};

// A followed link opens the browser only this soon after the press.
inline constexpr std::chrono::milliseconds LINK_GESTURE_WINDOW {1000};
// A download's response may take longer to arrive than a link's decision.
inline constexpr std::chrono::milliseconds DOWNLOAD_GESTURE_WINDOW {5000};

} // namespace qv::shell
