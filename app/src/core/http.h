#pragma once
// HTTP client over libcurl (OpenSSL). TLS verification is always on; test builds
// (QV_TEST_OVERRIDES) may add a CA with QV_TEST_CA_FILE or set_test_ca_file, never turn
// verification off. Release builds trust the system's authorities only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/socket_address.h"

#include "core/background_task.h"
#include "core/error.h"

namespace qv::http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Overall limit for the whole exchange (connect + transfer); zero means no limit.
    std::chrono::milliseconds timeout { 30000 };
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Fails the exchange when no byte arrives for this long (whole seconds, at least 1).
    std::optional<std::chrono::seconds> read_timeout;
    bool follow_redirects = false;
    long max_redirects = 10;
    // Stop reading after this many body bytes (the response is then marked truncated).
    std::optional<size_t> max_body_bytes;
    // Ignore proxy environment variables (read through qv::env otherwise).
    bool no_proxy = false;
    // Pinned name resolution: "host:port:address" entries, as for CURLOPT_RESOLVE.
    std::vector<std::string> resolve;
    // Called with the address of every socket before it connects (every redirect hop
    // included). Returning an error refuses the connection and no socket is opened; the
    // error becomes the result (its code set to "refused_address" when it has none).
    // A request with a checker never goes through a proxy: the checked address must be
    // the one actually reached.
    std::function<Result<void>(const sockaddr* addr, socklen_t len)> check_address;
    // Only these URL schemes are allowed (empty: http and https).
    std::vector<std::string> allowed_schemes;
    // When set, body bytes go here as they arrive instead of into Response::body (max_body_bytes
    // still counts them); the response passed in has the status and headers so far. Returning
    // false ends the exchange with an "io" error.
    std::function<bool(const struct Response& so_far, std::string_view chunk)> on_body_chunk;
};

struct Response {
    long status = 0;
    std::string reason; // reason phrase of the final status line ("Not Found")
    std::multimap<std::string, std::string> headers; // names lower-cased
    std::string body;
    std::string effective_url;
    // Where a redirect answer points, resolved against the request URL (redirects not followed).
    std::string redirect_url;
    bool truncated = false;
    std::optional<std::string> header(const std::string& lower_name) const;
};

// Error codes set on Error::code: "timeout", "connect", "dns", "tls", "refused_address",
// "scheme", "io". Error::message is libcurl's description (or the check_address text).
Result<Response> request(const Request& req);

// One curl handle kept across requests, so requests to the same host reuse a live connection.
// Every check of request() applies to each call. Not for use from two threads at once.
class Session {
public:
    Session();
    ~Session();
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Result<Response> request(const Request& req);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Runs the request on a worker thread of `workers`, the caller's; the future never throws.
// When the group stops, a transfer still running is stopped and its thread joined.
std::future<Result<Response>> request_async(TaskGroup& workers, Request req);

// Fire-and-forget: callback (optional) runs on the worker thread (a worker as above).
void request_detached(TaskGroup& workers, Request req, std::function<void(Result<Response>)> done = {});

#ifdef QV_HTTP_TEST_CA
void set_test_ca_file(std::optional<std::string> pem_path);
#endif

// Convenience builders.
Request get(std::string url);
Request post_json(std::string url, std::string json_body);
void add_bearer(Request& req, const std::string& token);

} // namespace qv::http
