// A keyring that is locked after secrets were stored. libsecret reports a locked item as
// absent, without an error; the store must not take that for "nothing stored". A locked
// collection cannot be unlocked again without a prompt, so this program locks its private
// keyring once, in its one test.

#include <libsecret/secret.h>

#include "shell_config/shell_config.h"
#include "credential_store/credential_store.h"
#include "e2e_fixture.h"

namespace qv::account_tests {
namespace {

// A locked item makes libsecret ask the keyring's prompter for the password. On this private
// bus nobody can answer, so the prompter is given no display: it fails at once and the prompt
// counts as dismissed, as when the user closes it.
void prompts_fail_at_once()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(bus) << (error ? error->message : "");
    GVariantBuilder vars;
    g_variant_builder_init(&vars, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&vars, "{ss}", "DISPLAY", "");
    g_variant_builder_add(&vars, "{ss}", "WAYLAND_DISPLAY", "");
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "UpdateActivationEnvironment", g_variant_new("(a{ss})", &vars), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    ASSERT_TRUE(reply) << (error ? error->message : "");
    g_variant_unref(reply);
}

void lock_default_collection()
{
    prompts_fail_at_once();
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_TRUE(service) << (error ? error->message : "");
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection) << (error ? error->message : "");
    GList* objects = g_list_append(nullptr, collection);
    gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(locked, 1) << (error ? error->message : "");
}

TEST_F(Account, LockedKeyringIsNeverTakenForAnEmptyOne)
{
    const std::string service(shell_config::IDENTIFIER);
    auto vault = home / ".local/share/com.brenmoor.quorvane/secrets.json";
    {
        auto s = session();
        ASSERT_EQ(ok_of(s->call("vora_login", login_args())), login_info());
        ASSERT_TRUE(s->call("qv_secret_set", { { "name", "KEPT" }, { "value", "kept-value" } }).contains("ok"));
    }
    auto store = credential_store::make_secret_service_store();
    auto key_before = store->get(service, "secrets-vault-v1");
    ASSERT_TRUE(key_before && *key_before);
    auto vault_before = *fs::read_file(vault);

    lock_default_collection();
    // The store itself: every operation on a locked entry is an error, never "none".
    for (const char* account : { "secrets-vault-v1", "cached-creds-key", "cached-creds" }) {
        auto got = store->get(service, account);
        ASSERT_FALSE(got) << account;
        EXPECT_EQ(got.error().message, "the Secret Service entry is locked");
        auto removed = store->remove(service, account);
        ASSERT_FALSE(removed) << account;
        EXPECT_EQ(removed.error().message, "the Secret Service entry is locked");
    }
    // A missing entry still reads as missing.
    auto missing = store->get(service, "never-stored");
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_FALSE(*missing);

    auto s = session();
    const std::string locked = "keychain unavailable: the Secret Service entry is locked";
    EXPECT_EQ(err_of(s->call("qv_secret_list")), locked);
    EXPECT_EQ(err_of(s->call("qv_secret_set", { { "name", "NEW" }, { "value", "v" } })), locked);
    EXPECT_EQ(err_of(s->call("silent_relogin")), "failed to load cached credentials: " + locked);
    EXPECT_EQ(ok_of(s->call("vora_logout")), "null");
    EXPECT_TRUE(s->stderr_has("[quorvane] vora_logout: WARNING — failed to clear cached creds: " + locked));
    EXPECT_FALSE(s->stderr_has("[quorvane] auto_relogin: cleared cached creds"));
    EXPECT_EQ(cloud.count("POST", "/v1/users/login"), 1u);
    EXPECT_EQ(*fs::read_file(vault), vault_before);
}

} // namespace
} // namespace qv::account_tests
