// Every page the command palette offers, in the real program's window under the light and the
// dark desktop theme (the GTK theme the program and its web view follow), signed in against the
// fake cloud. A picture of each page in each theme is kept under <build>/artifacts as
// window-page-<page>-<theme>.png, so that a reviewer can look at them. Each theme's pages are
// walked in two halves, each by a program of its own, so that the four can run side by side.

#include <span>

#include "desktop_fixture.h"

namespace qv::desktop_e2e {
namespace {

using qv::testing::FakeCloud;

constexpr const char* EMAIL = "pictures.person@example.com";
constexpr const char* PASSWORD = "Pw-pictures-5t8!";

struct Page {
    const char* name;
    const char* entry;
};

constexpr Page PAGES[] = {
    { "files", "Files" },
    { "notebook", "Notebook" },
    { "calendar", "Calendar" },
    { "settings", "Settings" },
    { "provider-keys", "Provider Keys" },
    { "tasks", "Tasks" },
    { "agents", "Agents" },
    { "workflows", "Workflows" },
    { "modules", "Add-On Modules" },
    { "marketplace", "Marketplace" },
    { "extras", "Extras" },
    { "terminal", "Local Terminal" },
};

struct Theme {
    const char* name;
    const char* gtk_theme;
    // The dashboard's page background in this theme.
    unsigned char r, g, b;
};

constexpr size_t HALVES = 2;

class PagePictures : public SignedInDesktop, public ::testing::WithParamInterface<std::tuple<Theme, size_t>> { };

TEST_P(PagePictures, EveryPageOfThePaletteIsPicturedInTheTheme)
{
    const auto& [theme, half] = GetParam();
    const size_t per_half = (std::size(PAGES) + HALVES - 1) / HALVES;
    const std::span<const Page> pages = std::span(PAGES).subspan(half * per_half, std::min(per_half, std::size(PAGES) - half * per_half));
    serve_the_account(EMAIL);
    auto opts = options();
    opts.env["GTK_THEME"] = theme.gtk_theme;
    ProgramRun run(opts);
    auto window = start_and_sign_in(run, EMAIL, PASSWORD);
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_for_dashboard(FakeCloud::DEFAULT_TOKEN)) << "the dashboard never asked for the account";

    Picture last;
    ASSERT_TRUE(eventually(
        [&] {
            size_t asked = page_requests();
            last = wait_for_settled_picture(*window, 20s, 2s);
            return !last.empty() && page_requests() == asked;
        },
        120s));
    // The theme reached the page: most of the dashboard is its background colour.
    EXPECT_GT(last.count_colour(theme.r, theme.g, theme.b), static_cast<size_t>(last.width()) * last.height() / 3)
        << theme.name;
    if (half == 0) {
        EXPECT_EQ(last.save_png(artifact(fmt::format("window-page-dashboard-{}.png", theme.name))), "");
    }

    for (const Page& page : pages) {
        Picture shown;
        bool opened = open_with_palette(*window, page.entry, [&] {
            Picture now = wait_for_settled_picture(*window, 10s);
            if (now.empty() || now.same_as(last))
                return false;
            shown = now;
            return true;
        });
        ASSERT_TRUE(opened) << page.name << " never showed";
        // Its commands have answered and it has drawn what they gave.
        Picture settled = wait_for_settled_picture(*window, 10s, 1s);
        if (!settled.empty())
            shown = settled;
        EXPECT_EQ(shown.save_png(artifact(fmt::format("window-page-{}-{}.png", page.name, theme.name))), "");
        last = shown;
    }

    ASSERT_TRUE(m_x->request_close(window->id));
    auto status = run.wait_exit(60s);
    ASSERT_TRUE(status) << "still running after the close request";
}

INSTANTIATE_TEST_SUITE_P(Themes, PagePictures,
    ::testing::Combine(::testing::Values(Theme { "light", "Adwaita", 0xfa, 0xfa, 0xfa },
                                         Theme { "dark", "Adwaita:dark", 0x0f, 0x17, 0x2a }),
                       ::testing::Range(size_t { 0 }, HALVES)),
    [](const ::testing::TestParamInfo<std::tuple<Theme, size_t>>& info) {
        return fmt::format("{}_{}", std::get<0>(info.param).name, std::get<1>(info.param) + 1);
    });

} // namespace
} // namespace qv::desktop_e2e
