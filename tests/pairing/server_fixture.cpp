#include "server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace qv::pairing::testing {

int connect_loopback(int port, uint32_t source)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 here, so the kernel picks a free one and only the address is fixed:
    // 0x7F000002 connects from 127.0.0.2.
    if (source != 0) {
        sockaddr_in from {};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

RawAnswer exchange(int port, const std::string& request, std::chrono::milliseconds limit, uint32_t source)
{
    RawAnswer out;
    int fd = connect_loopback(port, source);
    if (fd < 0)
        return out;
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a peer that closed early into an error return instead of a SIGPIPE
        // that would end the test program; an answer already sent is still read below.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[8192];
    for (;;) {
        // Recomputed on each round, so the limit covers the whole answer and a slow trickle of
        // bytes cannot extend it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.raw.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // The prefix is nine characters long, so the code sits at offsets 9 to 11: "HTTP/1.1 404 Not
    // Found" gives 404.
    if (out.raw.size() > 12 && out.raw.starts_with("HTTP/1.1 "))
        out.status = std::stoi(out.raw.substr(9, 3));
    if (auto end = out.raw.find("\r\n\r\n"); end != std::string::npos)
        out.body = out.raw.substr(end + 4);
    return out;
}

std::string post(const std::string& target, const std::string& body)
{
    return fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", target,
                       body.size(), body);
}

} // namespace qv::pairing::testing
