#include "gateway_lifecycle/socket_posix.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>

#include <fmt/format.h>

namespace qv::gateway_lifecycle::net {

SocketAddress loopback(uint16_t port)
{
    SocketAddress a;
    auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.length = sizeof(sockaddr_in);
    return a;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text)
{
    std::string host;
    std::string_view port_text;
    bool v6 = false;
    if (text.starts_with('[')) {
        auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
        v6 = true;
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
    }
    uint16_t port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size())
        return std::nullopt;
    SocketAddress a;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
        if (::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1)
            return std::nullopt;
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        a.length = sizeof(sockaddr_in6);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
        if (::inet_pton(AF_INET, host.c_str(), &in->sin_addr) != 1)
            return std::nullopt;
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        a.length = sizeof(sockaddr_in);
    }
    return a;
}

std::string errno_text(int err)
{
    char buffer[256];
    return std::string(::strerror_r(err, buffer, sizeof buffer));
}

Result<int> connect_tcp(const SocketAddress& addr, std::optional<std::chrono::milliseconds> limit)
{
    int fd = ::socket(addr.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(errno_text(errno), "io");
    FdCloser guard { fd };
    if (!limit) {
        int rc;
        do {
            rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr.storage), addr.length);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0)
            return fail(errno_text(errno), "io");
        guard.fd = -1;
        return fd;
    }
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr.storage), addr.length) != 0) {
        if (errno != EINPROGRESS)
            return fail(errno_text(errno), "io");
        pollfd p { fd, POLLOUT, 0 };
        int rc;
        do {
            rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(limit->count(), 0)));
        } while (rc < 0 && errno == EINTR);
        if (rc == 0)
            return fail("connection timed out", "timeout");
        if (rc < 0)
            return fail(errno_text(errno), "io");
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0)
            return fail(errno_text(err), "io");
    }
    ::fcntl(fd, F_SETFL, flags);
    guard.fd = -1;
    return fd;
}

Result<void> set_timeout(int fd, int option, std::chrono::milliseconds limit)
{
    auto ms = std::max<int64_t>(limit.count(), 1);
    timeval tv { static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000) };
    if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0)
        return fail(errno_text(errno), "io");
    return {};
}

Result<void> write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno_text(errno), "io");
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

} // namespace qv::gateway_lifecycle::net

namespace qv::gateway_lifecycle {

std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out.push_back(static_cast<char>(c));
        }
    }
    out += "\"";
    return out;
}

} // namespace qv::gateway_lifecycle
