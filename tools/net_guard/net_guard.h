#pragma once
// The web fetch's network guard: only http and https; internal host names and every
// address in a blocked class (loopback, private, shared, link-local, cloud metadata,
// multicast, reserved, documentation, and IPv6 forms that embed such an IPv4 address)
// refuse the call. The fetch then connects only to the one address validated here, and the
// same check runs again on the socket's address before it connects.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/socket_address.h"

#include "core/error.h"

namespace tools::net_guard {

struct IpAddress {
    bool v6 = false;
    std::array<uint8_t, 16> bytes {}; // IPv4 in the first four

    static IpAddress v4(uint32_t host_order);
    uint32_t v4_value() const;
    // Dotted IPv4; compressed IPv6 with IPv4-mapped as ::ffff:a.b.c.d.
    std::string to_string() const;
    bool operator==(const IpAddress&) const = default;
};

struct SocketAddress {
    IpAddress ip;
    uint16_t port = 0;
    bool operator==(const SocketAddress&) const = default;
    // For libcurl's pinned resolution ("[::1]" for IPv6).
    std::string host_for_resolve() const;
};

std::optional<SocketAddress> from_sockaddr(const sockaddr* addr, socklen_t len);

struct ValidatedTarget {
    std::string url;
    std::string host;
    SocketAddress addr;
    std::string label;
    uint16_t port = 0;
};

// The refusals, as Errors whose code names the kind and whose message is the tool's text.
namespace kind {
inline constexpr std::string_view BLOCKED_HOSTNAME = "blocked_hostname";
inline constexpr std::string_view BLOCKED_ADDRESS = "blocked_address";
inline constexpr std::string_view BAD_URL = "bad_url";
inline constexpr std::string_view RESOLVE_FAILED = "resolve_failed";
}
qv::Error blocked_hostname(std::string_view host);
qv::Error blocked_address(const IpAddress& address, std::string_view class_text);
qv::Error bad_url(std::string_view detail);
qv::Error resolve_failed(std::string_view detail);

// Looks up "host:port" text: the socket addresses in the resolver's order, or a message.
using Resolver = std::function<qv::Result<std::vector<SocketAddress>>(const std::string& lookup)>;
qv::Result<std::vector<SocketAddress>> system_resolve(const std::string& lookup);

// Runs the lookup on a thread of its own and waits at most `wait` for it. Errors carry the
// texts of the refusal: "host: resolver text", "host: DNS resolution timed out after 5s",
// "host resolved to no addresses".
qv::Result<std::vector<SocketAddress>> resolve_with_timeout(const std::string& lookup, const Resolver& resolver,
                                                            std::chrono::milliseconds wait = std::chrono::seconds(5));

std::optional<std::string_view> classify_ipv4(uint32_t addr);
std::optional<std::string_view> classify_ip(const IpAddress& addr);

// The forms a host text can take as an address (dotted, IPv6, one number, hex, octal, short).
std::optional<IpAddress> parse_host_address(std::string_view host);

struct GuardOptions {
    Resolver resolver = system_resolve;
    std::chrono::milliseconds lookup_wait = std::chrono::seconds(5);
};

qv::Result<ValidatedTarget> validate_and_resolve(std::string_view url, bool allow_private,
                                                                   const GuardOptions& options = {});

} // namespace tools::net_guard
