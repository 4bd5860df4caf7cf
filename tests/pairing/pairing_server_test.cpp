// The local pairing server over real sockets, with the fake cloud behind the commands.
#include <atomic>
#include <set>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/env.h"
#include "core/json.h"
#include "pairing/handshake.h"
#include "pairing/pairing_commands.h"
#include "pairing/pairing_server.h"
#include "server_fixture.h"
#include "support/children.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace qv::pairing {
namespace {

using testing::exchange;
using testing::post;
using qv::testing::FakeCloud;
using qv::testing::Reply;

// Makes a new key on each call, so repeated pairings look like different phones. The 32 bytes
// encode to 44 characters, the last one padding.
std::string phone_key() { return base64::encode(crypto::x25519_generate().value().public_key); }
std::string pair_body(const std::string& key, const std::string& name = "Pixel")
{
    return dump_compact(Json { { "device_name", name }, { "phone_pubkey_b64", key } });
}

// Gives each test its own fake cloud, directory and commands, but does not start the server. A
// test can therefore change `options` or replace `cmds` first; changes made after start() come too
// late, and port() needs a started server.
class Server : public ::testing::Test {
protected:
    FakeCloud cloud;
    qv::testing::TempDir dir;
    SharedCommands cmds;
    SharedServer server;
    ServerOptions options;

    void SetUp() override
    {
        // The environment belongs to the whole process, so these values are set before the
        // commands are built and removed again in TearDown.
        env::set("VORA_BASE", cloud.base_url());
        env::set("VORA_API_KEY", "tok");
        cmds = build_pairing_state(system_clock());
        // Zero turns the per-address limit off; otherwise the tests that send many requests from
        // one address would run into 429.
        options.initiate_per_peer_per_minute = 0;
    }
    void TearDown() override
    {
        // The pointer is null when a test never got a server running. A test that already stopped
        // its server reaches this second stop without harm.
        if (server)
            stop_server(*server);
        env::unset("VORA_BASE");
        env::unset("VORA_API_KEY");
    }
    // Registers, opens the window and starts the server, in that order. ASSERT macros need a
    // function that returns void, which is why the server is handed over through the member.
    void start(bool registered = true, bool window = true)
    {
        if (registered) {
            ASSERT_TRUE(register_desktop_self(*cmds, dir.path(), ""));
        }
        // With false the window stays open after a successful pairing, so a test can pair many
        // times; with true the first success shuts it.
        if (window)
            cmds->window.keep_open(std::chrono::minutes(5), false);
        auto s = start_server(0, cmds, BindAddress { "127.0.0.1", 0 }, options);
        ASSERT_TRUE(s) << s.error().message;
        server = *s;
    }
    int port() const { return server->bound_port(); }
};

TEST_F(Server, RouteTable)
{
    // Not registered, but with the window open: a pairing request gets past the window check and
    // fails on the missing instance, and health reports a null instance_id.
    start(false);
    EXPECT_NE(port(), 0);
    EXPECT_EQ(server->bound_address(), fmt::format("127.0.0.1:{}", port()));
    struct Case {
        std::string request;
        int status;
        std::string body;
    };
    const std::string get = " HTTP/1.1\r\nHost: x\r\n\r\n";
    // On a known path the other one of GET and POST gives 405, while HEAD, PUT or an unknown
    // method gives 404. A query string counts as part of the path, so `?x=1` is not found either.
    // An empty expected body means that only the status, the JSON form and the headers are
    // checked.
    for (const auto& c : std::vector<Case> {
             { "GET /pair/health" + get, 200, fmt::format(R"({{"bound_port":{},"instance_id":null,"ok":true}})", port()) },
             { "GET /pair/health?x=1" + get, 404, R"({"detail":"no such endpoint: GET /pair/health?x=1","error":"not_found"})" },
             { "HEAD /pair/health" + get, 404, R"({"detail":"no such endpoint: HEAD /pair/health","error":"not_found"})" },
             { "PUT /pair/initiate" + get, 404, R"({"detail":"no such endpoint: PUT /pair/initiate","error":"not_found"})" },
             { "BREW /pair/initiate" + get, 404, R"({"detail":"no such endpoint: BREW /pair/initiate","error":"not_found"})" },
             { "GET /nope" + get, 404, R"({"detail":"no such endpoint: GET /nope","error":"not_found"})" },
             { "GET /pair/initiate" + get, 405, R"j({"detail":"GET not supported on /pair/initiate (use POST)","error":"method_not_allowed"})j" },
             { post("/pair/health", "{}"), 405, R"j({"detail":"POST not supported on /pair/health (use GET)","error":"method_not_allowed"})j" },
             { post("/pair/initiate", pair_body(phone_key())), 503,
               "{\"detail\":\"desktop has not registered an instance yet \xE2\x80\x94 call qv_register_desktop first\",\"error\":\"not_initialized\"}" },
             { "GET /pair/health HTTP/1.1\r\nBad Header\r\n\r\n", 400, "" },
             { "GET  /pair/health HTTP/1.1\r\n\r\n", 400, "" },
             { "GET /pair/health HTTP/2.0\r\n\r\n", 400, "" },
             { "GET /pair/health HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", 431, "" },
             { "GET /pair/%ff\xff HTTP/1.1\r\n\r\n", 404, "" },
         }) {
        auto a = exchange(port(), c.request);
        // The cut keeps the 9000-byte header out of the failure message.
        EXPECT_EQ(a.status, c.status) << c.request.substr(0, 60);
        if (!c.body.empty()) {
            EXPECT_EQ(a.body, c.body);
        }
        // Every answer is JSON, closes the connection and says so.
        EXPECT_TRUE(parse_json(a.body)) << a.body;
        EXPECT_NE(a.raw.find("Content-Type: application/json\r\n"), std::string::npos);
        EXPECT_NE(a.raw.find("Connection: close\r\n"), std::string::npos);
    }
    // Stopping is repeated below, and once more in TearDown, to show that a stopped server accepts
    // another stop.
    stop_server(*server);
    EXPECT_FALSE(server->is_running());
    stop_server(*server);
}

TEST_F(Server, InitiateBodiesAndErrors)
{
    start();
    auto key = phone_key();
    struct Case {
        std::string body;
        int status;
        std::string error, detail_prefix;
    };
    // The shape of the body is checked before the key: a numeric name is reported although "k" is
    // no valid key. Cutting the 44-character key to 43 drops its padding, which the decoder
    // refuses. The last two keys decode to 32 bytes and fail only in the key exchange, hence the
    // different error code. Only the start of the detail is compared, as the rest may carry parser
    // or decoder text.
    for (const auto& c : std::vector<Case> {
             { "not json", 400, "bad_request", "body is not valid JSON: " },
             { "[1]", 400, "bad_request", "invalid /pair/initiate body: invalid type" },
             { R"({"phone_pubkey_b64":"x"})", 400, "bad_request", "invalid /pair/initiate body: missing field `device_name`" },
             { R"({"device_name":"x"})", 400, "bad_request", "invalid /pair/initiate body: missing field `phone_pubkey_b64`" },
             { R"({"device_name":"x","device_name":"y","phone_pubkey_b64":"k"})", 400, "bad_request", "invalid /pair/initiate body: duplicate field `device_name`" },
             { R"({"device_name":5,"phone_pubkey_b64":"k"})", 400, "bad_request", "invalid /pair/initiate body: invalid type" },
             { pair_body("****"), 400, "bad_request", "phone_pubkey_b64 not base64: " },
             { pair_body(key.substr(0, 43)), 400, "bad_request", "phone_pubkey_b64 not base64: " },
             { pair_body(base64::encode(crypto::Bytes(31, 4))), 400, "bad_request", "phone_pubkey must be 32 bytes, got 31" },
             { pair_body(base64::encode(crypto::Bytes(33, 4))), 400, "bad_request", "phone_pubkey must be 32 bytes, got 33" },
             { pair_body(key, ""), 400, "bad_request", "device_name is empty" },
             { pair_body(base64::encode(crypto::Bytes(32, 0))), 400, "crypto_error", "phone public key is a low-order point" },
             { pair_body(base64::encode(crypto::hex_decode("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800").value())), 400, "crypto_error", "phone public key is a low-order point" },
         }) {
        auto a = exchange(port(), post("/pair/initiate", c.body));
        EXPECT_EQ(a.status, c.status) << c.body;
        auto j = parse_json(a.body).value_or(Json());
        EXPECT_EQ(j.value("error", ""), c.error) << a.body;
        EXPECT_TRUE(j.value("detail", "").starts_with(c.detail_prefix)) << a.body;
        // Position 1 is right after the opening brace, so `detail` has to be the first key.
        EXPECT_EQ(a.body.find("\"detail\""), 1u);
    }
    // A body with `extra` is accepted; the answer carries the HTTP key names.
    auto ok = exchange(port(), post("/pair/initiate", R"({"device_name":"P","extra":{"a":[1]},"phone_pubkey_b64":")" + key + "\"}"));
    ASSERT_EQ(ok.status, 200) << ok.body;
    // The ordered parser keeps the keys as they were sent; a parser that sorts them would make the
    // comparison below pass for any order.
    auto j = parse_ordered_json(ok.body).value();
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string> { "capabilities", "encrypted_secret_b64", "ephemeral_pubkey_b64", "expires_at", "session_id" }));
    EXPECT_EQ(j["capabilities"].get<std::vector<std::string>>(), pairing_capabilities());
    // Only one pairing has succeeded in this test, so the first active session is the one just
    // answered.
    EXPECT_EQ(j["expires_at"].get<uint64_t>(), cmds->state->list_active(now_unix(system_clock()))[0].expires_at_unix);
}

TEST_F(Server, BodyLimitCutsAtTheRuleAndDrainsTheRest)
{
    start();
    auto key = phone_key();
    // Pads the device name until the body has exactly `total` bytes. The fixed parts take 84 bytes
    // with a 44-character key, so a total of 1000 gives 916 letters; a total below 84 would wrap
    // the unsigned subtraction.
    auto body_of = [&](size_t total) {
        std::string head = R"({"phone_pubkey_b64":")" + key + R"(","device_name":")";
        std::string tail = R"("})";
        return head + std::string(total - head.size() - tail.size(), 'n') + tail;
    };
    // The limit is 65536 bytes. A body of 65537 loses its closing brace to the cut, so it is
    // reported as invalid JSON and not as too large. The client still has to receive that answer
    // after sending everything, which is why the rest is drained.
    for (auto [size, status] : std::vector<std::pair<size_t, int>> { { 65535, 200 }, { 65536, 200 }, { 65537, 400 }, { 70000, 400 } }) {
        auto body = body_of(size);
        ASSERT_EQ(body.size(), size);
        auto a = exchange(port(), post("/pair/initiate", body));
        EXPECT_EQ(a.status, status) << size;
        if (status == 400) {
            EXPECT_TRUE(parse_json(a.body).value()["detail"].get<std::string>().starts_with("body is not valid JSON: ")) << a.body;
        }
    }
    // A client that waits for 100 Continue gets it before it sends the body.
    auto body = body_of(1000);
    // A raw socket is used so that the head goes out alone and the interim answer can be read
    // before any body is sent.
    int fd = testing::connect_loopback(port());
    std::string head = fmt::format("POST /pair/initiate HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: {}\r\n\r\n", body.size());
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    char buf[256] = {};
    ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
    // A failed recv returns -1, which must not be turned into a huge string length.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "HTTP/1.1 100 Continue\r\n\r\n");
    ::close(fd);
}

TEST_F(Server, PairingOnlyInsideTheWindow)
{
    start(true, false);
    auto a = exchange(port(), post("/pair/initiate", pair_body(phone_key())));
    EXPECT_EQ(a.status, 503);
    auto j = parse_json(a.body).value();
    EXPECT_EQ(j["error"], "not_initialized");
    EXPECT_TRUE(j["detail"].get<std::string>().starts_with("pairing is not open on the desktop"));
    // The refusal comes before the cloud is asked to record a device.
    EXPECT_EQ(cloud.count("POST", "/v1/users/me/desktops/" + *cmds->instance_id() + "/paired-devices"), 0u);

    // The panel's window: one pairing, then shut until the next poll.
    cmds->window.keep_open(PANEL_WINDOW_SPAN, true);
    EXPECT_EQ(exchange(port(), post("/pair/initiate", pair_body("bad"))).status, 400); // a failed try keeps it open
    EXPECT_EQ(exchange(port(), post("/pair/initiate", pair_body(phone_key()))).status, 200);
    EXPECT_EQ(exchange(port(), post("/pair/initiate", pair_body(phone_key()))).status, 503);
}

TEST_F(Server, CloudFailureIsGenericOnTheWire)
{
    start();
    // The cloud's error text must not reach the phone. Comparing the whole body below shows that a
    // fixed message takes its place.
    cloud.on("POST", "/v1/users/me/desktops/{id}/paired-devices", Reply::text(502, "upstream secret detail"));
    auto a = exchange(port(), post("/pair/initiate", pair_body(phone_key())));
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, R"({"detail":"pairing failed on the desktop; see its log for the reason","error":"internal_error"})");
}

TEST_F(Server, PerPeerRateLimitAndSessionCap)
{
    options.initiate_per_peer_per_minute = 3;
    // Replaces the state with one that holds two sessions, keeping the HTTP client. This has to
    // happen before start(), which registers and serves these commands.
    cmds = std::make_shared<PairingCommands>(cmds->http, system_clock(), std::make_shared<PairingState>(2));
    start();
    std::vector<int> statuses;
    for (int i = 0; i < 5; ++i)
        statuses.push_back(exchange(port(), post("/pair/initiate", pair_body(phone_key()))).status);
    // The first two requests fill the cap. The third is within the limit of three but finds no
    // free session, and it still counts, so the fourth and fifth are stopped by the limiter.
    EXPECT_EQ(statuses, (std::vector<int> { 200, 200, 503, 429, 429 }));
    auto limited = exchange(port(), post("/pair/initiate", pair_body(phone_key())));
    EXPECT_EQ(parse_json(limited.body).value()["error"], "rate_limited");
    EXPECT_EQ(exchange(port(), "GET /pair/health HTTP/1.1\r\n\r\n").status, 200); // health is not limited
}

// One-off strangers fill the peer table past its bound; a new phone still pairs, and only
// well-formed requests inside the window count against an address.
TEST_F(Server, StrangersNeverLockANewPhoneOutOfPairing)
{
    options.initiate_per_peer_per_minute = 3;
    start();
    // Four base64 characters decode to three bytes, so the request is well formed and counts
    // against its address although the key is refused.
    auto bad_key = pair_body("AAAA");
    for (uint32_t i = 0; i < 4200; ++i) {
        // Linux treats the whole 127 network as loopback, so a client can use these source
        // addresses without setup. The index fills the low 16 bits under a second octet of 1, so
        // 4200 strangers never overlap the phone under 2 or the eager client under 3.
        uint32_t stranger = (127u << 24) | (1u << 16) | (i + 1);
        ASSERT_EQ(exchange(port(), post("/pair/initiate", bad_key), std::chrono::seconds(10), stranger).status, 400) << i;
    }
    uint32_t phone = (127u << 24) | (2u << 16) | 1;
    // Ten malformed requests are far over the limit of three, so the pairing that follows succeeds
    // only if none of them was counted.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(exchange(port(), post("/pair/initiate", "{}"), std::chrono::seconds(10), phone).status, 400);
        ASSERT_EQ(exchange(port(), post("/pair/initiate", "not json"), std::chrono::seconds(10), phone).status, 400);
    }
    EXPECT_EQ(exchange(port(), post("/pair/initiate", pair_body(phone_key())), std::chrono::seconds(10), phone).status, 200);

    // The limit itself still holds for one address.
    uint32_t eager = (127u << 24) | (3u << 16) | 1;
    std::vector<int> statuses;
    for (int i = 0; i < 4; ++i)
        statuses.push_back(exchange(port(), post("/pair/initiate", bad_key), std::chrono::seconds(10), eager).status);
    // The fourth request carries the same bad key but gets 429, so the limit is applied before the
    // key is judged.
    EXPECT_EQ(statuses, (std::vector<int> { 400, 400, 400, 429 }));
}

TEST_F(Server, ConcurrentClientsGetDistinctSessionsUpToTheCap)
{
    start();
    // Guards only the set of ids; the counters are atomic. The threads just count, and the checks
    // run after they have been joined.
    std::mutex m;
    std::set<std::string> ids;
    std::atomic<int> ok { 0 }, full { 0 }, other { 0 };
    std::vector<std::thread> clients;
    for (int c = 0; c < 50; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                auto a = exchange(port(), post("/pair/initiate", pair_body(phone_key())), std::chrono::seconds(30));
                auto j = parse_json(a.body).value_or(Json());
                if (a.status == 200) {
                    ++ok;
                    std::lock_guard lock(m);
                    ids.insert(j["session_id"].get<std::string>());
                } else if (a.status == 503 && j.value("error", "") == "too_many_sessions") {
                    ++full;
                } else {
                    ++other;
                }
            }
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(ok.load() + full.load(), 1000);
    // The 50 clients send 20 requests each, 1000 in all. Exactly the cap must succeed: checking
    // for room and adding the session in separate steps would let parallel requests go over it.
    EXPECT_EQ(ok.load(), static_cast<int>(MAX_SESSIONS));
    EXPECT_EQ(ids.size(), static_cast<size_t>(ok.load()));
    EXPECT_EQ(cmds->state->active_count(now_unix(system_clock())), static_cast<size_t>(ok.load()));
}

TEST_F(Server, SlowClientNeitherBlocksPairingNorStop)
{
    // The deadline covers the request as a whole. The slow client sends a byte every 100 ms, so a
    // timeout on silence alone would never fire; after 1.5 seconds about 15 bytes are out, still
    // inside the request line.
    options.request_deadline = std::chrono::milliseconds(1500);
    start();
    // One connection that never finishes its head, one that sends nothing at all.
    int idle = testing::connect_loopback(port());
    std::atomic<bool> dripping { true };
    std::string slow_answer;
    std::thread slow([&] {
        int fd = testing::connect_loopback(port());
        std::string head = "POST /pair/initiate HTTP/1.1\r\nHost: x\r\n";
        char buf[512] = {};
        for (char ch : head + "X-Drip: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa") {
            if (!dripping || ::send(fd, &ch, 1, MSG_NOSIGNAL) <= 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Looks for an early answer without blocking, so the dripping goes on until the server
            // gives up.
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                slow_answer.assign(buf, static_cast<size_t>(n));
                break;
            }
        }
        ::close(fd);
    });
    // Gives the slow client time to connect and be in the middle of its request before the fast
    // one is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(port(), post("/pair/initiate", pair_body(phone_key()))).status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4)); // not held up by the slow one
    slow.join();
    dripping = false;
    // Read without a lock, which is fine only because the thread that writes it has been joined.
    EXPECT_TRUE(slow_answer.starts_with("HTTP/1.1 408")) << slow_answer;
    // Stop returns promptly although a connection is still open and silent.
    t0 = std::chrono::steady_clock::now();
    stop_server(*server);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    ::close(idle);
    EXPECT_LT(testing::connect_loopback(port()), 0);
}

// The workers accept their own connections: a stop must wake those waiting on the listening
// socket as well as the one holding a half-sent request, and leave no thread behind.
TEST_F(Server, StopWakesWaitingWorkersAndCutsAHalfSentRequest)
{
    // A long deadline makes sure that the quick stop below comes from waking the workers and not
    // from the request timing out.
    options.request_deadline = std::chrono::seconds(60);
    start();
    auto server_threads = [] {
        size_t n = 0;
        // Linux keeps at most 15 characters of a thread name, and both names here have exactly
        // that length. The count covers the whole process.
        for (const auto& name : qv::testing::thread_names())
            n += name == "qv-pairing-conn" || name == "quorvane-pairin";
        return n;
    };
    auto wait_open = [&](size_t n) {
        // Polls for up to two seconds, 400 times 5 ms, because workers take and drop connections
        // in their own time.
        for (int i = 0; i < 400 && server->open_connections() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return server->open_connections() == n;
    };
    // Three requests in flight make three workers serve at once; two clients then go away, so
    // their workers go back to waiting for connections beside the one that was already waiting.
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) {
        int fd = testing::connect_loopback(port());
        ASSERT_GE(fd, 0);
        // Announces 80 body bytes but sends only 15, so the worker stays blocked waiting for the
        // other 65.
        std::string half = "POST /pair/initiate HTTP/1.1\r\nHost: x\r\nContent-Length: 80\r\n\r\n{\"device_name\":";
        ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
        clients.push_back(fd);
    }
    // All three must be open at once before any is closed, or a single worker could have served
    // them in turn.
    ASSERT_TRUE(wait_open(3));
    ::close(clients[1]);
    ::close(clients[2]);
    ASSERT_TRUE(wait_open(1));
    EXPECT_GE(server_threads(), 4u);
    // A connection the workers have not taken yet may be left in the queue: the stop drops it.
    int queued = testing::connect_loopback(port());

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(stop_server(*server, std::chrono::seconds(5)));
    // Half the deadline is 30 seconds; a stop that waited for the half-sent request would need
    // about 60.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, options.request_deadline / 2);
    EXPECT_EQ(server_threads(), 0u);
    EXPECT_EQ(server->open_connections(), 0u);
    // The half-sent request is cut without an answer.
    char buf[256];
    // Zero means the server closed the connection without sending a byte.
    EXPECT_EQ(::recv(clients[0], buf, sizeof buf, 0), 0);
    ::close(clients[0]);
    if (queued >= 0) {
        // This connection may have been accepted or dropped from the queue, so a plain close and a
        // reset are both allowed, but data is not.
        EXPECT_LE(::recv(queued, buf, sizeof buf, 0), 0);
        ::close(queued);
    }
    EXPECT_LT(testing::connect_loopback(port()), 0);
}

TEST_F(Server, BindFailureNamesTheAddress)
{
    start();
    // Asks for the exact port that the running server holds, so the bind has to fail.
    auto again = start_server(0, cmds, BindAddress { "127.0.0.1", static_cast<uint16_t>(port()) });
    ASSERT_FALSE(again);
    // Only the start is compared, because the system's own error text follows it.
    EXPECT_TRUE(again.error().message.starts_with(
        fmt::format("session storage error: failed to bind pairing HTTP server on 127.0.0.1:{}: ", port())));
}

} // namespace
} // namespace qv::pairing
