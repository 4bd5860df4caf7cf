#pragma once
// A cloud client with one base URL and one token, both given by the test, and the test's clock
// if it has one (else the system clock). The programs build theirs from where the cloud is and
// which token to send (cloud/connection.h).

#include <string>

#include "cloud/client.h"

namespace qv::testing {

inline cloud::Client fixed_client(std::string base_url, std::string token, Clock* clock = nullptr)
{
    return cloud::Client(cloud::Context { .base_url = [base = std::move(base_url)] { return base; },
                                          .token = cloud::fixed_token(std::move(token)),
                                          .clock = clock });
}

} // namespace qv::testing
