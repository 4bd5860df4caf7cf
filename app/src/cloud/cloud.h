#pragma once
// The cloud API as the programs see it: the connection (base URL, token, request URL) and
// the one client over it.

#include "cloud/client.h"
#include "cloud/connection.h"
