#pragma once
// The socket address types (sockaddr, socklen_t) of the platform's socket interface.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif
