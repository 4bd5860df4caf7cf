/*
 * Splits addresses into views and answers questions about the pieces. parse() adds its checks to
 * split(), which cuts off the scheme and leaves the remainder to split_authority(). No text is
 * copied while splitting, so the caller's text must outlive the Url; the lower-cased forms,
 * origin() and percent_encode() return strings of their own.
 */
#include "core/url.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"

namespace qv::url {

bool Url::valid_scheme() const
{
    return !scheme.empty() && std::ranges::all_of(scheme, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

std::string_view Url::host_literal() const
{
    if (!host.starts_with('[') || unclosed_bracket)
        return host;
    // The bracket is known to be closed here, so find gives a real position. Text after it is
    // dropped: "[::1]x" gives "::1".
    return host.substr(1, host.find(']') - 1);
}

std::string Url::lower_scheme() const { return text::ascii_lower(scheme); }

std::string Url::lower_host() const { return text::ascii_lower(host); }

std::optional<uint16_t> Url::port_number() const
{
    // At most five digits keep the value at or below 99999, so the sum cannot overflow before the
    // range check.
    if (!port || port->empty() || port->size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : *port) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::string Url::origin() const
{
    if (host.empty())
        return {};
    std::string out = lower_scheme() + "://" + lower_host();
    if (port && !port->empty())
        out += ":" + std::string(*port);
    return out;
}

Url split_authority(std::string_view text)
{
    Url u;
    auto end = text.find_first_of("/?#");
    u.authority = text.substr(0, end);
    u.rest = end == std::string_view::npos ? std::string_view() : text.substr(end);
    // The last '@' divides, so "a@b@host" has the userinfo "a@b" and the host "host".
    if (auto at = u.authority.rfind('@'); at != std::string_view::npos) {
        u.userinfo = u.authority.substr(0, at);
        u.authority.remove_prefix(at + 1);
    }
    u.host = u.authority;
    std::size_t port_colon = std::string_view::npos;
    // Colons inside brackets belong to the IPv6 literal, so only one right after the ']' starts a
    // port. In "[::1]:80" the bracket closes at 4 and the port's colon is at 5.
    if (u.authority.starts_with('[')) {
        auto close = u.authority.find(']');
        if (close == std::string_view::npos)
            u.unclosed_bracket = true;
        else if (close + 1 < u.authority.size() && u.authority[close + 1] == ':')
            port_colon = close + 1;
    } else {
        port_colon = u.authority.rfind(':');
    }
    if (port_colon != std::string_view::npos) {
        u.port = u.authority.substr(port_colon + 1);
        u.host = u.authority.substr(0, port_colon);
    }
    std::string_view rest = u.rest;
    // The fragment goes first, because a '?' after the '#' is part of it: "/p#a?b" has the
    // fragment "a?b" and no query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        u.fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        u.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    u.path = rest;
    return u;
}

std::optional<Url> split(std::string_view text)
{
    auto sep = text.find("://");
    if (sep == std::string_view::npos)
        return std::nullopt;
    Url u = split_authority(text.substr(sep + 3));
    u.scheme = text.substr(0, sep);
    return u;
}

std::optional<Url> parse(std::string_view text)
{
    auto u = split(text);
    if (!u || !u->valid_scheme() || u->unclosed_bracket)
        return std::nullopt;
    return u;
}

std::string percent_encode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Bytes are read as unsigned, since a negative char would be formatted with a minus sign. "é"
    // becomes "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~')
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

bool is_loopback_host(std::string_view host)
{
    if (host == "localhost" || host == "[::1]")
        return true;
    if (!host.starts_with("127."))
        return false;
    // Four decimal parts of one to three digits, each at most 255.
    int parts = 0;
    size_t i = 0;
    // The bound includes host.size() so that a trailing dot is seen as an empty part: "127.0.0.1."
    // has size 10, i reaches 10 after the fourth part, and the empty fifth part is refused.
    while (i <= host.size()) {
        size_t j = host.find('.', i);
        if (j == std::string_view::npos)
            j = host.size();
        auto part = host.substr(i, j - i);
        if (part.empty() || part.size() > 3)
            return false;
        int v = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        if (v > 255)
            return false;
        ++parts;
        i = j + 1;
    }
    return parts == 4;
}

} // namespace qv::url
