// The credential store on the Secret Service (libsecret, D-Bus session bus).

#include <mutex>

#include <libsecret/secret.h>

#include "credential_store/credential_store.h"

namespace qv::credential_store {
namespace {

const SecretSchema* schema()
{
    static const SecretSchema s = {
        "com.brenmoor.quorvane.Credential",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

std::string take_error(GError* error)
{
    std::string text = error && error->message ? error->message : "unknown Secret Service error";
    if (error)
        g_error_free(error);
    return text;
}

Result<void> check_text(std::string_view what, std::string_view value)
{
    if (value.find('\0') != std::string_view::npos)
        return failf("{} contains a NUL byte", what);
    return {};
}

// A locked item is not returned by a lookup (nor removed by a clear), and libsecret reports
// that without an error, exactly like a missing entry. A search that includes locked items
// tells the two apart, so a locked keyring never reads as "nothing stored" (which would let
// the vault key be replaced, or a sign-out report credentials gone that are still there).
Result<void> check_not_locked(const std::string& service, const std::string& account)
{
    GError* error = nullptr;
    GList* found = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "service", service.c_str(), "account",
                                               account.c_str(), nullptr);
    bool any = found != nullptr;
    g_list_free_full(found, g_object_unref);
    if (error)
        return fail(take_error(error));
    if (any)
        return fail("the Secret Service entry is locked");
    return {};
}

class SecretServiceStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override
    {
        TRY(check_text("service", service));
        TRY(check_text("account", account));
        std::string s(service), a(account);
        std::lock_guard g(m_mutex);
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        if (error) {
            if (found)
                secret_password_free(found);
            return fail(take_error(error));
        }
        if (!found) {
            TRY(check_not_locked(s, a));
            return std::optional<std::string>();
        }
        std::string value(found);
        secret_password_free(found);
        return std::optional<std::string>(std::move(value));
    }

    Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override
    {
        TRY(check_text("service", service));
        TRY(check_text("account", account));
        TRY(check_text("secret", secret));
        std::string s(service), a(account), v(secret);
        std::string label = s + " " + a;
        std::lock_guard g(m_mutex);
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr, &error,
                                                 "service", s.c_str(), "account", a.c_str(), nullptr);
        // Do not leave the value in freed memory longer than needed.
        std::fill(v.begin(), v.end(), '\0');
        if (error || !ok)
            return fail(error ? take_error(error) : "the Secret Service refused to store the entry");
        return {};
    }

    Result<bool> remove(std::string_view service, std::string_view account) override
    {
        TRY(check_text("service", service));
        TRY(check_text("account", account));
        std::string s(service), a(account);
        std::lock_guard g(m_mutex);
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        if (error)
            return fail(take_error(error));
        if (!removed)
            TRY(check_not_locked(s, a));
        return removed != FALSE;
    }

private:
    std::mutex m_mutex;
};

} // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

} // namespace qv::credential_store
