/*
 * Runs a table of addresses, each with or without a user gesture, through decide_navigation and
 * decide_new_view and compares both answers. It then checks that open_outside refuses a file
 * address by itself, whatever the caller decided before.
 */
#include "shell/link_policy.h"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

TEST(LinkPolicy, WindowsStayOnOwnAndGatewayPagesAndFollowedWebLinksOpenOutside)
{
    struct Case {
        const char* uri;
        bool gesture;
        LinkAction navigation;
        LinkAction new_view;
    };
    using enum LinkAction;
    const Case cases[] = {
        { "qv://localhost/", false, Stay, Drop },
        { "qv://localhost/#qvAutoOpen=attach", true, Stay, Drop },
        { "http://127.0.0.1:28789/chat", false, Stay, Drop },
        { "http://localhost:28789/", true, Stay, OpenOutside },
        { "about:blank", false, Stay, Drop },
        { "https://example.com/docs?a=1", true, OpenOutside, OpenOutside },
        { "HTTP://Example.com/", true, OpenOutside, OpenOutside },
        { "https://example.com/", false, Drop, Drop }, // a page may not send the browser anywhere by itself
        { "http://127.0.0.1:9999/", true, OpenOutside, OpenOutside },
        { "file:///etc/passwd", true, Drop, Drop },
        { "javascript:alert(1)", true, Drop, Drop },
        { "data:text/html,<b>x</b>", true, Drop, Drop },
        { "mailto:someone@example.com", true, Drop, Drop },
        { "qv://evil/", true, Drop, Drop },
        { "https://", true, Drop, Drop },
        { "https:///path", true, Drop, Drop },
        { "https://exa mple.com/", true, Drop, Drop },
        { "https://example.com/\n--help", true, Drop, Drop },
        { "", true, Drop, Drop },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_navigation(c.uri, c.gesture), c.navigation) << c.uri;
        EXPECT_EQ(decide_new_view(c.uri, c.gesture), c.new_view) << c.uri;
    }
    EXPECT_FALSE(open_outside("file:///etc/passwd"));
}

} // namespace
} // namespace qv::shell
