#pragma once
// The local trial's account data: a small marketplace whose first module can also be
// downloaded as a package from `packages`, a calendar with a few events and two tasks. Only
// `qv-fake-cloud --trial` installs it, over the defaults (and the demo account), and keeps what
// the cloud holds in the trial home (`keep_state`).

#include <filesystem>
#include <iosfwd>
#include <string>

#include "support/fake_cloud.h"

namespace qv::testing::fake_cloud {

// The agent service also stamps the time of each request (a run started now has run for
// seconds).
void trial_routes(FakeCloud& cloud, const std::filesystem::path& packages);

// Keeps what the cloud's stores hold in `file` from one run to the next: what the file holds
// replaces it now, and after every change the whole of it is written back through a temporary
// file. A file that cannot be read is moved aside (to <file>.broken-<seconds>) and the cloud
// starts with what it holds now; the answer is then the line that says so, else empty. Failed
// saves are told to `log`, which must outlive the cloud's requests.
Result<std::string> keep_state(FakeCloud& cloud, const std::filesystem::path& file, std::ostream& log);

} // namespace qv::testing::fake_cloud
