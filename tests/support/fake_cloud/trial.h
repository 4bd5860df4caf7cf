#pragma once
// The local trial's account data: a small marketplace whose first module can also be
// downloaded as a package from `packages`, a calendar with a few events and two tasks. Only
// `qv-fake-cloud --trial` installs it, over the defaults (and the demo account).

#include <filesystem>

#include "support/fake_cloud.h"

namespace qv::testing::fake_cloud {

void trial_routes(FakeCloud& cloud, const std::filesystem::path& packages);

} // namespace qv::testing::fake_cloud
