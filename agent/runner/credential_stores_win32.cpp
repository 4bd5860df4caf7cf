/*
 * Backs the token lookup with the Windows Credential Manager, as the single store in the list.
 * Reading, writing and deleting build the same target name from service and account, so they meet
 * on one entry. A missing entry is an ordinary answer; other system failures become an Error that
 * carries both a text and an errno value.
 */
#include "runner/credential_stores.h"

#include <windows.h>

#include <wincred.h>

#include <fmt/format.h>

#include "core/wide_win32.h"
#include "credential_store/credential_store.h"

namespace qv::agent::runner {
namespace {

// A generic credential named "<service>:<account>", the name the kernel keyring gives the
// same entry on Linux; the account is its user name, the secret its blob as UTF-8.
std::wstring target_of(std::string_view service, std::string_view account)
{
    return win32::widen(fmt::format("{}:{}", service, account));
}

// The Windows code goes into the message as text and into os_error through errno_of, the field the
// kernel keyring store fills with a plain errno.
std::unexpected<Error> os_failure(std::string_view what, DWORD code)
{
    Error err(fmt::format("{}: {}", what, win32::error_text(code)));
    err.os_error = win32::errno_of(code);
    return std::unexpected(std::move(err));
}

class CredentialManagerStore final : public credential_store::CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override
    {
        PCREDENTIALW cred = nullptr;
        if (!::CredReadW(target_of(service, account).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
            DWORD code = ::GetLastError();
            if (code == ERROR_NOT_FOUND)
                return std::optional<std::string>();
            return os_failure("credential read", code);
        }
        // Copied by pointer and length, since the blob need not end in a zero, and before CredFree
        // releases the memory. An entry with an empty blob counts as no secret.
        std::optional<std::string> secret;
        if (cred->CredentialBlob && cred->CredentialBlobSize > 0)
            secret = std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
        ::CredFree(cred);
        return secret;
    }

    Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override
    {
        // CREDENTIALW wants mutable pointers; target and user are named locals so that their
        // buffers last until the write.
        auto target = target_of(service, account);
        auto user = win32::widen(account);
        CREDENTIALW cred {};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target.data();
        cred.UserName = user.data();
        cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
        cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
        // Kept for this user's later logon sessions on this computer.
        cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!::CredWriteW(&cred, 0))
            return os_failure("credential write", ::GetLastError());
        return {};
    }

    Result<bool> remove(std::string_view service, std::string_view account) override
    {
        if (::CredDeleteW(target_of(service, account).c_str(), CRED_TYPE_GENERIC, 0))
            return true;
        DWORD code = ::GetLastError();
        if (code == ERROR_NOT_FOUND)
            return false;
        return std::unexpected(os_failure("credential delete", code).error());
    }
};

} // namespace

std::vector<StoreFactory> system_credential_stores()
{
    return { [] { return std::make_shared<CredentialManagerStore>(); } };
}

} // namespace qv::agent::runner
