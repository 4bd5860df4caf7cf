#pragma once
// The socket calls the guard makes (getaddrinfo, inet_pton, inet_ntop) from the platform's
// socket interface.

#include "core/socket_address.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif
