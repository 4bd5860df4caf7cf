// The readiness probe and wait, over plain sockets: the gateway counts as serving only when
// it answers HTTP with a 2xx status.

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/log.h"
#include "core/url.h"
#include "core/utf8.h"
#include "gateway_lifecycle/probe.h"
#include "gateway_lifecycle/settings.h"
#include "gateway_lifecycle/socket_posix.h"

namespace qv::gateway_lifecycle {
namespace {

std::string trim_fraction(uint64_t whole, uint64_t frac, int digits, std::string_view unit)
{
    if (frac == 0)
        return fmt::format("{}{}", whole, unit);
    auto text = fmt::format("{:0{}}", frac, digits);
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    return fmt::format("{}.{}{}", whole, text, unit);
}

} // namespace

std::string format_duration(std::chrono::nanoseconds d)
{
    uint64_t ns = d.count() < 0 ? 0 : static_cast<uint64_t>(d.count());
    if (ns >= 1'000'000'000)
        return trim_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
    if (ns >= 1'000'000)
        return trim_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
    if (ns >= 1'000)
        return trim_fraction(ns / 1'000, ns % 1'000, 3, "µs");
    return fmt::format("{}ns", ns);
}

Result<void> tcp_port_open(uint16_t port, std::chrono::milliseconds limit)
{
    auto fd = TRY(net::connect_tcp(net::loopback(port), limit));
    ::close(fd);
    return {};
}

bool tcp_port_open_now(uint16_t port)
{
    auto fd = net::connect_tcp(net::loopback(port), std::nullopt);
    if (!fd)
        return false;
    ::close(*fd);
    return true;
}

Result<uint16_t> check_http_ready(std::string_view url, std::chrono::milliseconds timeout)
{
    std::string_view rest = url;
    while (rest.starts_with("http://"))
        rest.remove_prefix(7);
    auto parts = url::split_authority(rest);
    std::string path = parts.rest.empty() ? std::string("/") : std::string(parts.rest);
    std::string_view host = parts.host;
    std::string_view port_text = parts.port.value_or("80");
    std::string host_text = host == "localhost" ? std::string("127.0.0.1") : std::string(host);

    uint16_t port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty())
        return fail("invalid port: cannot parse integer from empty string");
    if (ec == std::errc::result_out_of_range)
        return fail("invalid port: number too large to fit in target type");
    if (ec != std::errc() || end != port_text.data() + port_text.size())
        return fail("invalid port: invalid digit found in string");

    auto addr_text = fmt::format("{}:{}", host_text, port);
    auto addr = net::parse_socket_address(addr_text);
    if (!addr)
        return fail("invalid addr: invalid socket address syntax");

    auto fd = net::connect_tcp(*addr, timeout);
    if (!fd)
        return failf("TCP connect failed: {}", fd.error().message);
    net::FdCloser closer { *fd };
    if (auto r = net::set_timeout(*fd, SO_RCVTIMEO, timeout); !r)
        return failf("set_read_timeout: {}", r.error().message);
    if (auto r = net::set_timeout(*fd, SO_SNDTIMEO, timeout); !r)
        return failf("set_write_timeout: {}", r.error().message);

    auto request = fmt::format("GET {} HTTP/1.1\r\nHost: {}:{}\r\nConnection: close\r\n\r\n", path, host_text, port);
    if (auto r = net::write_all(*fd, request); !r)
        return failf("write failed: {}", r.error().message);

    std::string answer;
    answer.reserve(512);
    char chunk[256];
    while (true) {
        ssize_t n = ::recv(*fd, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failf("read failed: {}", net::errno_text(errno));
        }
        if (n == 0)
            break;
        answer.append(chunk, static_cast<size_t>(n));
        if (answer.find("\r\n\r\n") != std::string::npos || answer.size() > 4096)
            break;
    }

    auto text = utf8::lossy(answer);
    std::string_view first = text;
    if (auto nl = first.find('\n'); nl != std::string_view::npos)
        first = first.substr(0, nl);
    if (first.ends_with('\r'))
        first.remove_suffix(1);
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < first.size()) {
        while (i < first.size() && std::isspace(static_cast<unsigned char>(first[i])))
            ++i;
        size_t start = i;
        while (i < first.size() && !std::isspace(static_cast<unsigned char>(first[i])))
            ++i;
        if (i > start)
            words.push_back(first.substr(start, i - start));
    }
    if (words.size() < 2)
        return failf("malformed status line: {}", debug_quoted(first));
    uint16_t status = 0;
    auto code = words[1];
    auto [cend, cec] = std::from_chars(code.data(), code.data() + code.size(), status);
    if (cec == std::errc::result_out_of_range)
        return fail("status code parse: number too large to fit in target type");
    if (cec != std::errc() || cend != code.data() + code.size())
        return fail("status code parse: invalid digit found in string");
    if (status >= 200 && status <= 299)
        return status;
    return failf("HTTP {} from gateway", status);
}

Result<void> wait_for_gateway_ready(Clock& clock, std::chrono::milliseconds budget, const LauncherEnded& launcher_ended)
{
    using namespace std::chrono_literals;
    auto s = settings();
    auto budget_text = format_duration(budget);
    auto deadline = clock.now() + budget;
    log_to_file(fmt::format("wait_for_gateway_ready: start port={} timeout={} (rc5: HTTP-level final probe, 30s budget)",
                            s.port, budget_text));
    auto root = fmt::format("http://{}:{}/", GATEWAY_HOST, s.port);
    uint64_t i = 0;
    std::chrono::milliseconds pause = 100ms;
    auto ended = [&]() -> std::optional<std::string> {
        auto text = launcher_ended ? launcher_ended() : std::nullopt;
        if (text)
            log_to_file(fmt::format("wait_for_gateway_ready: launcher ended after {} iters; {}", i, *text));
        return text;
    };
    while (clock.now() < deadline) {
        if (auto text = ended())
            return fail(*text);
        ++i;
        auto tcp_start = clock.now();
        auto fd = net::connect_tcp(net::loopback(s.port), 500ms);
        auto tcp_elapsed = format_duration(clock.now() - tcp_start);
        bool log_this = i == 1 || i % 10 == 0 || clock.now() + pause >= deadline;
        if (!fd) {
            if (log_this)
                log_to_file(fmt::format("wait_for_gateway_ready: TCP connect failed iter={} elapsed={} err={}", i, tcp_elapsed,
                                        fd.error().message));
        } else {
            net::FdCloser first { *fd };
            auto http_start = clock.now();
            auto probe = check_http_ready(root, 500ms);
            auto http_elapsed = format_duration(clock.now() - http_start);
            if (probe) {
                log_to_file(fmt::format("wait_for_gateway_ready: HTTP ready iter={} tcp_elapsed={} http_status={} http_elapsed={}", i,
                                        tcp_elapsed, *probe, http_elapsed));
                return {};
            }
            if (log_this)
                log_to_file(fmt::format(
                    "wait_for_gateway_ready: TCP bound but HTTP not ready iter={} tcp_elapsed={} http_err={} http_elapsed={}", i,
                    tcp_elapsed, probe.error().message, http_elapsed));
        }
        if (!launcher_ended) {
            clock.sleep_for(pause);
        } else {
            // In short steps, so that a launcher that ended is noticed at once.
            for (auto left = pause; left > 0ms; left -= std::min<std::chrono::milliseconds>(left, 100ms)) {
                if (auto text = ended())
                    return fail(*text);
                clock.sleep_for(std::min<std::chrono::milliseconds>(left, 100ms));
            }
        }
        pause = std::min<std::chrono::milliseconds>(pause * 2, 1s);
    }
    auto text = fmt::format("gateway did not become ready on port {} within {}", s.port, budget_text);
    log_to_file(fmt::format("wait_for_gateway_ready: TIMEOUT after {} iters; {}", i, text));
    return fail(text);
}

} // namespace qv::gateway_lifecycle
