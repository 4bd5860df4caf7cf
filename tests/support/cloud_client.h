#pragma once
// A cloud client with one base URL and one token, both given by the test. The programs build
// theirs from where the cloud is and which token to send (cloud/connection.h).

#include <string>

#include "cloud/client.h"

namespace qv::testing {

inline cloud::Client fixed_client(std::string base_url, std::string token)
{
    return cloud::Client(cloud::Context { .base_url = [base = std::move(base_url)] { return base; },
                                          .token = cloud::fixed_token(std::move(token)) });
}

} // namespace qv::testing
