#pragma once
// The operating system's credential store: text secrets addressed by service and account.
// On Linux this is the Secret Service over the D-Bus session bus. A missing entry is its own
// outcome (an empty optional, or `false` from remove) and never an error, so that callers
// can tell "nothing stored" from "the store did not answer" and never replace a key that
// merely could not be read.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::credential_store {

// Held through a shared pointer: an entry keeps its store alive.
class CredentialStore : public std::enable_shared_from_this<CredentialStore> {
public:
    virtual ~CredentialStore() = default;
    // The stored text, nothing when there is no such entry, or the store's error text.
    virtual Result<std::optional<std::string>> get(std::string_view service, std::string_view account) = 0;
    // Creates or replaces the entry.
    virtual Result<void> set(std::string_view service, std::string_view account, std::string_view secret) = 0;
    // True when an entry was removed, false when there was none.
    virtual Result<bool> remove(std::string_view service, std::string_view account) = 0;
};

// A client of the Secret Service (libsecret). Never falls back to a file.
std::shared_ptr<CredentialStore> make_secret_service_store();

} // namespace qv::credential_store
