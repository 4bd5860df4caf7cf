#pragma once
// Credentials kept for silent relogin: enciphered under a fresh key per stash, bound to the
// login endpoint (it is the AES-GCM associated data), both in the credential store.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/crypto.h"

namespace qv::credential_store {
class CredentialStore;
}

namespace qv::auto_relogin {

// The kinds of failure, as the code of the Error.
namespace kind {
inline constexpr std::string_view NO_CACHED_CREDENTIALS = "no_cached_credentials";
inline constexpr std::string_view KEYCHAIN_ENTRY_CORRUPT = "keychain_entry_corrupt";
inline constexpr std::string_view KEYCHAIN_UNAVAILABLE = "keychain_unavailable";
inline constexpr std::string_view DECRYPT_FAILED = "decrypt_failed";
inline constexpr std::string_view ENDPOINT_MISMATCH = "endpoint_mismatch";
inline constexpr std::string_view INVALID_ENVELOPE = "invalid_envelope";
}

struct CachedCreds {
    std::string email;
    std::string password;
};

inline constexpr std::string_view KEY_ACCOUNT = "cached-creds-key";
inline constexpr std::string_view ENVELOPE_ACCOUNT = "cached-creds";

// A handle of one credential-store entry under the application identifier.
class Entry {
public:
    Entry(std::shared_ptr<credential_store::CredentialStore> store, std::string account);
    Result<std::optional<std::string>> read() const;
    Result<void> write(const std::string& value) const;
    Result<bool> remove() const;

private:
    std::shared_ptr<credential_store::CredentialStore> m_store;
    std::string m_account;
};

Result<Entry> entry(std::shared_ptr<credential_store::CredentialStore> store, std::string_view user);

Result<void> stash_cached_credentials(credential_store::CredentialStore& store, const std::string& email,
                                       const std::string& password, const std::string& endpoint);
Result<CachedCreds> load_cached_credentials(credential_store::CredentialStore& store, const std::string& endpoint);
Result<void> clear_cached_credentials(credential_store::CredentialStore& store);
Result<crypto::Bytes> decrypt_blob(const crypto::Bytes& key, const crypto::Bytes& aad, const crypto::Bytes& blob);

} // namespace qv::auto_relogin
