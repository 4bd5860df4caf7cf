/*
 * Decides whether a URL may be fetched and which address the fetch is to use. validate_and_resolve
 * takes the URL apart, then reads the host as a literal address in one of several spellings or,
 * failing that, as a name. Literals go straight to classify_ip; names pass blocked_name first and
 * are then looked up on a separate thread with a bounded wait, after which the returned addresses
 * are classified. A class means private or special and leads to refusal unless the caller allows
 * private addresses. The result carries the chosen address along with the URL.
 */
#include "net_guard/net_guard.h"

#include <cstring>
#include <future>
#include <memory>


#include <fmt/format.h>

#include "core/background_task.h"
#include "core/text.h"
#include "core/url.h"
#include "net_guard/socket_api.h"

namespace tools::net_guard {
namespace {

std::unexpected<qv::Error> refuse(qv::Error error) { return std::unexpected(std::move(error)); }

// Digits of `radix` with an optional leading "+", at least one, value up to `max`.
std::optional<uint64_t> parse_unsigned(std::string_view s, int radix, uint64_t max, bool allow_plus = true)
{
    if (allow_plus && !s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        // Letters up to f are taken as digits above, so the radix test is what refuses 'a' in
        // decimal and '8' in octal.
        if (d >= radix)
            return std::nullopt;
        // Checking `max` after every digit also rules out overflow: with the limits used here `v`
        // is at most 2^32-1 before the step, and times 16 plus 15 still fits in 64 bits.
        v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
        if (v > max)
            return std::nullopt;
    }
    return v;
}

std::optional<uint16_t> parse_port(std::string_view s)
{
    auto v = parse_unsigned(s, 10, 65535);
    if (!v)
        return std::nullopt;
    return static_cast<uint16_t>(*v);
}

// Empty parts are kept, so "1..2" gives three parts and the number parser can refuse the empty
// one. Text without a dot gives one part.
std::vector<std::string_view> split_dots(std::string_view s)
{
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (true) {
        size_t j = s.find('.', i);
        if (j == std::string_view::npos) {
            parts.push_back(s.substr(i));
            break;
        }
        parts.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// Needs two to four values of at most 255. With fewer than four, the last one fills the low end
// and the bytes between are zero: {127, 1} gives 0x7F000001, that is 127.0.0.1.
uint32_t assemble(const std::vector<uint32_t>& v)
{
    if (v.size() == 2)
        return (v[0] << 24) | v[1];
    if (v.size() == 3)
        return (v[0] << 24) | (v[1] << 16) | v[2];
    return (v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3];
}

std::optional<IpAddress> strict_dotted(std::string_view s)
{
    auto parts = split_dots(s);
    if (parts.size() != 4)
        return std::nullopt;
    std::vector<uint32_t> v;
    for (auto p : parts) {
        if (p.empty() || p.size() > 3 || (p.size() > 1 && p.front() == '0'))
            return std::nullopt;
        auto n = parse_unsigned(p, 10, 255, false);
        if (!n)
            return std::nullopt;
        v.push_back(static_cast<uint32_t>(*n));
    }
    return IpAddress::v4(assemble(v));
}

std::optional<IpAddress> ipv6_text(std::string_view s)
{
    std::string text(s);
    in6_addr a {};
    if (::inet_pton(AF_INET6, text.c_str(), &a) != 1)
        return std::nullopt;
    IpAddress ip;
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &a, 16);
    return ip;
}

std::optional<IpAddress> octal_hex_parts(std::string_view s)
{
    auto parts = split_dots(s);
    if (parts.size() < 2 || parts.size() > 4)
        return std::nullopt;
    // At least one part must start with 0 and have more characters after it; otherwise the text is
    // left to the other readers.
    bool leading_zero = false;
    for (auto p : parts)
        if (p.size() >= 2 && p.front() == '0')
            leading_zero = true;
    if (!leading_zero)
        return std::nullopt;
    std::vector<uint32_t> v;
    for (auto p : parts) {
        std::optional<uint64_t> n;
        // The prefix is tested per part, so bases may mix: "0x7f.0.0.01" gives 127.0.0.1. Hex
        // comes first because "0x" also begins with the 0 that marks octal.
        if (p.size() >= 2 && (p.starts_with("0x") || p.starts_with("0X")))
            n = parse_unsigned(p.substr(2), 16, 255, false);
        else if (p.size() >= 2 && p.front() == '0')
            n = parse_unsigned(p.substr(1), 8, 255, false);
        else
            n = parse_unsigned(p, 10, 255, false);
        if (!n)
            return std::nullopt;
        v.push_back(static_cast<uint32_t>(*n));
    }
    return IpAddress::v4(assemble(v));
}

std::optional<IpAddress> short_form(std::string_view s)
{
    auto parts = split_dots(s);
    if (parts.size() != 2 && parts.size() != 3)
        return std::nullopt;
    auto a = parse_unsigned(parts[0], 10, 255);
    auto b = parse_unsigned(parts[1], 10, 255);
    if (!a || !b)
        return std::nullopt;
    std::vector<uint32_t> v { static_cast<uint32_t>(*a), static_cast<uint32_t>(*b) };
    if (parts.size() == 3)
        v.push_back(static_cast<uint32_t>(parse_unsigned(parts[2], 10, 255).value_or(0)));
    return IpAddress::v4(assemble(v));
}

// Expects a lowercase name without a final dot. The suffixes begin with a dot, so "printer.local"
// is blocked but "mylocal" is not, and the bare "localhost" needs its own exact entry.
bool blocked_name(const std::string& name)
{
    static constexpr std::string_view exact[] = { "localhost", "localhost.localdomain", "ip6-localhost", "ip6-loopback" };
    static constexpr std::string_view suffixes[] = { ".localhost", ".local", ".internal", ".home.arpa" };
    for (auto e : exact)
        if (name == e)
            return true;
    for (auto s : suffixes)
        if (name.ends_with(s))
            return true;
    return false;
}

std::string choose_label(const IpAddress& ip)
{
    auto cls = classify_ip(ip);
    return cls ? std::string(*cls) : std::string("public address");
}

} // namespace

// Stores the most significant byte first, so bytes[0] is the first number of the dotted form:
// 0x0A000001 becomes 10, 0, 0, 1.
IpAddress IpAddress::v4(uint32_t host_order)
{
    IpAddress ip;
    ip.bytes[0] = static_cast<uint8_t>(host_order >> 24);
    ip.bytes[1] = static_cast<uint8_t>(host_order >> 16);
    ip.bytes[2] = static_cast<uint8_t>(host_order >> 8);
    ip.bytes[3] = static_cast<uint8_t>(host_order);
    return ip;
}

// The inverse of v4(); meaningful only when `v6` is false, as it reads just the first four bytes.
uint32_t IpAddress::v4_value() const
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

std::string IpAddress::to_string() const
{
    if (!v6)
        return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
    uint16_t g[8];
    for (int i = 0; i < 8; ++i)
        g[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff)
        return fmt::format("::ffff:{}.{}.{}.{}", bytes[12], bytes[13], bytes[14], bytes[15]);
    // The longest run of two or more zero groups becomes "::" (the first such run on a tie).
    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0)
            ++j;
        if (j - i > best_len && j - i >= 2)
            best = i, best_len = j - i;
        i = j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += "::";
            // The loop's own increment passes the last group of the run. For fe80:0:0:0:0:0:0:1
            // the run starts at 1 with length 6, so `i` goes to 6, then 7, and the result is
            // "fe80::1".
            i += best_len - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':')
            out += ':';
        out += fmt::format("{:x}", g[i]);
    }
    return out;
}

std::string SocketAddress::host_for_resolve() const
{
    if (!ip.v6)
        return ip.to_string();
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, ip.bytes.data(), buf, sizeof buf);
    return fmt::format("[{}]", buf);
}

std::optional<SocketAddress> from_sockaddr(const sockaddr* addr, socklen_t len)
{
    if (!addr)
        return std::nullopt;
    // The length is tested before the cast, so a short structure is never read past its end.
    if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        return SocketAddress { IpAddress::v4(ntohl(in->sin_addr.s_addr)), ntohs(in->sin_port) };
    }
    if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        SocketAddress out;
        out.ip.v6 = true;
        // The address bytes already lie in network order, which is the order `bytes` uses, so
        // unlike the port they need no conversion.
        std::memcpy(out.ip.bytes.data(), &in6->sin6_addr, 16);
        out.port = ntohs(in6->sin6_port);
        return out;
    }
    return std::nullopt;
}

qv::Error blocked_hostname(std::string_view host)
{
    return qv::Error(fmt::format("qv_web_fetch: blocked hostname '{}'. Internal hostnames (localhost, *.local, *.internal) "
                                 "are never fetched.",
                                 host),
                     std::string(kind::BLOCKED_HOSTNAME));
}

qv::Error blocked_address(const IpAddress& address, std::string_view class_text)
{
    return qv::Error(fmt::format("qv_web_fetch: blocked destination {} ({}). This is a private/internal address on the "
                                 "customer's network, not a public website. If the user has approved access to this "
                                 "address, retry (the approval is passed through the QV_WEB_FETCH_ALLOW_PRIVATE environment "
                                 "variable).",
                                 address.to_string(), class_text),
                     std::string(kind::BLOCKED_ADDRESS));
}

qv::Error bad_url(std::string_view detail)
{
    return qv::Error(fmt::format("qv_web_fetch: refusing url with non-http(s) scheme: {}", qv::text::cut_utf8(detail, 40)),
                     std::string(kind::BAD_URL));
}

qv::Error resolve_failed(std::string_view detail)
{
    return qv::Error(fmt::format("qv_web_fetch: could not resolve destination: {}", detail), std::string(kind::RESOLVE_FAILED));
}

// Takes the address in host order and returns the first class that fits, or nothing for an address
// in none of these ranges. Order matters where ranges overlap.
std::optional<std::string_view> classify_ipv4(uint32_t a)
{
    uint8_t b0 = static_cast<uint8_t>(a >> 24), b1 = static_cast<uint8_t>(a >> 16), b2 = static_cast<uint8_t>(a >> 8);
    // The two exact addresses come first because each also lies in a wider range below, 100.64 to
    // 100.127 and 169.254, whose label would hide the specific one.
    if (a == 0x646464C8u)
        return "cloud metadata (Alibaba)";
    if (a == 0xA9FEA9FEu)
        return "cloud metadata (instance credentials)";
    if (b0 == 127)
        return "loopback";
    if (b0 == 169 && b1 == 254)
        return "link-local";
    if (b0 == 0)
        return "reserved (this network)";
    if (b0 == 10)
        return "private (RFC1918)";
    if (b0 == 100 && b1 >= 64 && b1 <= 127)
        return "shared address space (CGNAT)";
    if (b0 == 172 && b1 >= 16 && b1 <= 31)
        return "private (RFC1918)";
    if (b0 == 192 && b1 == 168)
        return "private (RFC1918)";
    if (b0 == 192 && b1 == 0 && b2 == 0)
        return "IETF protocol assignment";
    if (b0 == 192 && b1 == 0 && b2 == 2)
        return "documentation range";
    if (b0 == 198 && (b1 == 18 || b1 == 19))
        return "benchmarking (RFC2544)";
    if (b0 == 198 && b1 == 51 && b2 == 100)
        return "documentation range";
    if (b0 == 203 && b1 == 0 && b2 == 113)
        return "documentation range";
    // Before the test for 240 and above, which would also match and call it reserved.
    if (a == 0xFFFFFFFFu)
        return "broadcast";
    if (b0 >= 224 && b0 <= 239)
        return "multicast";
    if (b0 >= 240)
        return "reserved";
    return std::nullopt;
}

std::optional<std::string_view> classify_ip(const IpAddress& ip)
{
    if (!ip.v6)
        return classify_ipv4(ip.v4_value());
    const auto& b = ip.bytes;
    auto zero = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            if (b[i] != 0)
                return false;
        return true;
    };
    uint32_t tail = (uint32_t(b[12]) << 24) | (uint32_t(b[13]) << 16) | (uint32_t(b[14]) << 8) | uint32_t(b[15]);
    // ::1 and :: also have twelve leading zero bytes, so they must be settled before the
    // IPv4-compatible test, which would give them its own label.
    if (zero(0, 15) && b[15] == 1)
        return "loopback";
    if (zero(0, 16))
        return "unspecified";
    if ((b[0] & 0xFE) == 0xFC)
        return "unique local (fc00::/7)";
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)
        return "link-local";
    if (b[0] == 0xFF)
        return "multicast";
    if (zero(0, 10) && b[10] == 0xFF && b[11] == 0xFF) {
        if (classify_ipv4(tail))
            return "IPv4-mapped private address";
        return std::nullopt;
    }
    if (zero(0, 12)) {
        if (classify_ipv4(tail))
            return "IPv4-compatible private address";
        return std::nullopt;
    }
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) {
        if (classify_ipv4(tail))
            return "NAT64-mapped private address";
        return std::nullopt;
    }
    return std::nullopt;
}

// Tries one spelling after another; the first that fits wins, and an empty result means the host
// is to be treated as a name.
std::optional<IpAddress> parse_host_address(std::string_view host)
{
    if (auto ip = strict_dotted(host))
        return ip;
    if (auto ip = ipv6_text(host))
        return ip;
    // A bare decimal number is the whole 32-bit address: "2130706433" is 0x7F000001, so 127.0.0.1.
    if (auto n = parse_unsigned(host, 10, 0xFFFFFFFFu))
        return IpAddress::v4(static_cast<uint32_t>(*n));
    if ((host.find("0x") != std::string_view::npos || host.find("0X") != std::string_view::npos)
        && host.find('.') == std::string_view::npos) {
        std::string_view rest = host;
        while (rest.starts_with("0x"))
            rest.remove_prefix(2);
        while (rest.starts_with("0X"))
            rest.remove_prefix(2);
        if (auto n = parse_unsigned(rest, 16, 0xFFFFFFFFu))
            return IpAddress::v4(static_cast<uint32_t>(*n));
    }
    if (auto ip = octal_hex_parts(host))
        return ip;
    if (auto ip = short_form(host))
        return ip;
    return std::nullopt;
}

qv::Result<std::vector<SocketAddress>> system_resolve(const std::string& lookup)
{
    auto colon = lookup.rfind(':');
    if (colon == std::string::npos)
        return qv::fail("invalid socket address");
    std::string host = lookup.substr(0, colon);
    std::string port = lookup.substr(colon + 1);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0)
        return qv::failf("failed to lookup address information: {}", ::gai_strerror(rc));
    std::vector<SocketAddress> out;
    // Entries of other families are dropped, so the list may be empty even after a successful
    // lookup; resolve_with_timeout turns that into an error.
    for (addrinfo* p = res; p; p = p->ai_next)
        if (auto a = from_sockaddr(p->ai_addr, p->ai_addrlen))
            out.push_back(*a);
    ::freeaddrinfo(res);
    return out;
}

namespace {

// The lookups' threads, for the life of the process: one that outlives its wait (stuck in the
// system resolver) stays owned here, and the process's end waits for it (bounded) or names it.
qv::TaskGroup& lookups()
{
    static qv::TaskGroup group("qv-dns-lookup");
    return group;
}

} // namespace

qv::Result<std::vector<SocketAddress>> resolve_with_timeout(const std::string& lookup, const Resolver& resolver,
                                                            std::chrono::milliseconds wait)
{
    using Answer = qv::Result<std::vector<SocketAddress>>;
    // Shared and captured by value, as are the lookup text and the resolver: the task may still be
    // running after a timeout has ended this call, and must not refer to its locals.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto started = lookups().spawn([promise, lookup, resolver](const qv::StopToken&) {
        try {
            promise->set_value(resolver(lookup));
        } catch (const std::exception& e) {
            promise->set_value(qv::fail(e.what()));
        }
    });
    if (!started)
        return qv::failf("failed to spawn thread: {}", started.error().message);
    std::string host = lookup.substr(0, lookup.rfind(':'));
    // Leaving on a timeout does not wait for the task, because a future obtained from a promise
    // does not block when destroyed.
    if (future.wait_for(wait) != std::future_status::ready)
        return qv::failf("{}: DNS resolution timed out after 5s", host);
    Answer answer = future.get();
    if (!answer)
        return qv::failf("{}: {}", host, answer.error().message);
    if (answer->empty())
        return qv::failf("{} resolved to no addresses", host);
    return answer;
}

// Refuses with the error of the first check that fails: the URL's form, then a literal address or
// a blocked name, then the lookup and its results. With `allow_private` the name and class checks
// do not refuse, but the form must still be right and a name must still resolve.
qv::Result<ValidatedTarget> validate_and_resolve(std::string_view url, bool allow_private,
                                                                   const GuardOptions& options)
{
    std::string_view trimmed = qv::text::trim_white_space_strict(url);
    auto parts = qv::url::split(trimmed);
    if (!parts)
        return refuse(bad_url(std::string(trimmed)));
    std::string scheme = parts->lower_scheme();
    if (scheme != "http" && scheme != "https")
        return refuse(bad_url(scheme));
    std::string_view authority = parts->authority;
    std::string_view path_part = parts->rest;
    if (parts->unclosed_bracket)
        return refuse(bad_url("malformed IPv6 authority"));

    // A port that does not read as one is ignored for a bracketed host and stays part of any
    // other host.
    uint16_t port = scheme == "https" ? 443 : 80;
    std::optional<uint16_t> written = parts->port ? parse_port(*parts->port) : std::nullopt;
    if (written)
        port = *written;
    std::string_view host = parts->host_literal();
    if (parts->port && !written && !authority.starts_with('['))
        host = authority;
    if (host.empty())
        return refuse(bad_url("empty host"));

    ValidatedTarget target;
    target.url = scheme + "://" + std::string(authority) + std::string(path_part);
    target.host = std::string(host);
    target.port = port;

    std::string_view host_text = qv::text::trim_white_space_strict(host);
    // Brackets are taken off because the address readers and the name rules work on bare text:
    // "[::1]" becomes "::1".
    while (!host_text.empty() && (host_text.front() == '[' || host_text.front() == ']'))
        host_text.remove_prefix(1);
    while (!host_text.empty() && (host_text.back() == '[' || host_text.back() == ']'))
        host_text.remove_suffix(1);

    // A literal needs no lookup. Its label still names the class when a private address was
    // allowed.
    if (auto ip = parse_host_address(host_text)) {
        auto cls = classify_ip(*ip);
        if (cls && !allow_private)
            return refuse(blocked_address(*ip, *cls));
        target.addr = SocketAddress { *ip, port };
        target.label = choose_label(*ip);
        return target;
    }

    if (!allow_private) {
        std::string_view name = qv::text::trim_white_space_strict(host_text);
        // A final dot names the same host, so "localhost." must meet the same rules as
        // "localhost". A name made of dots alone ends up empty and is refused.
        while (!name.empty() && name.back() == '.')
            name.remove_suffix(1);
        std::string lowered = qv::text::ascii_lower(name);
        if (lowered.empty())
            return refuse(blocked_hostname("empty hostname"));
        if (blocked_name(lowered))
            return refuse(blocked_hostname(lowered));
    }

    std::string lookup = fmt::format("{}:{}", host_text, port);
    auto addrs = resolve_with_timeout(lookup, options.resolver, options.lookup_wait);
    if (!addrs)
        return refuse(resolve_failed(addrs.error().message));
    // One classed address refuses the whole answer, even beside public ones, rather than being
    // left out of the choice.
    if (!allow_private)
        for (const auto& a : *addrs)
            if (auto cls = classify_ip(a.ip))
                return refuse(blocked_address(a.ip, *cls));
    // front() is valid because resolve_with_timeout returns no empty list. The first IPv4 address
    // is preferred; without one, the first address stays.
    const SocketAddress* chosen = &addrs->front();
    for (const auto& a : *addrs)
        if (!a.ip.v6) {
            chosen = &a;
            break;
        }
    target.addr = SocketAddress { chosen->ip, port };
    target.label = choose_label(chosen->ip);
    return target;
}

} // namespace tools::net_guard
