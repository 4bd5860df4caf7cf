/*
 * Keeps secrets as keys in the Linux kernel, through raw system calls that give -1 and errno on
 * failure. Reading takes two steps: find turns the description into a key serial, then get reads
 * that key's payload. Writing and removing work on the session keyring, while reading falls back
 * to the user keyring. The class holds no state, so nothing is remembered between calls.
 */
#include "runner/kernel_keyring.h"

#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace qv::agent::runner {
namespace {

    // No wrapper library: the three calls go to the kernel directly.
    long key_search(int32_t ring, const std::string& description)
    {
        // The trailing 0 names no destination keyring, so a key that is found is not linked
        // anywhere else.
        return ::syscall(SYS_keyctl, KEYCTL_SEARCH, ring, "user", description.c_str(), 0);
    }

    std::string description_of(std::string_view service, std::string_view account)
    {
        return fmt::format("{}:{}", service, account);
    }

    std::unexpected<Error> os_failure(std::string_view what)
    {
        // Taken first, because strerror and the formatting may change errno.
        int e = errno;
        Error err(fmt::format("{}: {}", what, std::strerror(e)));
        err.os_error = e;
        return std::unexpected(std::move(err));
    }

    // The key's serial, none when no keyring holds it.
    Result<std::optional<int32_t>> find(const std::string& description)
    {
        // The session keyring wins when both hold the description; an expired key there does not
        // hide a usable one in the user keyring.
        for (int32_t ring : { KEY_SPEC_SESSION_KEYRING, KEY_SPEC_USER_KEYRING }) {
            long id = key_search(ring, description);
            if (id >= 0)
                return static_cast<int32_t>(id);
            // Not found, expired or revoked: look further; anything else is the keyring's failure.
            if (errno != ENOKEY && errno != EKEYEXPIRED && errno != EKEYREVOKED)
                return os_failure("kernel keyring search");
        }
        return std::nullopt;
    }

    class KernelKeyringStore final : public credential_store::CredentialStore {
    public:
        Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override
        {
            auto id = find(description_of(service, account));
            if (!id)
                return std::unexpected(id.error());
            if (!*id)
                return std::optional<std::string>();
            // The size first, then the payload; a key that grew between the two is read again.
            std::string payload;
            while (true) {
                long size = ::syscall(SYS_keyctl, KEYCTL_READ, **id, nullptr, 0);
                if (size < 0)
                    return os_failure("kernel keyring read");
                payload.resize(static_cast<size_t>(size));
                long got = ::syscall(SYS_keyctl, KEYCTL_READ, **id, payload.data(), payload.size());
                if (got < 0)
                    return os_failure("kernel keyring read");
                // KEYCTL_READ returns the payload's full length even when the buffer is too short.
                // If 900 bytes were announced and 1200 come back, the loop asks again; if 700 come
                // back, the string is cut to 700.
                if (got <= size) {
                    payload.resize(static_cast<size_t>(got));
                    return std::optional<std::string>(std::move(payload));
                }
            }
        }

        Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override
        {
            auto description = description_of(service, account);
            // add_key updates a key of the same type and description already in that keyring, so a
            // second set replaces the secret.
            if (::syscall(
                    SYS_add_key, "user", description.c_str(), secret.data(), secret.size(), KEY_SPEC_SESSION_KEYRING)
                < 0)
                return os_failure("kernel keyring add");
            return {};
        }

        Result<bool> remove(std::string_view service, std::string_view account) override
        {
            // Searches from the session keyring only: a key held by the user keyring alone stays,
            // and the answer is false.
            long id = key_search(KEY_SPEC_SESSION_KEYRING, description_of(service, account));
            if (id < 0)
                return errno == ENOKEY ? Result<bool>(false)
                                       : std::unexpected(os_failure("kernel keyring search").error());
            if (::syscall(SYS_keyctl, KEYCTL_UNLINK, id, KEY_SPEC_SESSION_KEYRING) < 0)
                return os_failure("kernel keyring unlink");
            return true;
        }
    };

} // namespace

std::shared_ptr<credential_store::CredentialStore> make_kernel_keyring_store()
{
    return std::make_shared<KernelKeyringStore>();
}

} // namespace qv::agent::runner
