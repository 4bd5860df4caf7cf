/*
 * Opens sockets close-on-exec from creation, leaving no gap for a concurrent fork.
 */
#include "core/http_socket.h"

#include <sys/socket.h>

namespace qv::http {

curl_socket_t open_private_socket(int family, int type, int protocol)
{
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

} // namespace qv::http
