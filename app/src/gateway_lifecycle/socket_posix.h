#pragma once
// The few socket calls the probes need: numeric addresses only, connects with a time limit.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <unistd.h>

#include "core/error.h"

namespace qv::gateway_lifecycle::net {

struct SocketAddress {
    sockaddr_storage storage {};
    socklen_t length = 0;
};

SocketAddress loopback(uint16_t port);
// "a.b.c.d:port" or "[v6]:port"; names are not looked up.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// A connected blocking socket; without a limit the system's own connect is used.
Result<int> connect_tcp(const SocketAddress& addr, std::optional<std::chrono::milliseconds> limit);
Result<void> set_timeout(int fd, int option, std::chrono::milliseconds limit);
Result<void> write_all(int fd, std::string_view data);
std::string errno_text(int err);

struct FdCloser {
    int fd = -1;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace qv::gateway_lifecycle::net

namespace qv::gateway_lifecycle {
// A text in double quotes with \" \\ \n \r \t and control characters escaped.
std::string debug_quoted(std::string_view text);
}
