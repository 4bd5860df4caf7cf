#pragma once
// Credentials kept for silent relogin: enciphered under a fresh key per stash, bound to the
// login endpoint (it is the AES-GCM associated data), both in the credential store.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/crypto.h"

namespace qv::credential_store {
class CredentialStore;
}

namespace qv::auto_relogin {

enum class ErrorKind { NoCachedCredentials, KeychainEntryCorrupt, KeychainUnavailable, DecryptFailed, EndpointMismatch, InvalidEnvelope };

struct AutoReloginError {
    ErrorKind kind;
    std::string message;
};

template<typename T>
using AResult = std::expected<T, AutoReloginError>;

// TRY for AResult.
#define TRY_A(expr)                                                                              \
    ({                                                                                           \
        auto&& _qv_a = (expr);                                                                   \
        if (!_qv_a) [[unlikely]]                                                                 \
            return std::unexpected<::qv::auto_relogin::AutoReloginError>(std::move(_qv_a).error()); \
        std::move(_qv_a).value();                                                                \
    })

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
    AResult<std::optional<std::string>> read() const;
    AResult<void> write(const std::string& value) const;
    AResult<bool> remove() const;

private:
    std::shared_ptr<credential_store::CredentialStore> m_store;
    std::string m_account;
};

AResult<Entry> entry(std::shared_ptr<credential_store::CredentialStore> store, std::string_view user);

AResult<void> stash_cached_credentials(credential_store::CredentialStore& store, const std::string& email,
                                       const std::string& password, const std::string& endpoint);
AResult<CachedCreds> load_cached_credentials(credential_store::CredentialStore& store, const std::string& endpoint);
AResult<void> clear_cached_credentials(credential_store::CredentialStore& store);
Result<crypto::Bytes> decrypt_blob(const crypto::Bytes& key, const crypto::Bytes& aad, const crypto::Bytes& blob);

} // namespace qv::auto_relogin
