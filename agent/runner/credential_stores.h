#pragma once
// The operating system's credential stores the runner reads its token from, in order.

#include <vector>

#include "runner/runner_credential.h"

namespace qv::agent::runner {

// Linux: the kernel's key retention service (the companion client's sign-in), then the
// desktop's Secret Service entry. Windows: the Credential Manager's generic credential.
std::vector<StoreFactory> system_credential_stores();

} // namespace qv::agent::runner
