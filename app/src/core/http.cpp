/*
 * Runs HTTP exchanges over libcurl and turns them into a Response or an Error with a short code.
 * The blocking, future and callback forms all end in perform(), which checks the request, sets up
 * an easy handle, runs it and sorts out the result. Its callbacks share one Transfer on
 * perform()'s stack, so the handle must not run again with those options after it returns. A
 * Session keeps its handle between requests so that connections can be reused; the task-group
 * forms make a handle per request and pass a stop token that can end the transfer.
 */
#include "core/http.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "core/background_task.h"
#include "core/env.h"
#include "core/http_socket.h"
#include "core/text.h"
#include "core/url.h"

namespace qv::http {

namespace {

#ifdef QV_HTTP_TEST_CA
std::mutex g_ca_mutex;
std::optional<std::string> g_test_ca_file;
#endif

// Must come before a handle is created. Threads that arrive during the first call wait until it is
// done.
void global_init_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Release builds trust only the system's authorities: no environment can replace them.
std::optional<std::string> test_ca_file()
{
#ifdef QV_HTTP_TEST_CA
    {
        // A file set in the process wins over the environment variable. The lock is dropped before
        // the environment is read.
        std::lock_guard lock(g_ca_mutex);
        if (g_test_ca_file)
            return g_test_ca_file;
    }
    return env::get_nonblank("QV_TEST_CA_FILE");
#else
    return std::nullopt;
#endif
}

// Per-exchange state shared with the libcurl callbacks.
struct Transfer {
    // Borrowed: the request must outlive the exchange.
    const Request* req = nullptr;
    Response resp;
    // The latest address refusal. It may be set although the exchange succeeds, when another
    // address of the name was accepted.
    std::optional<Error> refused;
    // This flag and the next tell our own two reasons for a CURLE_WRITE_ERROR apart.
    bool body_capped = false;
    bool sink_refused = false;
    size_t streamed = 0;
};

// Takes a piece of the body. Returning fewer bytes than were given makes libcurl end the transfer
// with CURLE_WRITE_ERROR, which perform() then interprets through the flags set here.
size_t on_body(char* data, size_t size, size_t n, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (t->req->on_body_chunk) {
        if (t->req->max_body_bytes) {
            // The chunk that crosses the limit isn't passed on, not even in part: with a limit of
            // 10 and two chunks of 6 bytes, the sink sees 6 bytes. The buffered path below fills
            // up to the limit instead.
            t->streamed += len;
            if (t->streamed > *t->req->max_body_bytes) {
                t->resp.truncated = true;
                t->body_capped = true;
                return 0;
            }
        }
        if (!t->req->on_body_chunk(t->resp, std::string_view(data, len))) {
            t->sink_refused = true;
            return 0;
        }
        return len;
    }
    if (t->req->max_body_bytes) {
        size_t cap = *t->req->max_body_bytes;
        // With a cap of 10 and 8 bytes held, room is 2, so a chunk of 5 adds 2 and ends the
        // transfer. A chunk that exactly fills the room isn't a truncation. The comparison keeps
        // the unsigned subtraction from wrapping.
        size_t room = cap > t->resp.body.size() ? cap - t->resp.body.size() : 0;
        if (len > room) {
            t->resp.body.append(data, room);
            t->resp.truncated = true;
            t->body_capped = true;
            return 0; // aborts the transfer with CURLE_WRITE_ERROR
        }
    }
    t->resp.body.append(data, len);
    return len;
}

// libcurl calls this for one complete header line at a time, status lines included, and for the
// responses before the final one too.
size_t on_header(char* data, size_t size, size_t n, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
        // A new status line: an earlier response (redirect, 100 Continue) is over.
        t->resp.headers.clear();
        t->resp.reason.clear();
        auto sp1 = line.find(' ');
        // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found". Without a second space
        // the reason stays empty and the three characters after the first space are the code.
        if (sp1 != std::string_view::npos) {
            auto sp2 = line.find(' ', sp1 + 1);
            if (sp2 != std::string_view::npos)
                t->resp.reason = text::trim_ascii(line.substr(sp2 + 1), text::JSON_SPACE);
            // The status so far, for streamed bodies; the final one is read after the exchange.
            auto code = line.substr(sp1 + 1, sp2 == std::string_view::npos ? 3 : sp2 - sp1 - 1);
            long status = 0;
            for (char c : code)
                status = (c >= '0' && c <= '9') ? status * 10 + (c - '0') : status;
            t->resp.status = status;
        }
        return len;
    }
    auto colon = line.find(':');
    // The blank line that ends the headers has no colon and is passed over. The split is at the
    // first colon, so a value such as a URL keeps its own. Names are stored in lower case, which
    // is why Response::header() needs a lower-case name.
    if (colon != std::string_view::npos && colon > 0)
        t->resp.headers.emplace(text::ascii_lower(text::trim_ascii(line.substr(0, colon), text::JSON_SPACE)),
                                text::trim_ascii(line.substr(colon + 1), text::JSON_SPACE));
    return len;
}

// Runs for an address libcurl is about to connect to, after name resolution and before the
// connection, so the check sees the real target and not just its name. After a refusal libcurl may
// go on to the name's next address.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* addr)
{
    auto* t = static_cast<Transfer*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && t->req->check_address) {
        Result<void> ok;
        // An exception must not travel through libcurl's C frames, so it becomes a refusal.
        try {
            ok = t->req->check_address(&addr->addr, addr->addrlen);
        } catch (const std::exception& e) {
            ok = fail(fmt::format("address check failed: {}", e.what()));
        }
        if (!ok) {
            Error err = ok.error();
            if (err.code.empty())
                err.code = "refused_address";
            t->refused = std::move(err);
            return CURL_SOCKET_BAD;
        }
    }
    return open_private_socket(addr->family, addr->socktype, addr->protocol);
}

// A line break in a header value would start a header line of its own, and a NUL would cut the
// string short where it is passed on as a C string.
bool has_ctl(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string scheme_of(const std::string& address)
{
    auto parts = url::split(address);
    return parts ? parts->lower_scheme() : std::string();
}

// Proxy settings come from our environment overlay, never from libcurl's own getenv.
void apply_proxy(CURL* h, const Request& req, const std::string& scheme)
{
    // Through a proxy the socket callback would be shown the proxy's address instead of the
    // target's, so a request with an address check goes direct. The empty string turns proxies
    // off, including those libcurl would find in the environment by itself.
    if (req.no_proxy || req.check_address) {
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        return;
    }
    std::optional<std::string> proxy;
    if (scheme == "https") {
        proxy = env::get_nonblank("https_proxy");
        if (!proxy)
            proxy = env::get_nonblank("HTTPS_PROXY");
    } else if (scheme == "http") {
        // Upper-case HTTP_PROXY is left alone: CGI-style callers can set it from a request header.
        proxy = env::get_nonblank("http_proxy");
    }
    // The fallback for both schemes, asked after the scheme's own variables.
    if (!proxy)
        proxy = env::get_nonblank("all_proxy");
    if (!proxy)
        proxy = env::get_nonblank("ALL_PROXY");
    // libcurl copies string options, so the local value may go afterwards.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    if (proxy) {
        auto np = env::get_nonblank("no_proxy");
        if (!np)
            np = env::get_nonblank("NO_PROXY");
        if (np)
            curl_easy_setopt(h, CURLOPT_NOPROXY, np->c_str());
    }
}

// Folds libcurl's many results into a few codes that callers can compare; what isn't listed
// becomes "io".
std::string error_code_for(CURLcode rc)
{
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        return "timeout";
    case CURLE_COULDNT_CONNECT:
        return "connect";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "dns";
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "scheme";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return "tls";
    default:
        return "io";
    }
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

std::optional<std::string> Response::header(const std::string& lower_name) const
{
    auto it = headers.find(lower_name);
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

#ifdef QV_HTTP_TEST_CA
// Read anew for each exchange, so a change takes effect with the next one. An empty optional
// brings back the environment variable.
void set_test_ca_file(std::optional<std::string> pem_path)
{
    std::lock_guard lock(g_ca_mutex);
    g_test_ca_file = std::move(pem_path);
}
#endif

namespace {

// Aborts the transfer once a stop is asked for; libcurl calls it at least once a second.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero result ends the transfer with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<const StopToken*>(user)->stop_requested() ? 1 : 0;
}

// `stop`, when given, ends the exchange early with an "io" error.
Result<Response> perform(CURL* h, const Request& req, const StopToken* stop = nullptr)
{

    // An empty list means http and https, not "nothing allowed". The names are lower-cased because
    // scheme_of() gives lower case.
    std::vector<std::string> schemes = req.allowed_schemes;
    if (schemes.empty())
        schemes = { "http", "https" };
    for (auto& s : schemes)
        s = text::ascii_lower(s);
    std::string scheme = scheme_of(req.url);
    if (scheme.empty() || std::find(schemes.begin(), schemes.end(), scheme) == schemes.end())
        return fail(fmt::format("URL scheme not allowed: {}", scheme.empty() ? req.url : scheme), "scheme");

    if (has_ctl(req.url) || has_ctl(req.method))
        return fail("request URL or method contains a line break", "io");
    // A colon in a name would move the point where the receiver splits name from value.
    for (const auto& [name, value] : req.headers) {
        if (has_ctl(name) || has_ctl(value) || name.empty() || name.find(':') != std::string::npos)
            return fail(fmt::format("invalid request header name or value: {}", name), "io");
    }

    // Options of the previous exchange go; live connections and caches stay.
    curl_easy_reset(h);

    Transfer t;
    t.req = &req;
    char errbuf[CURL_ERROR_SIZE] = {};

    std::string protocols;
    for (const auto& s : schemes)
        protocols += (protocols.empty() ? "" : ",") + s;

    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    // Without this libcurl may use signals for name-resolution timeouts, which doesn't work in a
    // program with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols.c_str());
    // Redirects are held to the same schemes as the first URL, so an https-only request can't be
    // led to http.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (auto ca = test_ca_file())
        curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());

    // Zero means no overall time limit to libcurl, and a negative timeout is raised to zero, so it
    // means the same.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(0, req.timeout.count())));
    // At least 1, because 0 would select libcurl's built-in connect timeout.
    if (req.connect_timeout)
        curl_easy_setopt(
            h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, req.connect_timeout->count())));
    // Less than one byte per second for this long counts as a stall and ends as a "timeout". The
    // option counts in seconds, and 0 would switch the check off, hence the minimum of 1.
    if (req.read_timeout) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(
            h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(1, req.read_timeout->count())));
    }

    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, req.max_redirects);

    apply_proxy(h, req, scheme);

    // libcurl doesn't copy lists, so this one and the header list below must live until the
    // transfer is over.
    std::unique_ptr<curl_slist, SlistDeleter> resolve_list;
    for (const auto& r : req.resolve)
        resolve_list.reset(curl_slist_append(resolve_list.release(), r.c_str()));
    if (resolve_list)
        curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_list.get());

    // A connection kept from an earlier request was checked (or pinned) for that request, not
    // this one: such requests always open and check their own.
    if (req.check_address || !req.resolve.empty()) {
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    // The progress callback is off by default; NOPROGRESS has to be 0 for it to be called.
    if (stop) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, stop);
    }

    std::string method = req.method;
    method = text::ascii_upper(method);
    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // POSTFIELDS below already makes the request a POST. Other methods put their name over it,
        // so a PUT sends its body like a POST, and a DELETE without a body skips the post options.
        if (method != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (method == "POST" || method == "PUT" || method == "PATCH" || !req.body.empty()) {
            // The explicit size lets a body contain NUL bytes and makes an empty POST send length
            // 0. POSTFIELDS isn't copied: libcurl reads req.body during the transfer.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
        }
    }

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    auto append
        = [&](const std::string& line) { header_list.reset(curl_slist_append(header_list.release(), line.c_str())); };
    // "Name;" is libcurl's way to send a header with an empty value; "Name:" would remove the
    // header instead, which is what the "Expect:" line below relies on.
    for (const auto& [name, value] : req.headers)
        append(value.empty() ? name + ";" : name + ": " + value);
    // No "Expect: 100-continue" round trip for larger bodies.
    append("Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

    CURLcode rc = curl_easy_perform(h);

    // A refused address only counts when nothing else got through: with several
    // addresses for a name another one may have connected and been checked as well.
    if (rc != CURLE_OK && t.refused)
        return std::unexpected(*t.refused);
    // From here the order matters: the causes we know are reported in their own words before the
    // general libcurl error.
    if (rc == CURLE_WRITE_ERROR && t.sink_refused)
        return fail("the body could not be stored", "io");
    if (rc == CURLE_ABORTED_BY_CALLBACK && stop && stop->stop_requested())
        return fail("HTTP request stopped: the program is ending", "io");
    // Reaching the body limit isn't a failure: the caller gets the response with `truncated` set.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.body_capped)) {
        // The error buffer has the details of this failure but can be empty, and then the general
        // text for the code serves.
        std::string text = errbuf[0] ? std::string(text::trim_ascii(errbuf, text::JSON_SPACE)) : std::string(curl_easy_strerror(rc));
        std::string code = error_code_for(rc);
        // A resolver that never answers (no network) is a name failure, not a slow server.
        if (rc == CURLE_OPERATION_TIMEDOUT && text.starts_with("Resolving timed out"))
            code = "dns";
        return fail(std::move(text), std::move(code));
    }

    // Replaces the status that on_header() gathered with libcurl's final one.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.resp.status);
    char* eff = nullptr;
    // The string belongs to the handle, so it is copied before the handle is reset or freed.
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff)
        t.resp.effective_url = eff;
    // Set when the response asks for a redirect that libcurl didn't follow, so a caller can follow
    // it by its own rules.
    char* redirect = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        t.resp.redirect_url = redirect;
    return std::move(t.resp);
}

} // namespace

struct Session::Impl {
    std::unique_ptr<CURL, CurlDeleter> handle;
};

Session::Session()
    : m_impl(std::make_unique<Impl>())
{
}

// These are defaulted here, where Impl is complete, as destroying it requires. A moved-from
// Session has no Impl and must not make requests until it is assigned again.
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

Result<Response> Session::request(const Request& req)
{
    global_init_once();
    // The handle is made at the first request and kept, so an unused Session costs no libcurl
    // handle.
    if (!m_impl->handle)
        m_impl->handle.reset(curl_easy_init());
    if (!m_impl->handle)
        return fail("could not create an HTTP handle", "io");
    auto result = perform(m_impl->handle.get(), req);
    // Drop pointers into this call's buffers and callbacks before they go out of scope.
    curl_easy_reset(m_impl->handle.get());
    return result;
}

Result<Response> request(const Request& req)
{
    // The connection closes with this Session, so repeated requests to one host are cheaper over a
    // Session that is kept.
    Session once;
    return once.request(req);
}

namespace {

// A transfer still running when its group stops ends at its next progress call.
Result<Response> request_until_stopped(const Request& req, const StopToken& stop)
{
    global_init_once();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        return fail("could not create an HTTP handle", "io");
    // An exception becomes an error result here, so that the caller's promise is still filled or
    // its callback still called.
    try {
        return perform(handle.get(), req, &stop);
    } catch (const std::exception& e) {
        return fail(fmt::format("HTTP request failed: {}", e.what()), "io");
    }
}

} // namespace

std::future<Result<Response>> request_async(TaskGroup& workers, Request req)
{
    // Shared between the worker and the failure path below. A promise can be filled once, so this
    // relies on a failed spawn never running the task.
    auto promise = std::make_shared<std::promise<Result<Response>>>();
    auto future = promise->get_future();
    auto started = workers.spawn(
        [promise, req = std::move(req)](const StopToken& stop) { promise->set_value(request_until_stopped(req, stop)); });
    if (!started)
        promise->set_value(fail(fmt::format("could not start the HTTP worker: {}", started.error().message), "io"));
    return future;
}

void request_detached(TaskGroup& workers, Request req, std::function<void(Result<Response>)> done)
{
    // `done` is copied, not moved, because the failure path below still needs it. It normally runs
    // in the worker's task; when the spawn fails it runs on the calling thread, before this
    // function returns, so a caller must not hold a lock that `done` takes.
    auto body = [req = std::move(req), done](const StopToken& stop) {
        auto r = request_until_stopped(req, stop);
        if (done)
            done(std::move(r));
    };
    if (auto started = workers.spawn(std::move(body)); !started && done)
        done(fail(fmt::format("could not start the HTTP worker: {}", started.error().message), "io"));
}

Request get(std::string url)
{
    Request r;
    r.method = "GET";
    r.url = std::move(url);
    return r;
}

Request post_json(std::string url, std::string json_body)
{
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = std::move(json_body);
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

void add_bearer(Request& req, const std::string& token)
{
    // Appends without replacing an earlier Authorization header. A token with a line break is
    // refused later by perform() with an "io" error.
    req.headers.emplace_back("Authorization", "Bearer " + token);
}

} // namespace qv::http
