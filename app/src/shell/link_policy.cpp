#include "shell/link_policy.h"

#include <string>

#include "shell_config/permissions.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text.h"

namespace qv::shell {

bool opens_outside(std::string_view uri)
{
    std::string lower = text::ascii_lower(uri.substr(0, 8));
    std::string_view rest;
    if (lower.starts_with("https://"))
        rest = uri.substr(8);
    else if (lower.starts_with("http://"))
        rest = uri.substr(7);
    else
        return false;
    // A host must follow, and no byte that a browser would not take in an address.
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return false;
    for (unsigned char c : uri)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return true;
}

LinkAction decide_navigation(std::string_view uri, bool user_gesture)
{
    if (uri == "about:blank")
        return LinkAction::Stay;
    auto kind = shell_config::classify_page(uri);
    if (kind == shell_config::PageKind::Own || kind == shell_config::PageKind::Gateway)
        return LinkAction::Stay;
    // A page cannot send the user's browser somewhere by itself: only a followed link opens.
    if (user_gesture && opens_outside(uri))
        return LinkAction::OpenOutside;
    return LinkAction::Drop;
}

LinkAction decide_new_view(std::string_view uri, bool user_gesture)
{
    if (user_gesture && opens_outside(uri))
        return LinkAction::OpenOutside;
    return LinkAction::Drop;
}

Result<void> open_outside(std::string_view uri)
{
    if (!opens_outside(uri))
        return fail("only http and https addresses open outside");
    auto opened = proc::spawn_detached("xdg-open", { std::string(uri) });
    if (!opened)
        log::console("xdg-open failed: " + opened.error().message);
    return opened;
}

} // namespace qv::shell
