#pragma once
// One reading of "scheme://[userinfo@]host[:port][/path][?query][#fragment]" for every part of
// the program that looks inside an address. The pieces are views into the text as written;
// the helpers give the lower-cased forms and the port as a number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::url {

struct Url {
    // Text before the first "://", as written: check valid_scheme() before trusting it.
    std::string_view scheme;
    // Before the last '@' of the authority, when there is one.
    std::optional<std::string_view> userinfo;
    // Host and port: after the userinfo, up to the first '/', '?' or '#'.
    std::string_view authority;
    // The authority without its port. A bracketed IPv6 literal keeps its brackets; text after
    // the closing bracket that is not a port stays part of the host.
    std::string_view host;
    // Text after the port's colon, as written: it may be empty or not a number.
    std::optional<std::string_view> port;
    // A '[' without its ']': the whole authority is the host.
    bool unclosed_bracket = false;
    // Everything after the authority: path, query and fragment as written.
    std::string_view rest;
    std::string_view path;
    // Without their '?' and '#'.
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;

    // Letters, digits, '+', '-' and '.', at least one.
    bool valid_scheme() const;
    // For "[...]" the text between the brackets, else the host.
    std::string_view host_literal() const;
    std::string lower_scheme() const;
    std::string lower_host() const;
    // The port when it is 1 to 5 decimal digits up to 65535 (no sign).
    std::optional<uint16_t> port_number() const;
    // "scheme://host[:port]" lower-cased, the port only when written and not empty; empty when
    // there is no host.
    std::string origin() const;
};

// Splits an address with an authority; fails only when there is no "://". Nothing is
// validated: a caller that needs a well-formed scheme and host uses parse().
std::optional<Url> split(std::string_view text);
// split() of "host[:port][/path...]": the part after "://" (scheme stays empty).
Url split_authority(std::string_view text);
// split() that also requires a valid scheme and a closed IPv6 bracket.
std::optional<Url> parse(std::string_view text);

// An absolute URL as the HTTP library reads it (any scheme), or its complaint.
Result<void> check_absolute(const std::string& text);

// Every byte but A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex): one path segment or query value.
std::string percent_encode(std::string_view text);
// "localhost", "[::1]" or a dotted-quad address in 127.0.0.0/8; `host` as lower_host() gives it.
bool is_loopback_host(std::string_view host);

} // namespace qv::url
