#pragma once
// Where a window's web view may go. Its pages stay on the application's own pages and the
// gateway's origin; a link the user follows to an http or https page opens in the system
// browser instead; everything else is dropped. New web views (target=_blank, window.open) are
// never made with the command bridge.

#include <string_view>

#include "core/error.h"

namespace qv::shell {

enum class LinkAction {
    Stay,        // the web view loads it
    OpenOutside, // the system browser gets it; the web view stays where it is
    Drop,        // nothing happens
};

// A navigation of a window's web view to `uri`; `user_gesture`: the user clicked or typed it.
LinkAction decide_navigation(std::string_view uri, bool user_gesture);
// A request for a new web view aimed at `uri`.
LinkAction decide_new_view(std::string_view uri, bool user_gesture);
// An http or https address with a host, nothing else.
bool opens_outside(std::string_view uri);
// Hands `uri` to xdg-open as its one argument (no shell), detached.
Result<void> open_outside(std::string_view uri);

} // namespace qv::shell
