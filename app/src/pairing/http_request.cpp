/*
 * Reads the head of an HTTP/1.x request strictly and writes the matching kind of response.
 * find_head_end tells a reader when its buffer holds a whole head, parse_head turns that text into
 * a RequestHead or a "bad_request" error, and serialize builds the answer as one string. Nothing
 * here does I/O or keeps state. The body is not read either: parse_head only records how it is
 * framed, in content_length, chunked and expect_continue.
 */
#include "pairing/http_request.h"

#include <charconv>

#include <fmt/format.h>

#include "core/text.h"

namespace qv::pairing::http1 {
namespace {

bool is_tchar(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return true;
    // Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61). The
    // neighbours stay outside the range, as '@' becomes 0x60 and '[' becomes 0x7b.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s)
{
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (!is_tchar(c))
            return false;
    return true;
}

// Strips only spaces and tabs, so other control characters stay in the value and parse_head can
// reject them.
std::string_view trim_ows(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::unexpected<Error> bad(std::string reason) { return fail(std::move(reason), "bad_request"); }

} // namespace

// Names are stored in lower case, so lower_name must be lower case to match. The first of several
// equal names wins, and a header with an empty value gives an empty string, not nullopt.
std::optional<std::string> RequestHead::header(std::string_view lower_name) const
{
    for (const auto& [k, v] : headers)
        if (k == lower_name)
            return v;
    return std::nullopt;
}

std::optional<size_t> find_head_end(std::string_view buffer)
{
    auto crlf = buffer.find("\r\n\r\n");
    auto lf = buffer.find("\n\n");
    size_t best = std::string_view::npos;
    if (crlf != std::string_view::npos)
        best = crlf + 4;
    // Bare LF line ends are accepted too, and the earlier terminator wins: in "A\n\nB\r\n\r\n" the
    // offsets are 3 and 8, so the head ends at 3. Taking the later one would swallow body bytes
    // into the head.
    if (lf != std::string_view::npos && (best == std::string_view::npos || lf + 2 < best))
        best = lf + 2;
    if (best == std::string_view::npos)
        return std::nullopt;
    return best;
}

Result<RequestHead> parse_head(std::string_view head)
{
    if (head.size() > MAX_HEAD)
        return bad("request head too large");
    std::vector<std::string_view> lines;
    size_t pos = 0;
    // The <= lets text ending in a newline yield one last empty line, which is popped below with
    // the rest of the terminator.
    while (pos <= head.size()) {
        size_t nl = head.find('\n', pos);
        std::string_view line = head.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        pos = nl + 1;
    }
    // Drop the terminator's empty lines if the caller left them in.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.empty())
        return bad("empty request");

    RequestHead h;
    std::string_view request_line = lines[0];
    auto sp1 = request_line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed, so "GET /a b HTTP/1.1" fails here instead of being split at
    // a guess.
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || request_line.find(' ', sp2 + 1) != std::string_view::npos)
        return bad("malformed request line");
    std::string_view method = request_line.substr(0, sp1);
    std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = request_line.substr(sp2 + 1);
    if (!is_token(method))
        return bad("malformed method");
    if (target.empty())
        return bad("empty request target");
    for (unsigned char c : target)
        if (c <= 0x20 || c == 0x7f)
            return bad("malformed request target");
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return bad("unsupported HTTP version");
    // These assignments copy out of the views, so the RequestHead does not depend on the caller's
    // buffer.
    h.method = method;
    h.target = target;
    h.version = version;

    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // Trailing empty lines are already gone, so one found here lies between headers.
        if (line.empty())
            return bad("empty header line");
        if (line.front() == ' ' || line.front() == '\t')
            return bad("folded header lines are not accepted");
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return bad("header line without a colon");
        std::string_view name = line.substr(0, colon);
        // A space is not a token character, so "Host : x" is refused, as is a line that starts
        // with its colon.
        if (!is_token(name))
            return bad("malformed header name");
        std::string_view value = trim_ows(line.substr(colon + 1));
        for (unsigned char c : value)
            if ((c < 0x20 && c != '\t') || c == 0x7f)
                return bad("control character in a header value");
        // Checked before the insert: the 100th header is kept and the 101st fails.
        if (h.headers.size() >= 100)
            return bad("too many header lines");
        h.headers.emplace_back(text::ascii_lower(std::string(name)), std::string(value));
    }

    for (const auto& [k, v] : h.headers) {
        if (k == "content-length") {
            size_t n = 0;
            // 18 digits always fit in a 64-bit size_t, so longer values are refused before the
            // conversion. from_chars takes no sign for an unsigned type, and the end check refuses
            // trailing text such as "5, 5".
            if (v.empty() || v.size() > 18)
                return bad("malformed Content-Length");
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec != std::errc() || end != v.data() + v.size())
                return bad("malformed Content-Length");
            // Repeated headers pass if their numbers agree. Differing ones would leave the end of
            // the body ambiguous.
            if (h.content_length && *h.content_length != n)
                return bad("conflicting Content-Length headers");
            h.content_length = n;
        } else if (k == "transfer-encoding") {
            // The value is not examined; any Transfer-Encoding header sets the flag.
            h.chunked = true;
        } else if (k == "expect") {
            if (text::ascii_lower(v) == "100-continue")
                h.expect_continue = true;
        }
    }
    // Tested after the loop so that the order of the two headers does not matter. Each would give
    // the body a different end.
    if (h.chunked && h.content_length)
        return bad("both Content-Length and Transfer-Encoding");
    return h;
}

std::string_view reason_phrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

// Content-Length is the body's size in bytes, not characters. content_type goes into the head
// unescaped, so it must not contain line breaks.
std::string serialize(const Response& r)
{
    return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", r.status,
                       reason_phrase(r.status), r.content_type, r.body.size(), r.body);
}

} // namespace qv::pairing::http1
