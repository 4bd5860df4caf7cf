#pragma once
// The HTTP client's sockets: never handed down to a child the program starts.

#include <curl/curl.h>

namespace qv::http {

curl_socket_t open_private_socket(int family, int type, int protocol);

} // namespace qv::http
