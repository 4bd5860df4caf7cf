// Device pairing in the real program's window: signed in against the fake cloud, the Mobile
// pairing panel of the settings page registers the desktop and shows its QR code, and an
// independent node phone pairs with the desktop's pairing server while the panel is shown;
// once the page is left and its status poll has been quiet for the window's span, the next
// phone is refused. Pictures under <build>/artifacts.

#include <regex>

#include <httplib.h>

#include "core/json.h"
#include "core/process.h"
#include "desktop_fixture.h"

namespace qv::desktop_e2e {
namespace {

constexpr const char* EMAIL = "pairing.person@example.com";
constexpr const char* PASSWORD = "Pw-pairing-7q1!";
constexpr const char* DESKTOPS = "/v1/users/me/desktops/";

qv::Json node_peer(int port, const std::string& device)
{
    qv::proc::SpawnOptions o;
    o.program = "node";
    o.args = { (qv::testing::source_root() / "tests" / "pairing" / "phone_peer.mjs").string(), std::to_string(port), device };
    auto out = qv::proc::run_capture(std::move(o), 30s);
    EXPECT_TRUE(out && out->status.success()) << (out ? out->stderr_text : out.error().message);
    return qv::parse_json(out ? out->stdout_text : "").value_or(qv::Json());
}

class PairingWindow : public SignedInDesktop {
protected:
    std::vector<qv::testing::RecordedRequest> desktop_requests(const std::string& method, const std::string& suffix = "")
    {
        std::vector<qv::testing::RecordedRequest> out;
        for (auto& r : m_cloud.requests())
            if (r.method == method && r.path.starts_with(DESKTOPS) && r.path.ends_with(suffix))
                out.push_back(std::move(r));
        return out;
    }

    // A new, still picture other than `before`.
    Picture next_page(const WindowInfo& window, const Picture& before)
    {
        Picture out;
        eventually([&] {
            Picture settled = wait_for_settled_picture(window, 20s, 1500ms);
            if (settled.empty() || settled.same_as(before))
                return false;
            out = settled;
            return true;
        }, 90s);
        return out;
    }

    // Runs `label` from the command palette once it shows.
    void open_from_palette(const WindowInfo& window, const std::string& label)
    {
        m_x->focus(window.id);
        Picture before = take_picture(window.id);
        m_x->press_chord("Control_L", "k");
        ASSERT_TRUE(eventually([&] { return !take_picture(window.id).same_as(before); }, 20s)) << "the palette never opened";
        // The open palette takes the text and runs the entry in the order the keys come.
        m_x->type(label);
        m_x->press_key("Return");
    }
};

TEST_F(PairingWindow, PhonePairsWhileThePanelIsShownAndIsRefusedOnceItHasClosed)
{
    serve_the_account(EMAIL);
    auto opts = options();
    opts.env["QV_PAIRING_BIND"] = "127.0.0.1:0";
    ProgramRun run(opts);
    auto window = start_and_sign_in(run, EMAIL, PASSWORD);
    ASSERT_TRUE(window);
    ASSERT_TRUE(run.wait_for_stderr([](const std::string& l) { return l.starts_with("[quorvane] vora_login: success"); }, 90s))
        << fmt::format("{}", fmt::join(run.stderr_lines(), "\n"));

    // The pairing server's real bound address, as start-up prints it.
    static const std::regex listening(R"(^\[quorvane\] pairing HTTP server listening on 127\.0\.0\.1:(\d+) \(PID \d+\)$)");
    int port = 0;
    for (const auto& l : run.stderr_lines()) {
        std::smatch m;
        if (std::regex_match(l, m, listening))
            port = std::stoi(m[1]);
    }
    ASSERT_GT(port, 0) << fmt::format("{}", fmt::join(run.stderr_lines(), "\n"));

    // Before the panel is ever shown the window is shut.
    auto early = node_peer(port, "too early");
    EXPECT_EQ(early["status"], 503) << early.dump();

    Picture dashboard = wait_for_settled_picture(*window, 60s, 1500ms);
    ASSERT_FALSE(dashboard.empty());
    open_from_palette(*window, "Settings");
    Picture settings = next_page(*window, dashboard);
    ASSERT_FALSE(settings.empty()) << "the settings page never settled";
    EXPECT_EQ(settings.save_png(artifact("pairing-panel-unregistered.png")), "");

    // Back, Refresh from VORA, Open data folder, Check for upgrades, then Register this desktop.
    tabs(5);
    m_x->press_key("Return");
    ASSERT_TRUE(eventually([&] { return !desktop_requests("PUT").empty(); }, 30s)) << "the desktop never registered";
    auto registered = desktop_requests("PUT").front();
    std::string instance = registered.path.substr(std::string(DESKTOPS).size());
    EXPECT_EQ(registered.json().value("instance_id", instance), instance) << registered.body;

    // The registered card, freshly drawn with the focus at the top: the folder field, Save,
    // Advanced (opened), then Show pairing QR code. The 5 s redraw drops the focus, so a
    // sequence it interrupts is tried again.
    size_t black_before = 0;
    Picture qr;
    ASSERT_TRUE(eventually([&] {
        open_from_palette(*window, "Dashboard");
        Picture away = next_page(*window, settings);
        open_from_palette(*window, "Settings");
        Picture shown = next_page(*window, away);
        if (shown.empty())
            return false;
        black_before = shown.count_colour(0, 0, 0);
        tabs(7);
        m_x->press_key("Return");
        tabs(1);
        m_x->press_key("Return");
        // A 240-pixel code is thousands of pure black pixels more than the page had.
        return eventually([&] {
            qr = wait_for_settled_picture(*window, 10s, 800ms);
            return qr.count_colour(0, 0, 0) > black_before + 5000 && qr.count_colour(255, 255, 255) > 5000;
        }, 10s);
    }, 200s)) << "the QR code never showed";
    EXPECT_EQ(qr.save_png(artifact("pairing-panel-qr.png")), "");

    // The panel polls: a phone pairs, opens the secret, and its record reaches the cloud.
    auto paired = node_peer(port, "window phone");
    ASSERT_EQ(paired["status"], 200) << paired.dump();
    EXPECT_EQ(paired["secret_len"], 32);
    EXPECT_EQ(paired["flipped_session_id_opens"], false);
    auto records = desktop_requests("POST", "/paired-devices");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path, fmt::format("{}{}/paired-devices", DESKTOPS, instance));
    EXPECT_EQ(records[0].json().value("device_name", ""), "window phone") << records[0].body;
    EXPECT_TRUE(records[0].json().contains("device_id")) << records[0].body;

    // The panel's next poll lists the phone.
    size_t lists = desktop_requests("GET", "/paired-devices").size();
    ASSERT_TRUE(eventually([&] { return desktop_requests("GET", "/paired-devices").size() > lists; }, 20s));
    Picture listed = wait_for_settled_picture(*window, 20s, 800ms);
    EXPECT_EQ(listed.save_png(artifact("pairing-panel-paired.png")), "");

    // Leaving the page stops the poll; the window shuts once it has been quiet for its span.
    open_from_palette(*window, "Dashboard");
    ASSERT_TRUE(eventually([&] {
        size_t before = desktop_requests("GET", "/paired-devices").size();
        std::this_thread::sleep_for(7s);
        return desktop_requests("GET", "/paired-devices").size() == before;
    }, 90s)) << "the panel kept polling after the page was left";
    // Within its span the window shuts: a body that is no pairing request is answered
    // "bad_request" while it is open and refused once it has shut, without pairing anyone.
    ASSERT_TRUE(eventually([&] {
        httplib::Client pairing("127.0.0.1", port);
        auto answer = pairing.Post("/pair/initiate", "not json", "application/json");
        if (answer && answer->status == 503)
            return true;
        std::this_thread::sleep_for(250ms);
        return false;
    }, 31s)) << "the pairing window never shut";
    auto refused = node_peer(port, "too late");
    EXPECT_EQ(refused["status"], 503) << refused.dump();
    EXPECT_EQ(refused["error"], "not_initialized");
    EXPECT_TRUE(refused.value("detail", std::string()).starts_with("pairing is not open on the desktop")) << refused.dump();
    EXPECT_EQ(desktop_requests("POST", "/paired-devices").size(), 1u);
    EXPECT_EQ(wait_for_settled_picture(*window, 20s).save_png(artifact("pairing-window-closed-dashboard.png")), "");

    ASSERT_TRUE(m_x->request_close(window->id));
    EXPECT_TRUE(run.wait_exit(60s));
    // The phone's secret is nowhere the program writes in the clear.
    std::string secret = paired.value("secret_b64", std::string());
    ASSERT_FALSE(secret.empty());
    for (const auto& l : run.stderr_lines())
        EXPECT_EQ(l.find(secret), std::string::npos) << l;
    for (const auto& l : run.log_lines())
        EXPECT_EQ(l.find(secret), std::string::npos) << l;
}

} // namespace
} // namespace qv::desktop_e2e
