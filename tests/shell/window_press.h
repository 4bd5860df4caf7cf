#pragma once
// What the window tests of the user's own presses share: the display they need (under CI its
// absence fails them), the one call their pages make, and a press in the middle of the window.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/env.h"
#include "shell_config/permissions.h"
#include "window_picture.h"
#include "x11_session.h"

#define QV_REQUIRE_DISPLAY()                          \
    if (!qv::desktop_e2e::pictures_available()) {     \
        if (qv::env::get("CI") == "true")             \
            FAIL() << "no X display";                 \
        GTEST_SKIP() << "no X display";               \
    }

namespace qv::testing {

// The access table, and the page's "ready" from whatever origin.
inline Result<void> with_ready_call(std::string_view name, std::string_view label, std::string_view url)
{
    if (name == "qv_test_ready")
        return {};
    return shell_config::check_access(name, label, url);
}

// Hovers first, as a user's pointer would, so that what is there is found under it; then clicks.
inline void press_middle(desktop_e2e::X11Session& x, const desktop_e2e::WindowInfo& window)
{
    x.move(window, window.width / 2, window.height / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x.click(window, window.width / 2, window.height / 2);
}

} // namespace qv::testing
