#include "cloud/client.h"

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/env.h"
#include "support/cloud_client.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace qv::cloud {
namespace {

using namespace std::chrono_literals;
using qv::testing::FakeCloud;
using qv::testing::Reply;

TEST(CloudUrl, EveryBaseFormGivesTheOneRequestUrl)
{
    struct Case {
        std::string base, path, url;
    } cases[] = {
        { "https://h", "/v1/x", "https://h/v1/x" },
        { "https://h/", "/v1/x", "https://h/v1/x" },
        { "https://h//", "/v1/x", "https://h/v1/x" },
        { "https://h/v1", "/v1/x", "https://h/v1/x" },
        { "https://h/v1/", "/v1/x", "https://h/v1/x" },
        { "https://h/v1//", "/v1/x", "https://h/v1/x" },
        { " \thttps://h/v1/ \n", "/v1/x", "https://h/v1/x" },
        { "https://h/api/v1/", "/v1/x", "https://h/api/v1/x" },
        { "https://h/api/v1", "/v1", "https://h/api/v1" },
        // One "/v1" is the API's own; a base that names it twice keeps the other.
        { "https://h/v1/v1", "/v1/x", "https://h/v1/v1/x" },
        { "", "/v1", "/v1" },
        { "   ", "/v1/x", "/v1/x" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api_url(c.base, c.path), c.url) << "[" << c.base << "]";
        EXPECT_EQ(qv::testing::fixed_client(c.base, "t").url(c.path), c.url) << "[" << c.base << "]";
    }

    // On the wire: whatever form the base takes, the cloud sees the one path.
    FakeCloud cloud { FakeCloud::Options { .defaults = false } };
    cloud.on("GET", "/v1/users/me/x", Reply::json(200, nlohmann::json::object()));
    for (std::string suffix : { "", "/", "//", "/v1", "/v1/", "/v1//", " " }) {
        cloud.clear_requests();
        auto sent = qv::testing::fixed_client(" " + cloud.base_url() + suffix, "t").send(Request::get("/v1/users/me/x"));
        ASSERT_TRUE(sent) << "[" << suffix << "] " << sent.error().text();
        auto seen = cloud.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].path, "/v1/users/me/x") << "[" << suffix << "]";
    }
}

TEST(CloudFailures, StatusesTransportAndTokenReadOneWay)
{
    FakeCloud cloud { FakeCloud::Options { .defaults = false } };
    cloud.on("GET", "/v1/s/200", Reply::json(200, { { "ok", true } }));
    cloud.on("GET", "/v1/s/302", Reply::redirect(302, cloud.base_url() + "/v1/elsewhere"));
    cloud.on("GET", "/v1/elsewhere", Reply::json(200, { { "moved", true } }));
    cloud.on("GET", "/v1/s/401", Reply::text(401, "nope"));
    cloud.on("GET", "/v1/s/403", Reply::text(403, "no"));
    cloud.on("GET", "/v1/s/404", Reply::text(404, ""));
    cloud.on("GET", "/v1/s/500", Reply::text(500, "down"));
    auto client = qv::testing::fixed_client(cloud.base_url(), "tok");

    struct Case {
        std::string path;
        Options options;
        long status; // of the answer, accepted or not
        bool accepted;
        bool auth_rejected;
        std::string text; // of the failure
        std::string code;
    } cases[] = {
        { "/v1/s/200", {}, 200, true, false, "", "" },
        // Refused redirects come back as the answer they are; the token never follows.
        { "/v1/s/302", {}, 302, false, false, "HTTP 302: ", "http_302" },
        { "/v1/s/302", { .accept = Accept::BelowError }, 302, true, false, "", "" },
        { "/v1/s/302", { .redirects = Redirects::Follow }, 200, true, false, "", "" },
        { "/v1/s/401", {}, 401, false, true, "HTTP 401: nope", "http_401" },
        { "/v1/s/403", { .accept = Accept::BelowError }, 403, false, true, "HTTP 403: no", "http_403" },
        { "/v1/s/404", {}, 404, false, false, "HTTP 404: ", "http_404" },
        { "/v1/s/500", { .accept = Accept::BelowError }, 500, false, false, "HTTP 500: down", "http_500" },
        { "/v1/s/500", { .accept = Accept::Any }, 500, true, false, "", "" },
    };
    for (const auto& c : cases) {
        auto r = client.send(Request::get(c.path, c.options));
        ASSERT_EQ(r.has_value(), c.accepted) << c.path;
        if (r) {
            EXPECT_EQ(r->status, c.status) << c.path;
            continue;
        }
        const auto& f = r.error();
        EXPECT_EQ(f.kind, Failure::Kind::Status) << c.path;
        EXPECT_EQ(f.status(), c.status) << c.path;
        EXPECT_EQ(f.auth_rejected(), c.auth_rejected) << c.path;
        EXPECT_EQ(f.text(), c.text) << c.path;
        EXPECT_EQ(f.to_error().code, c.code) << c.path;
        EXPECT_EQ(f.url, cloud.base_url() + c.path);
        EXPECT_EQ(f.method, "GET");
    }
    EXPECT_EQ(cloud.count("GET", "/v1/elsewhere"), 1u) << "only the request that follows redirects went there";
    for (const auto& seen : cloud.requests())
        EXPECT_EQ(seen.header("authorization"), "Bearer tok") << seen.path;

    // No answer: the HTTP layer's own text and code.
    cloud.on("GET", "/v1/hang", Reply::hang());
    auto slow = client.send(Request::get("/v1/hang", { .timeout = 300ms }));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().kind, Failure::Kind::Transport);
    EXPECT_EQ(slow.error().to_error().code, "timeout");
    EXPECT_EQ(slow.error().text(), slow.error().error.message);
    EXPECT_FALSE(slow.error().text().empty());
    {
        FakeCloud gone;
        auto base = gone.base_url();
        gone.stop();
        auto refused = qv::testing::fixed_client(base, "tok").send(Request::get("/v1/s/200"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Failure::Kind::Transport);
        EXPECT_EQ(refused.error().to_error().code, "connect");
        EXPECT_EQ(refused.error().status(), 0);
    }

    // No token: its own text, and nothing goes out; a request without a bearer never asks.
    cloud.clear_requests();
    auto signed_out = client.with_token(token_from([] { return Result<std::string>(fail("not logged in")); }));
    auto none = signed_out.send(Request::get("/v1/s/200"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, Failure::Kind::NoToken);
    EXPECT_EQ(none.error().text(), "not logged in");
    EXPECT_TRUE(cloud.requests().empty());
    auto anonymous = Request::get("/v1/s/200");
    anonymous.bearer = false;
    ASSERT_TRUE(signed_out.send(anonymous));
    ASSERT_EQ(cloud.requests().size(), 1u);
    EXPECT_EQ(cloud.requests()[0].header("authorization"), std::nullopt);
}

TEST(CloudClient, TheTokenAndBaseAreAskedForEveryRequest)
{
    FakeCloud cloud { FakeCloud::Options { .defaults = false } };
    cloud.on("PUT", "/v1/x", Reply::json(200, nlohmann::json::object()));
    std::string token = "first";
    std::string base = cloud.base_url() + "/v1/";
    Client client(Context { .base_url = [&] { return base; },
                            .token = token_from([&] { return Result<std::string>(token); }),
                            .clock = qv::system_clock() });
    ASSERT_TRUE(client.send(Request::with_json("PUT", "/v1/x", R"({"a":1})")));
    token = "second";
    base = cloud.base_url();
    auto pinned = client.pinned();
    base = "http://127.0.0.1:1";
    ASSERT_TRUE(pinned.send(Request::with_json("PUT", "/v1/x", "{}")));
    auto seen = cloud.requests("PUT", "/v1/x");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer first");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    EXPECT_EQ(seen[1].header("authorization"), "Bearer second");
    EXPECT_EQ(client.url("/v1/x"), "http://127.0.0.1:1/v1/x");
}

// A pass's client keeps its base URL and one connection for every copy of it, and still asks for
// the token at each request; TRY gives a failure in its request's wording.
TEST(CloudClient, APassKeepsOneConnectionAndReadsTheTokenEachTime)
{
    FakeCloud cloud { FakeCloud::Options { .defaults = false } };
    cloud.on("GET", "/v1/x", Reply::json(200, nlohmann::json::object()));
    cloud.on("GET", "/v1/gone", Reply::text(410, "gone"));
    std::string token = "first";
    std::string base = cloud.base_url();
    Client client(Context { .base_url = [&] { return base; },
                            .token = token_from([&] { return Result<std::string>(token); }),
                            .clock = qv::system_clock() });
    auto pass = client.on_one_connection();
    base = "http://127.0.0.1:1";
    ASSERT_TRUE(pass.send(Request::get("/v1/x")));
    token = "second";
    auto copy = pass;
    ASSERT_TRUE(copy.send(Request::get("/v1/x")));
    // The client itself goes where its base points now; the pass stays.
    auto moved = client.send(Request::get("/v1/x"));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, Failure::Kind::Transport);
    auto seen = cloud.requests("GET", "/v1/x");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer first");
    EXPECT_EQ(seen[1].header("authorization"), "Bearer second");
    EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);

    auto worded = [&](Wording wording) -> Result<void> {
        auto req = Request::get("/v1/gone");
        req.wording = std::move(wording);
        TRY(pass.send(req));
        return {};
    };
    EXPECT_EQ(worded({}).error().message, "HTTP 410: gone");
    EXPECT_EQ(worded({}).error().code, "http_410");
    auto mine = worded([](const Failure& f) { return Error(fmt::format("gone from {} ({})", f.url, f.status()), "mine"); });
    EXPECT_EQ(mine.error().message, fmt::format("gone from {}/v1/gone (410)", cloud.base_url()));
    EXPECT_EQ(mine.error().code, "mine");
}

// Each base URL source has its own rule: the note sync's takes the first of its variables that is
// not blank as it is set, and never the system configuration; the sign-in's takes VORA_API_URL
// trimmed.
TEST(CloudBaseUrl, EachSourceReadsItsOwnVariables)
{
    const std::string none(DEFAULT_VORA_BASE_URL);
    struct Case {
        std::map<std::string, std::string> vars;
        std::string note_sync, login;
    };
    const Case cases[] = {
        { { { "VORA_BASE", "   " }, { "VORA_URL", "https://a.test/v1 " } }, "https://a.test/v1 ", none },
        { { { "VORA_API_KEY", " tok " }, { "BRENMOOR_VORA_URL", "https://b.test" } }, "https://b.test", none },
        { { { "VORA_BASE", "https://c.test" }, { "VORA_URL", "https://a.test" }, { "VORA_API_URL", " https://l.test/v1 " } },
          "https://c.test", "https://l.test/v1" },
        { { { "VORA_BASE", "\xff" }, { "VORA_API_KEY", "\xfe" }, { "VORA_API_URL", "\xff" } }, none, none },
        { { { "VORA_API_URL", " \t" } }, none, none },
        { {}, none, none },
    };
    const char* names[] = { "VORA_API_KEY", "VORA_BASE", "VORA_URL", "BRENMOOR_VORA_URL", "VORA_API_URL" };
    qv::testing::TempHome home;
    std::filesystem::create_directories(system_didideza_json_path()->parent_path());
    ASSERT_TRUE(fs::write_file_atomic(*system_didideza_json_path(),
                                      R"({"models":{"providers":{"vora":{"baseUrl":"https://sys.test"}}}})"));
    for (const auto& c : cases) {
        for (auto name : names)
            env::unset(name);
        for (const auto& [name, value] : c.vars)
            env::set(name, value);
        EXPECT_EQ(note_sync_base_url(), c.note_sync);
        EXPECT_EQ(login_base_url(), c.login);
    }
    EXPECT_EQ(resolve_vora_base_url(), "https://sys.test");
    for (auto name : names)
        env::unset(name);
    EXPECT_TRUE(none.starts_with("https://"));
}

} // namespace
} // namespace qv::cloud
