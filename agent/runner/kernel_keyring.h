#pragma once
// The kernel's key-retention service as a credential store: one key of type "user" per entry,
// described "<service>:<account>", found in the session keyring (and the keyrings linked
// into it) or else the user keyring. This is where a sign-in of the companion command-line
// client leaves the runner's token.

#include <memory>

#include "credential_store/credential_store.h"

namespace qv::agent::runner {

// `set` adds the key to the session keyring; `remove` unlinks it from there.
std::shared_ptr<credential_store::CredentialStore> make_kernel_keyring_store();

} // namespace qv::agent::runner
