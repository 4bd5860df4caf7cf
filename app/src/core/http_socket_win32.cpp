#include "core/http_socket.h"

#include <winsock2.h>

namespace qv::http {

// Windows hands a socket to every child started with inherited handles unless told not to.
curl_socket_t open_private_socket(int family, int type, int protocol)
{
    return ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

} // namespace qv::http
