#include "core/url.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace qv::url;

namespace {

// One line per address: what parse() sees, "-" when it refuses.
std::string shown(std::string_view text)
{
    auto u = parse(text);
    if (!u)
        return "-";
    auto opt = [](const std::optional<std::string_view>& v) { return v ? "<" + std::string(*v) + ">" : std::string("none"); };
    return "scheme=" + std::string(u->scheme) + " user=" + opt(u->userinfo) + " host=" + std::string(u->host)
        + " port=" + opt(u->port) + " path=" + std::string(u->path) + " query=" + opt(u->query)
        + " fragment=" + opt(u->fragment);
}

} // namespace

TEST(Url, ParseTable)
{
    const std::pair<std::string, std::string> cases[] = {
        { "https://example.com", "scheme=https user=none host=example.com port=none path= query=none fragment=none" },
        { "http://h:8080/a/b?x=1&y#top", "scheme=http user=none host=h port=<8080> path=/a/b query=<x=1&y> fragment=<top>" },
        { "HTTP://Example.COM/", "scheme=HTTP user=none host=Example.COM port=none path=/ query=none fragment=none" },
        // Userinfo ends at the last '@'; a '@' in the path is not userinfo.
        { "http://u:p@h/", "scheme=http user=<u:p> host=h port=none path=/ query=none fragment=none" },
        { "http://a@b@h:1", "scheme=http user=<a@b> host=h port=<1> path= query=none fragment=none" },
        { "http://h/x@y", "scheme=http user=none host=h port=none path=/x@y query=none fragment=none" },
        { "http://h?q@x", "scheme=http user=none host=h port=none path= query=<q@x> fragment=none" },
        // IPv6 literals keep their brackets; only a colon right after ']' starts a port.
        { "http://[::1]:28789/chat", "scheme=http user=none host=[::1] port=<28789> path=/chat query=none fragment=none" },
        { "http://[fe80::1%25eth0]/", "scheme=http user=none host=[fe80::1%25eth0] port=none path=/ query=none fragment=none" },
        { "http://[::1]x:80/", "scheme=http user=none host=[::1]x:80 port=none path=/ query=none fragment=none" },
        { "http://[::1/", "-" },
        { "http://::1/", "scheme=http user=none host=: port=<1> path=/ query=none fragment=none" },
        // Empty host and odd ports are reported as written.
        { "http:///path", "scheme=http user=none host= port=none path=/path query=none fragment=none" },
        { "http://@:/", "scheme=http user=<> host= port=<> path=/ query=none fragment=none" },
        { "http://h:/", "scheme=http user=none host=h port=<> path=/ query=none fragment=none" },
        { "http://h:99999", "scheme=http user=none host=h port=<99999> path= query=none fragment=none" },
        { "http://h:-1", "scheme=http user=none host=h port=<-1> path= query=none fragment=none" },
        { "qv://localhost/index.html", "scheme=qv user=none host=localhost port=none path=/index.html query=none fragment=none" },
        { "a+b.c-d://h", "scheme=a+b.c-d user=none host=h port=none path= query=none fragment=none" },
        // No authority, no scheme, or a scheme with characters a scheme cannot hold.
        { "about:blank", "-" },
        { "mailto:a@b", "-" },
        { "http:/h/x", "-" },
        { "http:h", "-" },
        { "//h/x", "-" },
        { "://h", "-" },
        { "h.example", "-" },
        { "", "-" },
        { "ht tp://h", "-" },
        { "a:b://h", "-" },
        { "x/y://h", "-" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(shown(in), out) << in;
}

TEST(Url, SplitKeepsWhatParseRefuses)
{
    // split() only needs "://"; the callers that check schemes themselves see the raw text.
    auto odd = split(" Ht Tp://h");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->scheme, " Ht Tp");
    EXPECT_FALSE(odd->valid_scheme());
    auto open = split("http://[::1:80/x");
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->unclosed_bracket);
    EXPECT_EQ(open->host, "[::1:80");
    EXPECT_FALSE(open->port);
    EXPECT_EQ(open->rest, "/x");
    EXPECT_FALSE(split("no-separator"));

    auto bare = split_authority("localhost:1/x?y=1");
    EXPECT_EQ(bare.scheme, "");
    EXPECT_EQ(bare.host, "localhost");
    EXPECT_EQ(bare.port, "1");
    EXPECT_EQ(bare.rest, "/x?y=1");
}

TEST(Url, Helpers)
{
    struct Case {
        std::string in;
        std::optional<uint16_t> port;
        std::string origin, literal;
    } cases[] = {
        { "HTTP://Example.COM:8080/x", 8080, "http://example.com:8080", "Example.COM" },
        { "http://h:0", 0, "http://h:0", "h" },
        { "http://h:65535", 65535, "http://h:65535", "h" },
        { "http://h:65536", std::nullopt, "http://h:65536", "h" },
        { "http://h:000080", std::nullopt, "http://h:000080", "h" },
        { "http://h:+80", std::nullopt, "http://h:+80", "h" },
        { "http://h:8a", std::nullopt, "http://h:8a", "h" },
        { "http://h:", std::nullopt, "http://h", "h" },
        { "http://u@[::1]:9/", 9, "http://[::1]:9", "::1" },
        { "http://[::1]x", std::nullopt, "http://[::1]x", "::1" },
        { "http:///x", std::nullopt, "", "" },
    };
    for (const auto& c : cases) {
        auto u = parse(c.in);
        ASSERT_TRUE(u) << c.in;
        EXPECT_EQ(u->port_number(), c.port) << c.in;
        EXPECT_EQ(u->origin(), c.origin) << c.in;
        EXPECT_EQ(u->host_literal(), c.literal) << c.in;
    }
    EXPECT_EQ(parse("HTTPS://X")->lower_scheme(), "https");
}

TEST(Url, PercentEncodingOfOneSegment)
{
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>> {
             { "cr\r\nlf", "cr%0D%0Alf" }, { "a/b?c#d e", "a%2Fb%3Fc%23d%20e" }, { "A-z.0_9~", "A-z.0_9~" },
             { "2026-12-24T03:05:00+00:00", "2026-12-24T03%3A05%3A00%2B00%3A00" }, { "\xc3\xa9", "%C3%A9" }, { "", "" },
             { "weather tools/2", "weather%20tools%2F2" }, { "\xc3\xa9-._~A9", "%C3%A9-._~A9" } })
        EXPECT_EQ(percent_encode(in), out) << in;
}

TEST(Url, LoopbackHosts)
{
    for (const char* ok : { "localhost", "[::1]", "127.0.0.1", "127.255.0.9" })
        EXPECT_TRUE(is_loopback_host(ok)) << ok;
    for (const char* bad : { "127.0.0.1.evil.example", "127.0.0", "127.0.0.256", "127.0.0.0001", "127..0.1", "127.0.0.1.",
                             "localhost.example", "::1", "10.0.0.1", "", "0.0.0.0" })
        EXPECT_FALSE(is_loopback_host(bad)) << bad;
}

TEST(Url, CheckAbsoluteUsesTheHttpLibrarysReading)
{
    EXPECT_TRUE(check_absolute("http://127.0.0.1:28789/chat"));
    EXPECT_TRUE(check_absolute("qv://localhost/"));
    EXPECT_FALSE(check_absolute("not a url"));
    EXPECT_FALSE(check_absolute(""));
}
