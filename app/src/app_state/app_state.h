#pragma once
// The mutable state that more than one subsystem reads. Each field has its own lock; no lock
// order between fields exists, so take and release them one after the other. What only one
// subsystem holds lives in that subsystem's feature object.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/guarded.h"

namespace qv {

// Owned through a shared pointer by the program, so that background watchers can hold it.
struct AppState : std::enable_shared_from_this<AppState> {
    // The main window's own page and where an overlay returns to (main window, navigation).
    Guarded<std::optional<std::string>> dashboard_url;
    Guarded<std::optional<std::string>> overlay_return_url;
    Guarded<bool> dashboard_url_locked;
    // The cloud key is known to be expired or revoked (start-up check, sign-in and sign-out,
    // first-run report).
    std::atomic<bool> vora_key_invalid { false };
};

} // namespace qv
