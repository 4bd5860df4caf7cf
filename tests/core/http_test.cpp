/*
 * Checks the HTTP client end to end against small servers on loopback, from both sides: the answer
 * or error code the caller gets, and the requests the server recorded. The recorded requests
 * matter most where something must not be sent, as with refused addresses, forbidden schemes and
 * line breaks in headers. The fixture clears proxy and certificate settings around each of its
 * tests, because both are shared by the whole process. The last test runs in a child process,
 * since it is about the program's end.
 */
#include "core/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/env.h"
#include "support/fake_cloud.h"
#include "support/test_ca.h"

using qv::testing::FakeCloud;
using qv::testing::Reply;
using qv::testing::TestCa;

namespace {

// Cleared in the overlay only, so the variables of the real process stay as they are.
constexpr const char* PROXY_VARS[]
    = { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" };

class Http : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Whatever the machine has, these tests talk to loopback directly.
        for (const char* v : PROXY_VARS)
            qv::env::unset(v);
        // An extra authority can come from this variable or from the function below, so both are
        // cleared; either one left over would let the untrusted case succeed.
        qv::env::unset("QV_TEST_CA_FILE");
        qv::http::set_test_ca_file(std::nullopt);
    }
    void TearDown() override
    {
        qv::http::set_test_ca_file(std::nullopt);
        // Brings back the proxy variables removed in SetUp by seeding the overlay from the process
        // again.
        qv::env::reset_for_tests();
    }
};

// Gives the port in host byte order for IPv4 and IPv6, and -1 for any other family, which equals
// no real port.
int port_of(const sockaddr* addr)
{
    if (addr->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port);
    if (addr->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_port);
    return -1;
}

// A port on loopback with nobody listening.
int closed_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind; getsockname then tells which,
    // and the socket is closed without ever listening.
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace

TEST_F(Http, SendsMethodHeadersAndBodyExactlyAndReadsTheAnswer)
{
    FakeCloud cloud;
    Reply reply = Reply::json(404, { { "error", "nope" } });
    reply.headers.emplace_back("X-Trace", "abc");
    // Answers any method, so one route serves all the cases; `{id}` stands for the 42 in the URL.
    cloud.on("*", "/v1/things/{id}", reply);

    struct Case {
        const char* method;
        std::string body;
    };
    // The empty bodies check that nothing is made up for them. The PUT body has an explicit length
    // of 8 because a plain C string would end at the zero byte after `bin`.
    const Case cases[] = {
        { "GET", "" },
        { "POST", R"({"email":"a@b.c","password":" "})" },
        { "POST", "" },
        { "PUT", std::string("bin\0ary\xff", 8) },
        { "PATCH", "{}" },
        { "DELETE", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // Keeps the count of exactly one request below true for each case.
        cloud.clear_requests();
        qv::http::Request req;
        req.method = c.method;
        req.url = cloud.base_url() + "/v1/things/42?x=1%202";
        req.body = c.body;
        req.headers = { { "Content-Type", "application/json" }, { "Accept", "application/json" } };
        qv::http::add_bearer(req, "tok");

        auto resp = qv::http::request(req);
        ASSERT_TRUE(resp) << resp.error().message;
        EXPECT_EQ(resp->status, 404); // an HTTP error status is an answer, not a failure
        EXPECT_EQ(resp->reason, "Not Found");
        EXPECT_EQ(resp->body, R"({"error":"nope"})");
        // The server sent `X-Trace`, so the lookup must ignore case.
        EXPECT_EQ(resp->header("x-trace"), "abc");
        EXPECT_FALSE(resp->truncated);

        auto got = cloud.requests();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].method, c.method);
        EXPECT_EQ(got[0].path, "/v1/things/42");
        // The `%20` must arrive as written, neither decoded nor encoded a second time.
        EXPECT_EQ(got[0].query, "x=1%202");
        EXPECT_EQ(got[0].body, c.body);
        EXPECT_EQ(got[0].header("authorization"), "Bearer tok");
        EXPECT_EQ(got[0].header("accept"), "application/json");
        // An `Expect: 100-continue` would make the client pause for the server's go-ahead before
        // sending a body.
        EXPECT_FALSE(got[0].header("expect"));
    }
}

TEST_F(Http, TlsOnLoopbackNeedsTheTrustedCa)
{
    FakeCloud cloud(FakeCloud::Options { .tls = true });
    const std::string url = cloud.base_url() + "/v1/auth/me";
    const std::string localhost_url = "https://localhost:" + std::to_string(cloud.port()) + "/v1/auth/me";

    // Not trusted: verification cannot be bypassed.
    auto untrusted = qv::http::request(qv::http::get(url));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().code, "tls");

    // A separate authority that did not sign the server's certificate: having some extra authority
    // set must not be enough.
    TestCa other;
    qv::http::set_test_ca_file(other.ca_file().string());
    auto wrong_ca = qv::http::request(qv::http::get(url));
    ASSERT_FALSE(wrong_ca);
    EXPECT_EQ(wrong_ca.error().code, "tls");

    // The environment variable, read through the overlay, and the function both work.
    qv::http::set_test_ca_file(std::nullopt);
    qv::env::set("QV_TEST_CA_FILE", TestCa::shared().ca_file().string());
    // The same certificate must hold for the address in the base URL and for the name localhost.
    for (const auto& u : { url, localhost_url }) {
        auto req = qv::http::get(u);
        qv::http::add_bearer(req, "t");
        auto ok = qv::http::request(req);
        ASSERT_TRUE(ok) << ok.error().message;
        EXPECT_EQ(ok->status, 200);
    }

    // The certificate names localhost and 127.0.0.1 only: another name fails the host check.
    auto req = qv::http::get("https://not-localhost.test:" + std::to_string(cloud.port()) + "/v1/auth/me");
    // Maps the name to loopback without a DNS lookup, so the connection reaches the server and
    // fails on the certificate's name, not on resolving.
    req.resolve = { "not-localhost.test:" + std::to_string(cloud.port()) + ":127.0.0.1" };
    auto wrong_name = qv::http::request(req);
    ASSERT_FALSE(wrong_name);
    EXPECT_EQ(wrong_name.error().code, "tls");
}

TEST_F(Http, TimeLimitsEndHangingExchanges)
{
    FakeCloud cloud;
    cloud.on("GET", "/hang", Reply::hang());
    Reply slow = Reply::text(200, "late");
    // Longer than the one-second read limit of the stalled request, so that limit must strike
    // before the answer comes.
    slow.delay = std::chrono::seconds(3);
    cloud.on("GET", "/slow", slow);

    auto overall = qv::http::get(cloud.base_url() + "/hang");
    overall.timeout = std::chrono::milliseconds(300);
    auto stalled = qv::http::get(cloud.base_url() + "/slow");
    stalled.timeout = std::chrono::milliseconds(0);
    stalled.read_timeout = std::chrono::seconds(1);

    // Both limits give the same code, so a caller need not know which of them ended the exchange.
    for (const auto* req : { &overall, &stalled }) {
        SCOPED_TRACE(req->url);
        auto r = qv::http::request(*req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "timeout");
        EXPECT_FALSE(r.error().message.empty());
    }
}

TEST_F(Http, TransportFailuresCarryTheirCode)
{
    struct Case {
        std::string url;
        const char* code;
    };
    // The `.invalid` domain is reserved and does not resolve. The last case has no scheme at all
    // and must be refused, not completed with a default one.
    const Case cases[] = {
        { "http://127.0.0.1:" + std::to_string(closed_port()) + "/", "connect" },
        { "http://no-such-host.invalid/", "dns" },
        { "file:///etc/passwd", "scheme" },
        { "ftp://127.0.0.1/x", "scheme" },
        { "127.0.0.1/no-scheme", "scheme" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto req = qv::http::get(c.url);
        req.timeout = std::chrono::seconds(5);
        auto r = qv::http::request(req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code) << r.error().message;
    }
}

TEST_F(Http, RefusesLineBreaksInHeadersAndUrl)
{
    FakeCloud cloud;
    auto bad_value = qv::http::get(cloud.base_url() + "/v1/auth/me");
    // Sent as it stands, this value would end its line and add a second header, X-Injected. The
    // next request tries the same through the header's name.
    bad_value.headers = { { "X-Name", "ok\r\nX-Injected: 1" } };
    auto bad_name = qv::http::get(cloud.base_url() + "/v1/auth/me");
    bad_name.headers = { { "X-A: b\nX", "c" } };
    auto bad_url = qv::http::get(cloud.base_url() + "/a\r\nX: y");
    for (const auto* req : { &bad_value, &bad_name, &bad_url })
        EXPECT_FALSE(qv::http::request(*req));
    // The refusal has to come before anything is sent: the server saw no request at all.
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(Http, AddressCheckRunsOnEveryRedirectHop)
{
    // Both servers are on loopback, so their ports are what tells the first hop from the second.
    FakeCloud first, second;
    second.on("GET", "/target", Reply::text(200, "reached"));
    first.on("GET", "/jump", Reply::redirect(302, second.base_url() + "/target"));

    std::vector<int> checked;
    auto req = qv::http::get(first.base_url() + "/jump");
    req.follow_redirects = true;
    // Called with the address about to be connected to; an error refuses that address, and its
    // message becomes the request's.
    req.check_address = [&](const sockaddr* addr, socklen_t) -> qv::Result<void> {
        checked.push_back(port_of(addr));
        if (port_of(addr) == second.port())
            return qv::fail("address not allowed");
        return {};
    };

    auto refused = qv::http::request(req);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "refused_address");
    EXPECT_EQ(refused.error().message, "address not allowed");
    // One check per hop, in order: the first server's address, then the one the redirect leads to.
    EXPECT_EQ(checked, (std::vector<int> { first.port(), second.port() }));
    EXPECT_EQ(first.count("GET", "/jump"), 1u);
    // The refusal comes before the request goes out, so the second server records nothing.
    EXPECT_EQ(second.count("GET", "/target"), 0u);

    // Allowed everywhere: the hop is followed and the final URL reported.
    req.check_address = [](const sockaddr*, socklen_t) -> qv::Result<void> { return {}; };
    auto followed = qv::http::request(req);
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "reached");
    EXPECT_EQ(followed->effective_url, second.base_url() + "/target");

    // A refused address does not fail the exchange when another address of the name connects.
    const std::string port = std::to_string(first.port());
    auto dual = qv::http::get("http://dual.test:" + port + "/jump");
    // One name with two addresses, ::1 and 127.0.0.1. The check refuses the first, and the client
    // must go on to the second.
    dual.resolve = { "dual.test:" + port + ":[::1],127.0.0.1" };
    dual.check_address = [](const sockaddr* addr, socklen_t) -> qv::Result<void> {
        if (addr->sa_family == AF_INET6)
            return qv::fail("no IPv6 here");
        return {};
    };
    auto one_refused = qv::http::request(dual);
    ASSERT_TRUE(one_refused) << one_refused.error().message;
    // This request does not ask to follow redirects, so the 302 itself shows that the server was
    // reached.
    EXPECT_EQ(one_refused->status, 302);

    // Not following: the redirect itself is the answer.
    req.follow_redirects = false;
    auto unfollowed = qv::http::request(req);
    ASSERT_TRUE(unfollowed);
    EXPECT_EQ(unfollowed->status, 302);
    EXPECT_EQ(unfollowed->header("location"), second.base_url() + "/target");
}

TEST_F(Http, RedirectsStayWithinAllowedSchemesAndHopLimit)
{
    FakeCloud cloud;
    // A redirect is held to the allowed schemes just like the first URL, or a server could point
    // the client at local files.
    cloud.on("GET", "/to-file", Reply::redirect(302, "file:///etc/passwd"));
    cloud.on("GET", "/loop", Reply::redirect(302, "/loop"));

    auto to_file = qv::http::get(cloud.base_url() + "/to-file");
    to_file.follow_redirects = true;
    auto r1 = qv::http::request(to_file);
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error().code, "scheme");

    auto https_only = qv::http::get(cloud.base_url() + "/loop");
    // The URL itself is plain http, so it is refused before the server sees anything.
    https_only.allowed_schemes = { "https" };
    auto r2 = qv::http::request(https_only);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().code, "scheme");
    EXPECT_TRUE(cloud.requests("GET", "/loop").empty());

    auto loop = qv::http::get(cloud.base_url() + "/loop");
    loop.follow_redirects = true;
    loop.max_redirects = 3;
    auto r3 = qv::http::request(loop);
    ASSERT_FALSE(r3);
    // The first request and three followed redirects make four; the fourth 302 exceeds the limit
    // and ends in an error, not in a 302 answer.
    EXPECT_EQ(cloud.count("GET", "/loop"), 4u);
}

TEST_F(Http, BodyCapTruncates)
{
    FakeCloud cloud;
    cloud.on("GET", "/big", Reply::text(200, std::string(100000, 'x')));
    struct Case {
        std::optional<size_t> cap;
        size_t size;
        bool truncated;
    };
    // A cap equal to the body's size does not count as truncation. A cap of 0 is a real limit that
    // gives an empty, truncated body, unlike no cap at all.
    const Case cases[]
        = { { 100, 100, true }, { 0, 0, true }, { 100000, 100000, false }, { std::nullopt, 100000, false } };
    for (const auto& c : cases) {
        // Only a label for failures: without a cap, -1 turns into the largest size_t.
        SCOPED_TRACE(c.cap.value_or(-1));
        auto req = qv::http::get(cloud.base_url() + "/big");
        req.max_body_bytes = c.cap;
        auto r = qv::http::request(req);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body.size(), c.size);
        EXPECT_EQ(r->truncated, c.truncated);
    }
}

TEST_F(Http, ProxyComesFromTheOverlayAndNeverCarriesCheckedRequests)
{
    FakeCloud proxy(FakeCloud::Options { .defaults = false });
    proxy.on("GET", "*", Reply::text(200, "via proxy"));
    // Nobody listens at the target, so an answer can only have come through the proxy, and a
    // `connect` error shows that the proxy was passed by.
    const std::string target = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/auth/me";
    qv::env::set("http_proxy", proxy.base_url());

    auto via = qv::http::request(qv::http::get(target));
    ASSERT_TRUE(via) << via.error().message;
    EXPECT_EQ(via->body, "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    // A proxy is sent the whole URL in the request line, so the recorded path is the full target.
    EXPECT_EQ(proxy.requests()[0].path, target);

    auto direct = qv::http::get(target);
    direct.no_proxy = true;
    // Through a proxy the check would see the proxy's address and not the target's, so a request
    // with a check goes direct even without no_proxy.
    auto checked = qv::http::get(target);
    checked.check_address = [](const sockaddr*, socklen_t) -> qv::Result<void> { return {}; };
    for (const auto* req : { &direct, &checked }) {
        auto r = qv::http::request(*req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "connect");
    }
    EXPECT_EQ(proxy.requests().size(), 1u);

    qv::env::set("no_proxy", "127.0.0.1");
    EXPECT_FALSE(qv::http::request(qv::http::get(target)));
    // Still the one request from the start: the no_proxy entry kept this last one away as well.
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(Http, AsynchronousFormsDeliverTheResult)
{
    FakeCloud cloud;
    // Declared after the server, so it is destroyed first, while the server still exists.
    qv::TaskGroup workers("qv-http");
    auto fut
        = qv::http::request_async(workers, qv::http::post_json(cloud.base_url() + "/v1/users/login", R"({"email":"x@y.z"})"));
    auto r = fut.get();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(cloud.requests()[0].header("content-type"), "application/json");

    std::promise<qv::Result<qv::http::Response>> done;
    auto req = qv::http::get("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
    // The callback runs for failures too; if it did not, the wait on the future below would not
    // end.
    qv::http::request_detached(workers, req, [&](qv::Result<qv::http::Response> res) { done.set_value(std::move(res)); });
    auto failed = done.get_future().get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "connect");

    // Without a callback it still sends.
    qv::http::request_detached(workers, qv::http::post_json(cloud.base_url() + "/v1/telemetry/byok-event", "{}"));
    // Nothing hands back a result here, so the server's record is the only sign that the request
    // went out.
    EXPECT_TRUE(cloud.wait_for("POST", "/v1/telemetry/byok-event"));
}

// A transfer still running when the program ends is stopped and its worker joined: neither left
// behind nor waited for until its own time-out.
TEST(HttpDeathTest, WorkersStopWhenTheProgramEnds)
{
    // This style starts the test program afresh for the child instead of only forking, which
    // matters when threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit destroys statics but not locals, so the server keeps hanging while the static
    // group stops its worker. Status 0 means the request had arrived before the exit, and 3 that
    // it had not.
    EXPECT_EXIT(
        {
            FakeCloud cloud;
            cloud.on("GET", "/hang", Reply::hang());
            auto req = qv::http::get(cloud.base_url() + "/hang");
            req.timeout = std::chrono::minutes(10);
            req.no_proxy = true;
            // Stopped when the program ends, as a static of the program.
            static qv::TaskGroup workers("qv-http");
            qv::http::request_detached(workers, req, [](qv::Result<qv::http::Response> r) {
                // The parent matches the child's stderr, so this line proves that the callback ran
                // with the stop message before the process was gone.
                std::fprintf(stderr, "ended: %s\n", r ? "answered" : r.error().message.c_str());
            });
            std::exit(cloud.wait_for("GET", "/hang") ? 0 : 3);
        },
        testing::ExitedWithCode(0), testing::HasSubstr("ended: HTTP request stopped: the program is ending"));
}
