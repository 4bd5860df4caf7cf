/*
 * Checks that web fetches refuse private addresses unless a switch allows them, and that a
 * response comes back as text. The first tests run the guard alone: a URL is validated and its
 * name looked up in a table instead of DNS, which gives either a chosen address or a refusal. The
 * later ones run the whole fetch against servers on loopback, with a listener that counts
 * connections to show that none was opened. The switch is an environment variable shared by the
 * whole process, so tests set or clear it before they fetch.
 */
#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/env.h"
#include "core/http.h"
#include "support/test_ca.h"
#include "net_guard/net_guard.h"
#include "net_guard/web_fetch.h"

using namespace tools::net_guard;
using namespace std::chrono_literals;
using qv::Json;

namespace {

// Builds the full refusal text, with addr in the form the guard prints and cls as the class it
// found. A change of wording in the guard has to be made here too.
std::string blocked(const std::string& addr, const std::string& cls)
{
    return "qv_web_fetch: blocked destination " + addr + " (" + cls
        + "). This is a private/internal address on the customer's network, not a public website. If the user has "
          "approved access to this address, retry (the approval is passed through the QV_WEB_FETCH_ALLOW_PRIVATE "
          "environment variable).";
}

// name is expected in lower case and without a trailing dot: LocalHost. is reported as localhost.
std::string blocked_name(const std::string& name)
{
    return "qv_web_fetch: blocked hostname '" + name
        + "'. Internal hostnames (localhost, *.local, *.internal) are never fetched.";
}

std::string bad(const std::string& detail)
{
    return "qv_web_fetch: refusing url with non-http(s) scheme: " + detail;
}

SocketAddress v4(const char* text, uint16_t port = 0)
{
    in_addr a {};
    inet_pton(AF_INET, text, &a);
    return SocketAddress { IpAddress::v4(ntohl(a.s_addr)), port };
}

SocketAddress v6(const char* text, uint16_t port = 0)
{
    SocketAddress s;
    s.ip.v6 = true;
    inet_pton(AF_INET6, text, s.ip.bytes.data());
    s.port = port;
    return s;
}

// A resolver double that answers from a table and remembers what it was asked.
struct FakeResolver {
    // Must be filled before options() is called, since the resolver works on a copy. Names are
    // matched as written, including upper and lower case.
    std::map<std::string, std::vector<SocketAddress>> table;
    // Shared with the resolver, so lookups made through a copy of the options show up here too.
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
    GuardOptions options()
    {
        GuardOptions o;
        auto t = table;
        auto a = asked;
        // Both captures are by value, so the resolver does not depend on this object and stays
        // valid even if a lookup outlasts the guard's wait.
        o.resolver = [t, a](const std::string& lookup) -> qv::Result<std::vector<SocketAddress>> {
            a->push_back(lookup);
            // A lookup has the form host:port. Cutting at the last colon keeps a host that holds
            // one itself: example.com:abc:80 gives example.com:abc.
            auto host = lookup.substr(0, lookup.rfind(':'));
            if (host == "slow.test") {
                std::this_thread::sleep_for(2s);
                return std::vector<SocketAddress> {};
            }
            auto it = t.find(host);
            // An unknown name is a failed lookup, while a name listed without addresses is a
            // successful one with an empty answer. The guard words the two differently.
            if (it == t.end())
                return qv::fail("failed to lookup address information: Name or service not known");
            return it->second;
        };
        // A tenth of the 2 s that slow.test sleeps, so the guard gives up first. The expected
        // message still says 5s, as its text does not follow this value.
        o.lookup_wait = 200ms;
        return o;
    }
};

std::string outcome(std::string_view url, bool allow_private, const GuardOptions& o)
{
    auto r = validate_and_resolve(url, allow_private, o);
    if (!r)
        return r.error().message;
    return "OK " + r->url + " " + r->addr.ip.to_string() + ":" + std::to_string(r->port) + " " + r->label;
}

TEST(NetGuard, RefusesBeforeAnyLookup)
{
    FakeResolver fake;
    auto o = fake.options();
    struct Case {
        std::string url, expected;
    } cases[] = {
        { "ftp://example.com/x", bad("ftp") },
        { "example.com", bad("example.com") },
        { "file:///etc/passwd", bad("file") },
        { "javascript:alert(1)", bad("javascript:alert(1)") },
        { std::string(50, 'a'), bad(std::string(40, 'a')) },
        { "http://[::1/", bad("malformed IPv6 authority") },
        { "http:///path", bad("empty host") },
        { "http://user:pw@/x", bad("empty host") },
        { "http://[::1]:8080/", blocked("::1", "loopback") },
        { "http://[::1]/", blocked("::1", "loopback") },
        { "http://127.1/", blocked("127.0.0.1", "loopback") },
        { "http://2130706433/", blocked("127.0.0.1", "loopback") },
        { "http://0x7f000001/", blocked("127.0.0.1", "loopback") },
        { "http://0177.0.0.1/", blocked("127.0.0.1", "loopback") },
        { "http://127.0.0.01/", blocked("127.0.0.1", "loopback") },
        { "http://0x7f.1/", blocked("127.0.0.1", "loopback") },
        { "http://a:b@c@127.0.0.1/", blocked("127.0.0.1", "loopback") },
        { "http://10.0.foo/", blocked("10.0.0.0", "private (RFC1918)") },
        { "http://192.168.1.20:8080/", blocked("192.168.1.20", "private (RFC1918)") },
        { "http://172.31.0.1/", blocked("172.31.0.1", "private (RFC1918)") },
        { "http://169.254.169.254/latest/", blocked("169.254.169.254", "cloud metadata (instance credentials)") },
        { "http://100.100.100.200/", blocked("100.100.100.200", "cloud metadata (Alibaba)") },
        { "http://100.64.0.1/", blocked("100.64.0.1", "shared address space (CGNAT)") },
        { "http://169.254.1.1/", blocked("169.254.1.1", "link-local") },
        { "http://0.0.0.0/", blocked("0.0.0.0", "reserved (this network)") },
        { "http://255.255.255.255/", blocked("255.255.255.255", "broadcast") },
        { "http://224.0.0.1/", blocked("224.0.0.1", "multicast") },
        { "http://240.0.0.1/", blocked("240.0.0.1", "reserved") },
        { "http://198.19.0.1/", blocked("198.19.0.1", "benchmarking (RFC2544)") },
        { "http://192.0.2.1/", blocked("192.0.2.1", "documentation range") },
        { "http://[::ffff:127.0.0.1]/", blocked("::ffff:127.0.0.1", "IPv4-mapped private address") },
        { "http://[::127.0.0.1]/", blocked("::7f00:1", "IPv4-compatible private address") },
        { "http://[64:ff9b::10.0.0.1]/", blocked("64:ff9b::a00:1", "NAT64-mapped private address") },
        { "http://[fe80::1]/", blocked("fe80::1", "link-local") },
        { "http://[fd00::1]/", blocked("fd00::1", "unique local (fc00::/7)") },
        { "http://[::]/", blocked("::", "unspecified") },
        { "http://[ff02::1]/", blocked("ff02::1", "multicast") },
        { "http://LocalHost./", blocked_name("localhost") },
        { "http://printer.local/", blocked_name("printer.local") },
        { "http://db.internal/", blocked_name("db.internal") },
        { "http://router.home.arpa/", blocked_name("router.home.arpa") },
        { "http://app.localhost/", blocked_name("app.localhost") },
        { "http://ip6-localhost/", blocked_name("ip6-localhost") },
        { "http://./", blocked_name("empty hostname") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.url, false, o), c.expected) << c.url;
    // The empty log shows that these refusals come from the URL text alone, without a DNS query.
    EXPECT_TRUE(fake.asked->empty());
}

TEST(NetGuard, PublicAddressesAndLookups)
{
    FakeResolver fake;
    fake.table["Example.com"] = { v4("93.184.216.34") };
    // The first IPv4 address is chosen even when an IPv6 one comes before it, so .35 is expected.
    // IPv6 is used when there is nothing else, as in the next entry.
    fake.table["dual.test"] = { v6("2606:2800::1"), v4("93.184.216.35"), v4("93.184.216.36") };
    fake.table["v6only.test"] = { v6("2606:2800::2") };
    // One private address is enough to refuse the name, wherever it stands in the answer; the
    // guard does not fall back to the public one.
    fake.table["mixed.test"] = { v4("93.184.216.34"), v4("10.1.2.3") };
    fake.table["mixed2.test"] = { v6("fd00::5"), v4("93.184.216.34") };
    fake.table["rebind.test"] = { v4("127.0.0.1") };
    // The suffix rules need a label in front: router.home.arpa is refused by name, but bare
    // home.arpa and local are looked up.
    fake.table["home.arpa"] = { v4("93.184.216.34") };
    fake.table["local"] = { v4("93.184.216.34") };
    fake.table["empty.test"] = {};
    auto o = fake.options();
    // The URL in the result is rewritten: outer spaces and user info are gone and the scheme is in
    // lower case, while the host keeps its case and the fragment stays. Without a port the scheme
    // decides, 443 or 80. An unreadable port after a bracketed address falls back to 80, but after
    // a name it stays part of the host, so example.com:abc fails to resolve.
    struct Case {
        std::string url, expected;
    } cases[] = {
        { "HTTPS://Example.com", "OK https://Example.com 93.184.216.34:443 public address" },
        { " http://u:p@Example.com:8080/a?b#c ", "OK http://Example.com:8080/a?b#c 93.184.216.34:8080 public address" },
        { "http://dual.test/", "OK http://dual.test/ 93.184.216.35:80 public address" },
        { "http://v6only.test/", "OK http://v6only.test/ 2606:2800::2:80 public address" },
        { "http://[::ffff:8.8.8.8]/", "OK http://[::ffff:8.8.8.8]/ ::ffff:8.8.8.8:80 public address" },
        { "http://[fec0::1]/", "OK http://[fec0::1]/ fec0::1:80 public address" },
        { "http://[2001:db8::1]:abc/", "OK http://[2001:db8::1]:abc/ 2001:db8::1:80 public address" },
        { "http://8.8.8.8:0/", "OK http://8.8.8.8:0/ 8.8.8.8:0 public address" },
        { "http://home.arpa/", "OK http://home.arpa/ 93.184.216.34:80 public address" },
        { "http://local/", "OK http://local/ 93.184.216.34:80 public address" },
        { "http://mixed.test/", blocked("10.1.2.3", "private (RFC1918)") },
        { "http://mixed2.test/", blocked("fd00::5", "unique local (fc00::/7)") },
        { "http://rebind.test/", blocked("127.0.0.1", "loopback") },
        { "http://empty.test/", "qv_web_fetch: could not resolve destination: empty.test resolved to no addresses" },
        { "http://nowhere.test/",
          "qv_web_fetch: could not resolve destination: nowhere.test: failed to lookup address information: Name or "
          "service not known" },
        { "http://example.com:abc/",
          "qv_web_fetch: could not resolve destination: example.com:abc: failed to lookup address information: Name or "
          "service not known" },
        { "http://slow.test/", "qv_web_fetch: could not resolve destination: slow.test: DNS resolution timed out after 5s" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.url, false, o), c.expected) << c.url;
    EXPECT_NE(std::find(fake.asked->begin(), fake.asked->end(), "example.com:abc:80"), fake.asked->end());

    // The switch turns the name and address checks off, nothing else.
    EXPECT_EQ(outcome("http://127.1:9/", true, o), "OK http://127.1:9/ 127.0.0.1:9 loopback");
    // The private IPv6 address no longer blocks the name, and the preference for IPv4 picks the
    // public one.
    EXPECT_EQ(outcome("http://mixed2.test/", true, o), "OK http://mixed2.test/ 93.184.216.34:80 public address");
    // With the switch off this is refused as an empty hostname; here it gets past the name check
    // and fails in the lookup.
    EXPECT_EQ(outcome("http://./", true, o),
              "qv_web_fetch: could not resolve destination: .: failed to lookup address information: Name or service "
              "not known");
    EXPECT_EQ(outcome("ftp://x/", true, o), bad("ftp"));
}

TEST(NetGuard, SwitchAndLimits)
{
    // Only 1, or true in any mix of case, turns the switch on. Spaces are not trimmed, so a 1 with
    // a space before it leaves it off.
    for (auto [value, on] : std::initializer_list<std::pair<const char*, bool>> {
             { "1", true }, { "true", true }, { "TRUE", true }, { "tRuE", true }, { " 1", false }, { "yes", false },
             { "TRUE ", false }, { "0", false }, { "", false } })
        EXPECT_EQ(allow_private_switch(std::string(value)), on) << value;
    EXPECT_FALSE(allow_private_switch(std::nullopt));

    // Whole numbers outside the range move to its nearest end: 0 bytes becomes 1, 5 ms becomes
    // 100, 60000 ms becomes 30000. A negative number, a fraction, text or null is replaced by the
    // default instead, so -1 gives 65536 and not 1.
    struct Case {
        Json params;
        uint64_t max_bytes, timeout_ms;
    } cases[] = {
        { Json::object(), 65536, 15000 },
        { { { "max_bytes", 0 }, { "timeout_ms", 5 } }, 1, 100 },
        { { { "max_bytes", 9999999 }, { "timeout_ms", 60000 } }, 5242880, 30000 },
        { { { "max_bytes", 5242880 }, { "timeout_ms", 100 } }, 5242880, 100 },
        { { { "max_bytes", -1 }, { "timeout_ms", "15000" } }, 65536, 15000 },
        { { { "max_bytes", 2.5 }, { "timeout_ms", nullptr } }, 65536, 15000 },
    };
    for (const auto& c : cases) {
        auto l = fetch_limits(c.params);
        EXPECT_EQ(l.max_bytes, c.max_bytes) << c.params.dump();
        EXPECT_EQ(l.timeout_ms, c.timeout_ms) << c.params.dump();
    }
}

// A bare TCP listener on loopback: counts connections that reached it, accepted or not.
class CountingListener {
public:
    CountingListener()
    {
        // Non-blocking, so accept returns at once when no connection is waiting; otherwise
        // accepted() would hang on an empty queue.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 64);
        // The port was left at 0 in the zeroed struct, so the system picked a free one, which has
        // to be read back.
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~CountingListener() { ::close(m_fd); }
    uint16_t port() const { return m_port; }
    // The system completes connections into the listen queue by itself, so they can be counted
    // afterwards. Counting also removes them: a second call reports only those that arrived since
    // the first.
    int accepted()
    {
        int n = 0;
        while (true) {
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return n;
            ::close(c);
            ++n;
        }
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

TEST(WebFetch, NoConnectionReachesARefusedAddress)
{
    // A real open port, so a connection that got past the guard would succeed and be counted.
    CountingListener listener;
    std::string p = std::to_string(listener.port());
    qv::env::unset("QV_WEB_FETCH_ALLOW_PRIVATE");
    for (std::string url : { "http://127.1:" + p + "/", "http://2130706433:" + p + "/", "http://0x7f000001:" + p + "/",
                             "http://[::ffff:127.0.0.1]:" + p + "/", "http://localhost:" + p + "/",
                             "http://LOCALHOST.:" + p + "/", "https://127.0.0.1:" + p + "/" }) {
        auto r = qv_web_fetch({ { "url", url } });
        ASSERT_FALSE(r) << url;
        EXPECT_TRUE(r.error().message.starts_with("qv_web_fetch: blocked ")) << r.error().message;
    }
    // A name that resolves to loopback, through a resolver double.
    FakeResolver fake;
    // The name passes the name check, so only the check of the resolved address can stop it.
    fake.table["public.test"] = { v4("127.0.0.1") };
    auto r = qv_web_fetch({ { "url", "http://public.test:" + p + "/" } }, fake.options());
    EXPECT_EQ(r.error().message, blocked("127.0.0.1", "loopback"));

    // Even a target that got past the guard is checked again on the socket.
    ValidatedTarget sneaked { "http://public.test:" + p + "/", "public.test", v4("127.0.0.1", listener.port()),
                              "public address", listener.port() };
    // The false argument disallows private addresses, so fetch_validated has to judge addr itself
    // and not rely on the label.
    auto direct = fetch_validated(sneaked, sneaked.url, false, FetchLimits {});
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message, blocked("127.0.0.1", "loopback"));
    EXPECT_EQ(listener.accepted(), 0);
}

// Runs an HTTP server on its own thread for each test, with the switch on, as loopback would be
// refused otherwise.
class LoopbackServer : public ::testing::Test {
protected:
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string base;

    void SetUp() override
    {
        server.Get("/text", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
        server.Get("/ten", [](const httplib::Request&, httplib::Response& res) { res.set_content("0123456789", "text/plain"); });
        server.Get("/bin", [](const httplib::Request&, httplib::Response& res) {
            // The literal is split because b is a hex digit and would be read as part of the \xff
            // escape.
            res.set_content(std::string("a\xff" "b"), "application/octet-stream");
        });
        // Captures this rather than a copy, because a test sets redirect_target after SetUp has
        // run.
        server.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
            res.status = 301;
            res.set_header("Location", redirect_target);
        });
        server.Get("/located", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Location", "http://elsewhere/");
            res.set_content("ok", "text/plain");
        });
        server.Get("/huge", [](const httplib::Request& req, httplib::Response& res) {
            size_t n = std::stoul(req.get_param_value("n"));
            res.set_content(std::string(n, 'z'), "text/plain");
        });
        // Echoes the Host header, which shows the host and port the client asked for.
        server.Get("/proxyless", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Host"), "text/plain");
        });
        // Binding before the thread starts makes the port known here.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // Without this wait a test could send its request, or TearDown call stop, before the
        // server runs.
        while (!server.is_running())
            std::this_thread::sleep_for(1ms);
        base = "http://127.0.0.1:" + std::to_string(port);
        qv::env::set("QV_WEB_FETCH_ALLOW_PRIVATE", "1");
    }
    void TearDown() override
    {
        qv::env::unset("QV_WEB_FETCH_ALLOW_PRIVATE");
        // Makes listen_after_bind return; without it the join would not end.
        server.stop();
        thread.join();
    }
    std::string fetch(Json params)
    {
        auto r = qv_web_fetch(params);
        return r ? *r : "ERR " + r.error().message;
    }
    std::string redirect_target;
};

TEST_F(LoopbackServer, AnswersAsText)
{
    EXPECT_EQ(fetch({ { "url", base + "/text" } }), "HTTP 200\nContent-Type: text/plain\n\nhello");
    EXPECT_EQ(fetch({ { "url", base + "/ten" }, { "max_bytes", 10 } }), "HTTP 200\nContent-Type: text/plain\n\n0123456789");
    EXPECT_EQ(fetch({ { "url", base + "/ten" }, { "max_bytes", 4 } }),
              "HTTP 200\nContent-Type: text/plain\n\n0123\n\n[truncated at 4 bytes; full response was larger. Re-call "
              "with max_bytes if you need more.]");
    // Zero is raised to 1, and the note gives the limit that was really used.
    EXPECT_EQ(fetch({ { "url", base + "/ten" }, { "max_bytes", 0 } }),
              "HTTP 200\nContent-Type: text/plain\n\n0\n\n[truncated at 1 bytes; full response was larger. Re-call "
              "with max_bytes if you need more.]");
    EXPECT_EQ(fetch({ { "url", base + "/bin" } }), "HTTP 200\nContent-Type: application/octet-stream\n\na\ufffdb");
    // This is a 200 answer with a Location header; the header is shown for a redirect but not
    // here.
    EXPECT_EQ(fetch({ { "url", base + "/located" } }), "HTTP 200\nContent-Type: text/plain\n\nok");
    EXPECT_EQ(fetch({ { "url", base + "/missing" } }), "ERR qv_web_fetch: HTTP 404 for " + base + "/missing (Not Found)");
    EXPECT_EQ(fetch({ { "url", 5 } }), "ERR qv_web_fetch: missing required 'url' (string)");
    // The client reads at most 10 MiB of body.
    std::string at_limit = fetch({ { "url", base + "/huge?n=10485760" }, { "max_bytes", 5242880 } });
    EXPECT_TRUE(at_limit.ends_with("zzz\n\n[truncated at 5242880 bytes; full response was larger. Re-call with max_bytes if "
                                   "you need more.]"));
    // One byte more is an error and not a truncated answer, although the default max_bytes would
    // have kept only 65536 bytes.
    EXPECT_EQ(fetch({ { "url", base + "/huge?n=10485761" } }),
              "ERR qv_web_fetch: body read error for " + base + "/huge?n=10485761: response body is larger than 10485760 bytes");
    // A proxy in the environment is not used.
    qv::env::set("http_proxy", "http://127.0.0.1:1");
    qv::env::set("HTTP_PROXY", "http://127.0.0.1:1");
    EXPECT_EQ(fetch({ { "url", base + "/proxyless" } }), "HTTP 200\nContent-Type: text/plain\n\n127.0.0.1:" + std::to_string(port));
    // The environment outlives the test, so the proxy settings are removed again.
    qv::env::unset("http_proxy");
    qv::env::unset("HTTP_PROXY");
}

TEST_F(LoopbackServer, RedirectsAreReturnedNotFollowed)
{
    CountingListener target;
    redirect_target = "http://127.0.0.1:" + std::to_string(target.port()) + "/private";
    // The answer carries the target and an empty body. A caller that wants the target has to fetch
    // it anew, which takes it through the guard.
    EXPECT_EQ(fetch({ { "url", base + "/moved" } }), "HTTP 301\nLocation: " + redirect_target + "\n\n");
    EXPECT_EQ(target.accepted(), 0);
}

TEST_F(LoopbackServer, TransportErrors)
{
    CountingListener closed; // listens but never answers: the deadline ends the call
    std::string url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
    // 200 ms lies within the allowed 100 to 30000, so it is used as given.
    std::string r = fetch({ { "url", url }, { "timeout_ms", 200 } });
    EXPECT_TRUE(r.starts_with("ERR qv_web_fetch: transport error for " + url + ": ")) << r;
}

// Names go through the guard's own lookup and the client is pinned to its answer; the
// certificate is still checked against the name.
TEST_F(LoopbackServer, NamesAndTls)
{
    std::string p = std::to_string(port);
    EXPECT_EQ(fetch({ { "url", "http://LocalHost:" + p + "/text" } }), "HTTP 200\nContent-Type: text/plain\n\nhello");

    const auto& ca = qv::testing::TestCa::shared();
    httplib::SSLServer tls(ca.cert_file().c_str(), ca.key_file().c_str());
    tls.Get("/s", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
    // Bound to IPv4 only, which fits the guard's choice of an IPv4 address when localhost has both
    // kinds.
    int tls_port = tls.bind_to_any_port("127.0.0.1");
    std::thread t([&] { tls.listen_after_bind(); });
    while (!tls.is_running())
        std::this_thread::sleep_for(1ms);
    std::string url = "https://localhost:" + std::to_string(tls_port) + "/s";
    qv::http::set_test_ca_file(ca.ca_file().string());
    EXPECT_EQ(fetch({ { "url", url } }), "HTTP 200\nContent-Type: text/plain\n\nsecure");
    // Without the test CA the same server must be refused, which shows that pinning the address
    // leaves the certificate check on. It also keeps the CA out of later tests.
    qv::http::set_test_ca_file(std::nullopt);
    std::string untrusted = fetch({ { "url", url } });
    EXPECT_TRUE(untrusted.starts_with("ERR qv_web_fetch: transport error for " + url + ": ")) << untrusted;
    // The thread uses tls by reference, so it has to be stopped and joined before tls goes out of
    // scope.
    tls.stop();
    t.join();
}

} // namespace
