// The URL splitter: every piece is a view into the input, the pieces put together again give
// the input, and the derived forms (port number, origin) keep their promises.
#include <string>

#include "core/text.h"
#include "core/url.h"
#include "fuzz_check.h"

using qv::fuzz::check;
using qv::fuzz::inside;

namespace {

// The entry point splits the text at its scheme separator and passes the remainder to
// check_authority_part; it then does the same with the whole text treated as having no scheme. The
// helper first confirms that the main pieces lie inside the input, then joins them again, checks
// where each one may end, and finally tests the port number and origin derived from them.
void check_authority_part(const qv::url::Url& u, std::string_view after_scheme)
{
    check(inside(u.authority, after_scheme) && inside(u.host, after_scheme) && inside(u.rest, after_scheme)
            && inside(u.path, after_scheme),
        "piece outside the input");
    // The authority leaves out the user part: "u@h:80/p?q#f" gives "u", "h:80" and "/p?q#f". An
    // empty but present user part still puts its "@" back.
    std::string whole = u.userinfo ? std::string(*u.userinfo) + "@" : std::string();
    whole += std::string(u.authority) + std::string(u.rest);
    check(whole == after_scheme, "pieces do not make up the input");
    std::string authority = std::string(u.host) + (u.port ? ":" + std::string(*u.port) : "");
    check(authority == u.authority, "host and port do not make up the authority");
    std::string rest = std::string(u.path) + (u.query ? "?" + std::string(*u.query) : "")
        + (u.fragment ? "#" + std::string(*u.fragment) : "");
    check(rest == u.rest, "path, query and fragment do not make up the rest");
    check(u.authority.find_first_of("/?#") == std::string_view::npos, "authority runs past its end");
    check(u.path.find_first_of("?#") == std::string_view::npos, "path holds a query or fragment");
    if (u.query)
        check(u.query->find('#') == std::string_view::npos, "query holds the fragment");
    check(!u.rest.empty() || u.path.empty(), "path without a rest");
    check(u.rest.empty() || u.rest.front() == '/' || u.rest.front() == '?' || u.rest.front() == '#',
        "rest starts elsewhere");
    if (u.port) {
        // Five digits at most keep the sum below far inside the range of unsigned. "65536" passes
        // this test but must be refused for its value, and "000080" is refused for its length.
        bool digits = !u.port->empty() && u.port->size() <= 5
            && u.port->find_first_not_of("0123456789") == std::string_view::npos;
        unsigned value = 0;
        // A port that is not all digits is replaced by an empty view, so no other character enters
        // the arithmetic.
        for (char c : digits ? *u.port : std::string_view())
            value = value * 10 + static_cast<unsigned>(c - '0');
        auto n = u.port_number();
        check(n.has_value() == (digits && value <= 65535), "port number refused or invented");
        check(!n || *n == value, "port number misread");
    } else {
        check(!u.port_number(), "port number without a port");
    }
    auto literal = u.host_literal();
    check(inside(literal, u.host), "host literal outside the host");
    // Since the host is then the whole authority, the earlier joining check also means that no
    // port was split off.
    if (u.unclosed_bracket)
        check(u.host == u.authority, "unclosed bracket but the authority was split");
    auto origin = u.origin();
    if (!u.host.empty())
        check(origin.find(qv::text::ascii_lower(u.host)) != std::string::npos, "origin without its host");
    else
        check(origin.empty(), "origin without a host");
    (void)qv::url::is_loopback_host(u.lower_host());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = qv::fuzz::text_of(data, size);
    auto u = qv::url::split(text);
    auto sep = text.find("://");
    check(u.has_value() == (sep != std::string_view::npos), "split refused an address with a separator");
    if (u) {
        check(u->scheme == text.substr(0, sep), "scheme is not the text before the separator");
        check_authority_part(*u, text.substr(sep + 3));
        auto parsed = qv::url::parse(text);
        // parse is stricter than split, which needs only the separator; parse also wants a valid
        // scheme and a closed bracket.
        check(parsed.has_value() == (u->valid_scheme() && !u->unclosed_bracket), "parse disagrees with split");
    }
    check_authority_part(qv::url::split_authority(text), text);
    return 0;
}
