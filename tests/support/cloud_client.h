#pragma once
// Cloud clients for tests. The programs build theirs from where the cloud is, which token to
// send (cloud/connection.h) and the program's clock.

#include <string>

#include "cloud/client.h"

namespace qv::testing {

// The account's cloud as the program resolves it (its base URL and token), on `clock`.
inline cloud::Client account_client(Clock& clock = system_clock()) { return cloud::Client(cloud::Context { .clock = clock }); }

// One base URL and one token, both given by the test, and the test's clock if it has one
// (else the system clock).
inline cloud::Client fixed_client(std::string base_url, std::string token, Clock* clock = nullptr)
{
    return cloud::Client(cloud::Context { .base_url = [base = std::move(base_url)] { return base; },
                                          .token = cloud::fixed_token(std::move(token)),
                                          .clock = clock ? *clock : system_clock() });
}

} // namespace qv::testing
