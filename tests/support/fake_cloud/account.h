#pragma once
// The fake cloud's account routes beyond the defaults.

#include <string>

#include "support/fake_cloud.h"

namespace qv::testing::fake_cloud {

// Only `email` with `password` signs in, and the account is that e-mail (a local run's demo
// account).
void demo_account_routes(FakeCloud& cloud, std::string email, std::string password);

} // namespace qv::testing::fake_cloud
