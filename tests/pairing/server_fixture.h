#pragma once
// Raw HTTP exchanges with the pairing server (methods and bodies no client library sends).

#include <chrono>
#include <cstdint>
#include <string>

namespace qv::pairing::testing {

struct RawAnswer {
    int status = 0;
    std::string body;
    std::string raw;
};

// `source`: the loopback address to connect from (host order), 0 for the system's choice.
int connect_loopback(int port, uint32_t source = 0);
// Sends `request` and reads until the server closes (or the time limit passes).
RawAnswer exchange(int port, const std::string& request, std::chrono::milliseconds limit = std::chrono::seconds(10),
                   uint32_t source = 0);
std::string post(const std::string& target, const std::string& body);

} // namespace qv::pairing::testing
