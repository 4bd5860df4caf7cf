/*
 * Turns a tool call's parameters into one GET and its answer into a text result. The url is first
 * validated and resolved to a single address; the request is then pinned to that address, and a
 * callback judges the socket address before a connection is made. Failures come back as messages
 * with the tool's prefix or the guard's own text. Validation has to come first, because the
 * request takes its url, host, port and address from the validated target.
 */
#include "net_guard/web_fetch.h"

#include <fmt/format.h>

#include "core/env.h"
#include "core/http.h"
#include "core/text.h"
#include "core/utf8.h"
#include "local/params.h"

namespace tools::net_guard {

local::ToolResult fetch_validated(const ValidatedTarget& target, const std::string& url_param, bool allow_private,
                                  const FetchLimits& limits)
{
    qv::http::Request req;
    req.method = "GET";
    req.url = target.url;
    req.timeout = std::chrono::milliseconds(limits.timeout_ms);
    req.follow_redirects = false;
    req.max_redirects = 0;
    // Through a proxy the socket would lead to the proxy, so the address check would not see the
    // target's own address.
    req.no_proxy = true;
    req.max_body_bytes = FETCH_BODY_LIMIT;
    req.allowed_schemes = { "http", "https" };
    // Every lookup the client makes gets the validated address.
    std::string host_key = target.host;
    // A host with colons is an IPv6 literal and needs brackets, or its colons would run into the
    // separators: host ::1 with port 8080 gives "[::1]:8080:[::1]".
    if (host_key.find(':') != std::string::npos)
        host_key = "[" + host_key + "]";
    req.resolve = { fmt::format("{}:{}:{}", host_key, target.port, target.addr.host_for_resolve()) };
    SocketAddress pinned = target.addr;
    // The address is captured by value, so the callback does not depend on the lifetime of
    // `target`.
    req.check_address = [pinned, allow_private](const sockaddr* addr, socklen_t len) -> qv::Result<void> {
        auto got = from_sockaddr(addr, len);
        if (!got)
            return qv::fail("qv_web_fetch: refusing a connection to an address that is not IP", "refused_address");
        if (!allow_private)
            if (auto cls = classify_ip(got->ip)) {
                return qv::fail(blocked_address(got->ip, *cls).message, "refused_address");
            }
        if (!(*got == pinned))
            return qv::failf("qv_web_fetch: refusing a connection to {} port {}: not the validated address {}",
                             got->ip.to_string(), got->port, pinned.ip.to_string());
        return {};
    };

    auto resp = qv::http::request(req);
    // A refusal with this code already holds the full message; other failures get the transport
    // prefix and the url as the caller typed it.
    if (!resp) {
        if (resp.error().code == "refused_address")
            return qv::fail(resp.error().message);
        return qv::failf("qv_web_fetch: transport error for {}: {}", url_param, resp.error().message);
    }
    if (resp->status >= 400)
        return qv::failf("qv_web_fetch: HTTP {} for {} ({})", resp->status, url_param, resp->reason);
    // Passing the hard body cap is an error, unlike passing `max_bytes` below, which returns the
    // first part with a note.
    if (resp->truncated)
        return qv::failf("qv_web_fetch: body read error for {}: response body is larger than {} bytes", url_param,
                         FETCH_BODY_LIMIT);

    auto content_type = resp->header("content-type");
    auto location = resp->header("location");
    if (content_type && content_type->empty())
        content_type.reset();
    if (location && location->empty())
        location.reset();

    std::string body = qv::utf8::lossy(resp->body);
    // The size is taken after the lossy conversion, so `max_bytes` limits the converted text, not
    // the bytes received.
    bool cut = body.size() > limits.max_bytes;
    std::string_view kept = cut ? qv::text::cut_utf8(body, limits.max_bytes) : std::string_view(body);

    std::string out;
    out.reserve(kept.size() + 256);
    out += fmt::format("HTTP {}\n", resp->status);
    if (content_type)
        out += fmt::format("Content-Type: {}\n", *content_type);
    // With 400 and up already returned, this mostly serves redirects; a 201 with a Location does
    // not show it.
    if (location && (resp->status < 200 || resp->status > 299))
        out += fmt::format("Location: {}\n", *location);
    out += '\n';
    out.append(kept);
    if (cut)
        out += fmt::format("\n\n[truncated at {} bytes; full response was larger. Re-call with max_bytes if you need "
                           "more.]",
                           limits.max_bytes);
    return out;
}

local::ToolResult qv_web_fetch(const qv::Json& params, const GuardOptions& options)
{
    auto url = local::text_param(params, "url");
    if (!url)
        return qv::fail("qv_web_fetch: missing required 'url' (string)");
    bool allow_private = allow_private_switch(qv::env::get("QV_WEB_FETCH_ALLOW_PRIVATE"));
    auto target = validate_and_resolve(*url, allow_private, options);
    if (!target)
        return qv::fail(target.error().message);
    return fetch_validated(*target, *url, allow_private, fetch_limits(params));
}

} // namespace tools::net_guard
