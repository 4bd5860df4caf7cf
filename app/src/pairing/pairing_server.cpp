/*
 * Serves phone pairing over a small HTTP server. Workers share one listening socket: one accepts a
 * connection, reads a single request under a deadline, routes it, answers and closes, and another
 * is hired when nobody would be left accepting. A pairing request passes the window, the JSON
 * checks and the per-address limit before it reaches the command layer. Connections, attempt times
 * and the number of waiting workers are kept in PairingServerState under m_mutex. A stop sets
 * m_stop first, then wakes the workers through an eventfd and cuts open connections.
 */
#include "pairing/pairing_server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/args.h"
#include "core/json.h"
#include "core/log.h"

namespace qv::pairing {
namespace {

using Clock_ = std::chrono::steady_clock;

void console(const std::string& line) { log::console_line("[quorvane] " + line); }

// Writes IPv6 in brackets, as in "[::1]:8080", so that the port's colon can be told from those of
// the address.
std::string sockaddr_text(const sockaddr_storage& ss)
{
    char host[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        return fmt::format("[{}]:{}", host, ntohs(a->sin6_port));
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(a->sin_port));
}

// Leaves out the port on purpose of its use as the rate limit's key: a phone gets a new source
// port with each connection, and with it every attempt would count as a new peer.
std::string peer_host(const sockaddr_storage& ss)
{
    char host[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, host, sizeof host);
    else
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, host, sizeof host);
    return host;
}

// Never throws for a body that can't be written: a fixed text that needs no serialising takes its
// place, with status 500.
http1::Response json_response(int status, const Json& body)
{
    http1::Response r;
    r.status = status;
    try {
        // Invalid UTF-8 is replaced, so the text is always JSON.
        r.body = dump_compact(body);
    } catch (...) {
        r.body = R"({"detail":"the answer could not be serialised","error":"internal_serialize_failed"})";
        r.status = 500;
    }
    return r;
}

const char* const NOT_OPEN_DETAIL =
    "pairing is not open on the desktop \xE2\x80\x94 open the Mobile pairing panel in Settings to pair a phone";

// Chooses the HTTP status by the error's kind: 503 for a desktop that can't pair at present, 400
// for what the phone sent, 500 for the rest.
http1::Response map_pairing_error(const Error& e)
{
    const std::string detail(detail_of(e));
    if (e.code == kind::NOT_LOGGED_IN)
        return json_error(503, "not_initialized", "desktop is not logged in to VORA \xE2\x80\x94 JWT missing");
    if (e.code == kind::INVALID_INPUT) {
        // This case is recognised by its wording, not by a code of its own, so the message made in
        // the command layer has to keep this beginning.
        if (detail.starts_with("desktop is not registered"))
            return json_error(503, "not_initialized",
                              "desktop has not registered an instance yet \xE2\x80\x94 call qv_register_desktop first");
        return json_error(400, "bad_request", detail);
    }
    if (e.code == kind::CRYPTO)
        return json_error(400, "crypto_error", detail);
    if (e.code == kind::LIMIT)
        return json_error(503, "too_many_sessions", detail);
    // The cloud's own text (URL, status, body) stays in the desktop's log.
    console("pairing HTTP server: initiate_pair failed: " + e.message);
    return json_error(500, "internal_error", "pairing failed on the desktop; see its log for the reason");
}

// Handles one pairing attempt. The window is asked first, so a closed window answers 503 whatever
// the body holds. The rate limit comes after parsing, so malformed bodies don't use up an
// address's attempts.
http1::Response initiate(PairingCommands& commands, std::string_view body, bool require_window,
                         const std::function<bool()>& over_limit)
{
    bool admitted = false;
    if (require_window) {
        if (!commands.window.admit())
            return json_error(503, "not_initialized", NOT_OPEN_DETAIL);
        admitted = true;
    }
    bool paired = false;
    // An admitted attempt has to be finished on every way out, including the early error returns
    // and exceptions. The references let the destructor see the final value of paired, which stays
    // false unless pairing succeeded.
    struct Finish {
        PairingCommands& c;
        bool& admitted;
        bool& paired;
        ~Finish()
        {
            if (admitted)
                c.window.finish(paired);
        }
    } finish { commands, admitted, paired };

    // Duplicate keys are refused, since otherwise it would be up to the parser which of two values
    // counts.
    auto value = parse_json_refusing_duplicates(body);
    if (!value) {
        if (value.error().message.starts_with("duplicate field"))
            return json_error(400, "bad_request", "invalid /pair/initiate body: " + value.error().message);
        return json_error(400, "bad_request", "body is not valid JSON: " + value.error().message);
    }
    auto request = read_record<InitiatePairRequest>(*value);
    if (!request)
        return json_error(400, "bad_request", "invalid /pair/initiate body: " + request.error().message);
    if (over_limit && over_limit())
        return json_error(429, "rate_limited", "too many pairing attempts from this address; try again in a minute");
    auto result = initiate_pair(commands, request->phone_pubkey_b64, request->device_name);
    if (!result)
        return map_pairing_error(result.error());
    paired = true;
    Json caps = Json::array();
    for (const auto& c : result->capabilities)
        caps.push_back(c);
    // The names on the wire differ from those of HandshakeResponse (ephemeral_pubkey_b64 and
    // expires_at here), so writing the record directly would change what phones receive.
    return json_response(200, Json { { "capabilities", caps },
                                     { "encrypted_secret_b64", result->encrypted_secret_b64 },
                                     { "ephemeral_pubkey_b64", result->ephemeral_pub_b64 },
                                     { "expires_at", result->expires_at_unix },
                                     { "session_id", result->session_id } });
}

// --- socket helpers ---------------------------------------------------------------------------

// Waits for `events` until the deadline; false on time-out or when the server stops.
bool wait_fd(int fd, short events, Clock_::time_point deadline)
{
    for (;;) {
        // Time left is cut to whole milliseconds, so less than one millisecond counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock_::now()).count();
        if (left <= 0)
            return false;
        pollfd p { fd, events, 0 };
        // Waits in slices of at most a second: 2500 ms left become polls of 1000, 1000 and 500 ms.
        // A slice that ends without an event, or a signal, only leads back to the deadline test.
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        // A hang-up or socket error also counts as ready; the next send or recv then reports it.
        // This is how the shutdown done by stop_serving ends a wait early.
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

// Sends everything or returns false. One send may take just a part, for example 3000 of 5000
// bytes, and the loop goes on with the rest.
bool send_all(int fd, std::string_view data, Clock_::time_point deadline)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a peer that has gone away into an error return; without it SIGPIPE
        // could end the whole process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!wait_fd(fd, POLLOUT, deadline))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

// Reads what is there (waiting until the deadline); 0 on end of stream, -1 on error/time-out.
ssize_t recv_some(int fd, char* buf, size_t len, Clock_::time_point deadline)
{
    for (;;) {
        ssize_t n = ::recv(fd, buf, len, MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // The separate value -2 lets serve answer 408 to a slow peer, while a broken connection
        // gets no answer.
        if (!wait_fd(fd, POLLIN, deadline))
            return -2;
    }
}

} // namespace

std::string BindAddress::text() const
{
    // A colon in the host marks it as IPv6; start_server uses the same test to choose the address
    // family.
    return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

http1::Response json_error(int status, std::string_view code, std::string_view detail)
{
    return json_response(status, Json { { "detail", std::string(detail) }, { "error", std::string(code) } });
}

// Method and target must match exactly. The wrong one of GET and POST on a known path gives 405,
// and everything else, other methods included, gives 404. The health answer has instance_id null
// until an id is set, and over_limit is consulted only for POST /pair/initiate.
http1::Response route_request(PairingCommands& commands, uint16_t bound_port, const http1::RequestHead& head,
                              std::string_view body, bool require_window, const std::function<bool()>& over_limit)
{
    const std::string& m = head.method;
    const std::string& t = head.target;
    if (t == "/pair/health" && m == "GET") {
        auto id = commands.instance_id();
        return json_response(200, Json { { "bound_port", bound_port },
                                         { "instance_id", id ? Json(*id) : Json(nullptr) },
                                         { "ok", true } });
    }
    if (t == "/pair/initiate" && m == "POST")
        return initiate(commands, body, require_window, over_limit);
    if (t == "/pair/initiate" && m == "GET")
        return json_error(405, "method_not_allowed", "GET not supported on /pair/initiate (use POST)");
    if (t == "/pair/health" && m == "POST")
        return json_error(405, "method_not_allowed", "POST not supported on /pair/health (use GET)");
    return json_error(404, "not_found", fmt::format("no such endpoint: {} {}", m, t));
}

// --- the server ---------------------------------------------------------------------------------

struct ServerLoop {
    // Bounds the memory that attempt times can take, however many different addresses connect.
    static constexpr size_t PEER_TABLE_LIMIT = 4096;

    // Sliding window of one minute per address; a limit of 0 turns it off. With a limit of 3 and
    // attempts at 0, 10 and 20 s, one at 30 s is refused, and one at 61 s is let in because the
    // first has expired.
    static bool rate_limited(PairingServerState& st, const std::string& peer, size_t per_minute, Clock& clock)
    {
        if (per_minute == 0)
            return false;
        auto now = clock.now();
        std::lock_guard lock(st.m_mutex);
        // Bounded bookkeeping: forget peers whose last attempt is over a minute old, then,
        // when the table is still full, the peer seen longest ago. A full table never turns a
        // new peer away: strangers must not lock every phone out.
        if (st.m_attempts.size() >= PEER_TABLE_LIMIT && !st.m_attempts.contains(peer)) {
            // Dropping empty queues here is also what makes back() valid in the search for the
            // oldest peer below.
            std::erase_if(st.m_attempts, [&](const auto& kv) { return kv.second.empty() || now - kv.second.back() > std::chrono::minutes(1); });
            if (st.m_attempts.size() >= PEER_TABLE_LIMIT) {
                auto oldest = std::min_element(st.m_attempts.begin(), st.m_attempts.end(),
                                               [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
                st.m_attempts.erase(oldest);
            }
        }
        auto& q = st.m_attempts[peer];
        while (!q.empty() && now - q.front() > std::chrono::minutes(1))
            q.pop_front();
        // A refused attempt is not recorded, so a phone that keeps trying isn't shut out for
        // longer by its own retries.
        if (q.size() >= per_minute)
            return true;
        q.push_back(now);
        return false;
    }

    // Reads one request from fd, answers it and closes the connection. A single deadline covers
    // head and body together, so sending a byte now and then doesn't extend it. Every path ends in
    // finish, which takes the connection out of the table.
    static void serve(std::shared_ptr<PairingServerState> st, SharedCommands commands, int fd, std::string peer,
                      ServerOptions opt)
    {
        auto deadline = Clock_::now() + opt.request_deadline;
        std::string buf;
        char chunk[8192];
        std::optional<size_t> head_end;
        http1::Response answer;
        bool have_answer = false;
        // The head may come in any number of pieces, so the whole buffer is searched again after
        // each read. What was read past its end is the start of the body.
        while (!(head_end = http1::find_head_end(buf))) {
            if (buf.size() > http1::MAX_HEAD) {
                answer = json_error(431, "bad_request", "request head larger than 8 KiB");
                have_answer = true;
                break;
            }
            ssize_t n = recv_some(fd, chunk, sizeof chunk, deadline);
            // The peer left or the connection broke before a whole head came, so there is nobody
            // to answer; finish still has to release the connection.
            if (n == 0 || n == -1)
                return finish(st, fd, nullptr, deadline);
            if (n == -2) {
                answer = json_error(408, "bad_request", "request not received in time");
                have_answer = true;
                break;
            }
            buf.append(chunk, static_cast<size_t>(n));
        }
        // The test in the loop can miss a long head: with 8000 bytes buffered, a further read of
        // up to 8192 can bring in the end of a head of 10000 bytes.
        if (!have_answer && *head_end > http1::MAX_HEAD + 4) {
            answer = json_error(431, "bad_request", "request head larger than 8 KiB");
            have_answer = true;
        }
        if (!have_answer) {
            auto head = http1::parse_head(std::string_view(buf).substr(0, *head_end));
            if (!head) {
                answer = json_error(400, "bad_request", "malformed request: " + head.error().message);
            } else if (head->chunked) {
                answer = json_error(411, "bad_request", "chunked request bodies are not accepted; send Content-Length");
            } else {
                size_t declared = head->content_length.value_or(0);
                std::string body = buf.substr(*head_end);
                // Counts all bytes taken from the socket, including those dropped past MAX_BODY,
                // whereas body.size() counts only what is kept.
                size_t received = body.size();
                if (body.size() > http1::MAX_BODY)
                    body.resize(http1::MAX_BODY);
                // A client that sent Expect: 100-continue may hold its body back until it sees
                // this line. If the body is already there, the line is left out. A failed send
                // shows up in the next read.
                if (head->expect_continue && received < declared)
                    (void)send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n", deadline);
                // Up to MAX_DRAIN bytes beyond the kept part are read and dropped, so a client
                // with a somewhat too large body can finish sending and then read its answer. The
                // cap keeps a huge declared length from setting the amount read.
                size_t wanted = std::min(declared, http1::MAX_BODY + http1::MAX_DRAIN);
                bool timed_out = false;
                while (received < wanted) {
                    ssize_t n = recv_some(fd, chunk, std::min(sizeof chunk, wanted - received), deadline);
                    if (n == -2) {
                        timed_out = true;
                        break;
                    }
                    if (n <= 0)
                        break;
                    // If MAX_BODY were 100 with 90 bytes kept, a read of 30 would keep 10 and add
                    // 30 to received.
                    size_t keep = body.size() < http1::MAX_BODY ? std::min(static_cast<size_t>(n), http1::MAX_BODY - body.size()) : 0;
                    body.append(chunk, keep);
                    received += static_cast<size_t>(n);
                }
                if (timed_out) {
                    answer = json_error(408, "bad_request", "request body not received in time");
                } else {
                    // Passed as a function so that an attempt is counted only when initiate gets
                    // as far as asking.
                    auto over_limit = [&] { return rate_limited(*st, peer, opt.initiate_per_peer_per_minute, commands->clock); };
                    answer = route_request(*commands, st->m_bound_port, *head, body, opt.require_window, over_limit);
                }
            }
        }
        std::string wire = http1::serialize(answer);
        // The answer gets two seconds of its own, because after a 408 the request's deadline has
        // already passed.
        finish(st, fd, &wire, Clock_::now() + std::chrono::seconds(2));
    }

    // Sends the answer if there is one, closes the sending side, then releases the connection. fd
    // must not be used after this call.
    static void finish(const std::shared_ptr<PairingServerState>& st, int fd, const std::string* wire, Clock_::time_point deadline)
    {
        if (wire && !send_all(fd, *wire, deadline))
            console(fmt::format("pairing HTTP server respond error: {}", std::strerror(errno)));
        ::shutdown(fd, SHUT_WR);
        // Let the peer read the answer before the close: drop what it still sends, briefly.
        char sink[4096];
        // The drain ends after half a second or 256 reads of 4096 bytes (1 MiB), whichever comes
        // first. Closing with unread input can make the system reset the connection, and the peer
        // could lose the answer.
        auto until = std::min(deadline, Clock_::now() + std::chrono::milliseconds(500));
        for (int i = 0; i < 256; ++i)
            if (recv_some(fd, sink, sizeof sink, until) <= 0)
                break;
        // Removing the entry and closing fd happen under one lock: the system can reuse the number
        // right after the close, and stop_serving would otherwise shut down an unrelated
        // descriptor.
        std::lock_guard lock(st->m_mutex);
        st->m_connections.erase(fd);
        ::close(fd);
        st->m_idle.notify_all();
    }

    // Waits for a connection or the server's stop, up to `timeout`; false on time-out. Only one
    // waiting worker is woken for a connection (EPOLLEXCLUSIVE); the stop wakes them all.
    static bool wait_listener(int ep, const PairingServerState& st, std::chrono::milliseconds timeout)
    {
        int ms = static_cast<int>(timeout.count());
        if (ep >= 0) {
            epoll_event ev[2];
            int r = ::epoll_wait(ep, ev, 2, ms);
            // An interrupted wait (-1) counts as woken too; the accept that follows then simply
            // finds nothing.
            return r != 0;
        }
        // The fallback without epoll wakes all waiting workers for one connection; the
        // non-blocking accept lets one of them win and the others go back to waiting.
        pollfd fds[2] = { { st.m_listen_fd, POLLIN, 0 }, { st.m_wake_fd, POLLIN, 0 } };
        return ::poll(fds, 2, ms) != 0;
    }

    // One worker: accepts a connection and serves it itself, until the server stops. A worker
    // that has had nothing to do for a minute ends, unless no other one waits for connections.
    // It holds the state only while it serves (the state owns the task group); while it waits,
    // the state's stop or end wakes it first.
    static void work(const StopToken& token, PairingServerState* raw, std::weak_ptr<PairingServerState> weak,
                     SharedCommands commands, ServerOptions opt)
    {
        auto stopping = [&] { return raw->m_stop.load() || token.stop_requested(); };
        // Each worker has an epoll instance of its own, because EPOLLEXCLUSIVE chooses among the
        // instances that watch a descriptor.
        int ep = ::epoll_create1(EPOLL_CLOEXEC);
        if (ep >= 0) {
            epoll_event listen_ev {};
            listen_ev.events = EPOLLIN | EPOLLEXCLUSIVE;
            epoll_event wake_ev {};
            wake_ev.events = EPOLLIN;
            if (::epoll_ctl(ep, EPOLL_CTL_ADD, raw->m_listen_fd, &listen_ev) != 0
                || ::epoll_ctl(ep, EPOLL_CTL_ADD, raw->m_wake_fd, &wake_ev) != 0) {
                ::close(ep);
                // The value -1 sends wait_listener to its poll fallback, so a worker also runs
                // where epoll can't be set up.
                ep = -1;
            }
        }
        struct CloseEpoll {
            int fd;
            ~CloseEpoll()
            {
                if (fd >= 0)
                    ::close(fd);
            }
        } close_ep { ep };
        for (;;) {
            {
                std::lock_guard lock(raw->m_mutex);
                // m_accepting counts the workers that wait here. After the decrement below it
                // tells this worker how many others are still waiting.
                ++raw->m_accepting;
            }
            bool woken = stopping() || wait_listener(ep, *raw, std::chrono::minutes(1));
            int fd = -1;
            sockaddr_storage peer {};
            if (woken && !stopping()) {
                socklen_t len = sizeof peer;
                fd = ::accept4(raw->m_listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
            }
            // Kept at once, since the poll below and other calls can overwrite errno before it is
            // examined.
            int accept_errno = errno;
            // Connections that came together may have woken one worker only: one more is
            // started for those still queued.
            bool queued = false;
            if (fd >= 0) {
                pollfd p { raw->m_listen_fd, POLLIN, 0 };
                queued = ::poll(&p, 1, 0) > 0;
            }
            bool full = false;
            bool hire = false;
            {
                std::lock_guard lock(raw->m_mutex);
                --raw->m_accepting;
                // Tested under the lock that stop_serving takes to cut connections. A new
                // connection is thus either in the table in time to be cut or closed here; none
                // slips in between.
                if (stopping()) {
                    if (fd >= 0)
                        ::close(fd);
                    return;
                }
                // Count and decision share one lock, so two idle workers can't both leave: the
                // first sees one other and ends, the second sees 0 and goes on waiting.
                if (!woken) {
                    // Idle for a minute: the last one waiting stays.
                    if (raw->m_accepting > 0)
                        return;
                    continue;
                }
                if (fd >= 0) {
                    // The limit is tested and the connection entered in one step, so workers
                    // accepting at the same moment can't exceed it together.
                    full = raw->m_connections.size() >= opt.max_connections;
                    if (!full) {
                        raw->m_connections.insert(fd);
                        // Someone must go on accepting while this one serves.
                        hire = raw->m_accepting == 0 || queued;
                    }
                }
            }
            if (fd < 0) {
                // Finding nothing to accept is normal when another worker was faster. Other
                // errors, such as having no descriptors left, can leave the connection queued and
                // the listener ready, so the pause keeps the loop from spinning.
                if (accept_errno != EAGAIN && accept_errno != EWOULDBLOCK && accept_errno != EINTR) {
                    console(fmt::format("pairing HTTP server recv error: {}", std::strerror(accept_errno)));
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                }
                continue;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (full) {
                // Refused with a single send that doesn't wait, so a slow peer can't hold up the
                // worker that is accepting. This connection was never entered in the table and is
                // closed directly.
                auto busy = http1::serialize(json_error(503, "busy", "too many open connections; try again shortly"));
                (void)::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::close(fd);
                continue;
            }
            // From here until serving ends this worker is one of the state's owners. If the last
            // owner is already gone, the destructor is waiting for the workers, so raw can still
            // be used to undo the entry.
            auto state = weak.lock();
            if (!state) {
                std::lock_guard lock(raw->m_mutex);
                raw->m_connections.erase(fd);
                ::close(fd);
                return;
            }
            // When no worker can be started, this one comes back to accepting after serving.
            if (hire)
                (void)hire_worker(state, commands, opt);
            serve(state, commands, fd, peer_host(peer), opt);
            // When that was the last owner, the state is gone and so is `raw`.
            state.reset();
            if (weak.expired())
                return;
        }
    }

    static Result<void> hire_worker(const std::shared_ptr<PairingServerState>& st, const SharedCommands& commands,
                                    const ServerOptions& opt, std::string name = {})
    {
        // The task holds the state weakly: the state owns the task group, and a task that held
        // it could end up the last owner on its own thread.
        std::weak_ptr<PairingServerState> weak = st;
        // The raw pointer is for waiting, when the state's destructor waits for the task; the
        // options and the shared commands are copied and don't depend on the caller.
        return st->m_serving.spawn([raw = st.get(), weak, commands, opt](const StopToken& token) {
            work(token, raw, weak, commands, opt);
        },
                                   std::move(name));
    }

    // Wakes every worker (those waiting for a connection and those serving one, whose
    // connections are cut) and waits for them within `wait`; false when one still runs after it.
    static bool stop_serving(PairingServerState& st, std::chrono::milliseconds wait)
    {
        // Nothing reads the eventfd, so after one write it stays readable and wakes each worker,
        // including one that starts to wait later. The callers have set m_stop before, which is
        // what the woken workers look at.
        if (st.m_wake_fd >= 0) {
            uint64_t one = 1;
            (void)!::write(st.m_wake_fd, &one, sizeof one);
        }
        st.m_serving.request_stop();
        {
            std::unique_lock lock(st.m_mutex);
            // The descriptors are only shut down here, not closed: blocked reads and writes
            // return, and the worker that serves a connection closes it in finish.
            for (int fd : st.m_connections)
                ::shutdown(fd, SHUT_RDWR);
        }
        console("pairing HTTP server shutting down");
        return st.m_serving.stop(wait).empty();
    }
};

// Starts listening and hires the first worker; later ones are hired on demand. The port to bind
// comes from bind, while preferred_port appears only in the log line. A listener passed in
// adopt_listener_fd is used in place of a new socket, and bind then serves only for error texts.
Result<SharedServer> start_server(uint16_t preferred_port, SharedCommands commands, const BindAddress& bind, ServerOptions opt)
{
    auto bind_fail = [&](const std::string& why) {
        return perr(kind::SESSION_STORAGE, fmt::format("failed to bind pairing HTTP server on {}: {}", bind.text(), why));
    };
    int fd = opt.adopt_listener_fd;
    if (fd < 0) {
        bool v6 = bind.host.find(':') != std::string::npos;
        sockaddr_storage ss {};
        socklen_t len = 0;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(bind.port);
            if (inet_pton(AF_INET6, bind.host.c_str(), &a->sin6_addr) != 1)
                return bind_fail("invalid address");
            len = sizeof(sockaddr_in6);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(bind.port);
            if (inet_pton(AF_INET, bind.host.c_str(), &a->sin_addr) != 1)
                return bind_fail("invalid address");
            len = sizeof(sockaddr_in);
        }
        fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return bind_fail(std::strerror(errno));
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 128) != 0) {
            // The reason is copied before the close, which may change errno.
            std::string why = std::strerror(errno);
            ::close(fd);
            return bind_fail(why);
        }
    } else {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // Asks the system for the real address: with port 0 it chose the port itself, and an adopted
    // socket was bound elsewhere.
    sockaddr_storage actual {};
    socklen_t alen = sizeof actual;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&actual), &alen);
    // From here the state owns the listener, so if no worker can be started its destructor closes
    // the descriptors.
    auto st = std::make_shared<PairingServerState>();
    st->m_listen_fd = fd;
    st->m_bound_address = sockaddr_text(actual);
    st->m_bound_port = actual.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&actual)->sin6_port)
                                                    : ntohs(reinterpret_cast<sockaddr_in*>(&actual)->sin_port);
    st->m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto first = ServerLoop::hire_worker(st, commands, opt, "quorvane-pairing-http");
    if (!first)
        return perr(kind::SESSION_STORAGE, fmt::format("failed to spawn pairing HTTP handler thread: {}", first.error().message));
    console(fmt::format("pairing HTTP server listening on {} (preferred={})", st->m_bound_address, preferred_port));
    return st;
}

// The exchange lets exactly one caller do the shutdown and close the listener. Returns false when
// workers are still running after the deadline.
bool stop_server(PairingServerState& st, std::chrono::milliseconds deadline)
{
    bool ended = true;
    if (!st.m_stop.exchange(true)) {
        ended = ServerLoop::stop_serving(st, deadline);
        if (!st.m_keep_listener.load() && st.m_listen_fd >= 0) {
            ::close(st.m_listen_fd);
            st.m_listen_fd = -1;
        }
    } else if (st.m_serving.running() > 0) {
        // A second stop waits again for what the first one left running.
        ended = st.m_serving.stop(deadline).empty();
    }
    return ended;
}

// Stops serving but hands the still listening socket to the caller, who then owns it. After an
// ordinary stop has closed the socket, the answer is -1.
int release_listener(PairingServerState& st)
{
    // Set before m_stop, so that a stop_server call that starts after this one has begun leaves
    // the socket open.
    st.m_keep_listener = true;
    if (!st.m_stop.exchange(true))
        (void)ServerLoop::stop_serving(st, std::chrono::seconds(5));
    int fd = st.m_listen_fd;
    // Without this the destructor would close the descriptor that the caller now owns.
    st.m_listen_fd = -1;
    return fd;
}

size_t PairingServerState::open_connections()
{
    std::lock_guard lock(m_mutex);
    return m_connections.size();
}

PairingServerState::~PairingServerState()
{
    // Idle workers wait on this state: they end before the task group is taken down.
    m_stop = true;
    // Asking the tasks to stop doesn't by itself end a wait on the descriptors, which lasts up to
    // a minute; the eventfd does.
    if (m_wake_fd >= 0) {
        uint64_t one = 1;
        (void)!::write(m_wake_fd, &one, sizeof one);
    }
    m_serving.stop();
    // The descriptors are closed after the workers have been stopped, because workers wait on both
    // of them.
    if (m_listen_fd >= 0)
        ::close(m_listen_fd);
    if (m_wake_fd >= 0)
        ::close(m_wake_fd);
}

} // namespace qv::pairing
