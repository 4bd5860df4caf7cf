#pragma once
// Where the runner finds its cloud token: QV_AGENT_RUNNER_JWT, then VORA_JWT, then the
// credential stores in order (service CREDENTIAL_SERVICE, user "jwt"): the kernel keyring,
// where the companion client's sign-in leaves it, then the Secret Service. Looked up afresh
// before every request.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::credential_store {
class CredentialStore;
}

namespace qv::agent::runner {

// The token in a stored password: a JSON object's non-blank string member "jwt" (trimmed), or
// bare text that starts with "ey" (trimmed). Any other JSON value or text gives none.
std::optional<std::string> jwt_from_stored(std::string_view stored);

// The stored entry read; a store that cannot be opened or read gives none.
std::optional<std::string> keychain_jwt(credential_store::CredentialStore& store);

using StoreFactory = std::function<std::shared_ptr<credential_store::CredentialStore>()>;

// The environment first, then each store in turn on a lookup thread of its own; the first
// credential found wins. A thread that cannot be started is an error ("failed to spawn
// thread: ..."): the program stops on it.
Result<std::optional<std::string>> resolve_jwt(const std::vector<StoreFactory>& stores);

} // namespace qv::agent::runner
