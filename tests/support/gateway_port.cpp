#include "support/gateway_port.h"

#include <cerrno>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shell_config/shell_config.h"

namespace qv::testing {

bool loopback_port_open(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A closed loopback port refuses at once; a listener whose queue is full leaves the
    // connection pending, which counts as open.
    bool open = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (!open && errno == EINPROGRESS) {
        pollfd p { fd, POLLOUT, 0 };
        int error = 0;
        socklen_t len = sizeof error;
        open = ::poll(&p, 1, 500) == 0
            || (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0);
    }
    ::close(fd);
    return open;
}

bool loopback_port_bindable(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // As a server binds it: a connection of an earlier listener waiting out its close does not count.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound;
}

bool wait_gateway_port_closed(std::chrono::milliseconds limit)
{
    const auto port = static_cast<uint16_t>(shell_config::GATEWAY_PORT);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A socket that holds the port without answering fails the next gateway's bind all the same.
    while (loopback_port_open(port) || !loopback_port_bindable(port)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace qv::testing
