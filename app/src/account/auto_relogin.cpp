#include "account/auto_relogin.h"

#include "shell_config/shell_config.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/log.h"
#include "core/utf8.h"
#include "credential_store/credential_store.h"

namespace qv::auto_relogin {
namespace {

std::unexpected<Error> err(std::string_view kind, std::string message)
{
    return fail(std::move(message), std::string(kind));
}

std::unexpected<Error> unavailable(const Error& e)
{
    return err(kind::KEYCHAIN_UNAVAILABLE, fmt::format("keychain unavailable: {}", e.message));
}

std::unexpected<Error> no_creds() { return err(kind::NO_CACHED_CREDENTIALS, "no cached credentials"); }
std::unexpected<Error> corrupt() { return err(kind::KEYCHAIN_ENTRY_CORRUPT, "keychain entry corrupt"); }

} // namespace

Entry::Entry(std::shared_ptr<credential_store::CredentialStore> store, std::string account)
    : m_store(std::move(store)), m_account(std::move(account))
{
}

Result<std::optional<std::string>> Entry::read() const
{
    auto r = m_store->get(shell_config::IDENTIFIER, m_account);
    if (!r)
        return unavailable(r.error());
    return *r;
}

Result<void> Entry::write(const std::string& value) const
{
    auto r = m_store->set(shell_config::IDENTIFIER, m_account, value);
    if (!r)
        return unavailable(r.error());
    return {};
}

Result<bool> Entry::remove() const
{
    auto r = m_store->remove(shell_config::IDENTIFIER, m_account);
    if (!r)
        return unavailable(r.error());
    return *r;
}

Result<Entry> entry(std::shared_ptr<credential_store::CredentialStore> store, std::string_view user)
{
    if (!store)
        return err(kind::KEYCHAIN_UNAVAILABLE, "keychain unavailable: no credential store");
    return Entry(std::move(store), std::string(user));
}

Result<void> stash_cached_credentials(credential_store::CredentialStore& store, const std::string& email,
                                       const std::string& password, const std::string& endpoint)
{
    auto key = crypto::random_bytes(crypto::AES_KEY_LEN);
    auto nonce = crypto::random_bytes(crypto::GCM_NONCE_LEN);
    if (!key || !nonce)
        return err(kind::INVALID_ENVELOPE, fmt::format("invalid creds envelope: {}", (!key ? key.error() : nonce.error()).message));
    std::string plain = email;
    plain.push_back('\0');
    plain += password;
    auto sealed = crypto::aes256gcm_seal(*key, *nonce, crypto::to_bytes(plain), crypto::to_bytes(endpoint));
    std::fill(plain.begin(), plain.end(), '\0');
    if (!sealed)
        return err(kind::INVALID_ENVELOPE, fmt::format("invalid creds envelope: {}", sealed.error().message));
    crypto::Bytes blob = *nonce;
    blob.insert(blob.end(), sealed->begin(), sealed->end());
    OrderedJson envelope;
    envelope["endpoint"] = endpoint;
    envelope["blob"] = base64::encode(blob);
    std::string envelope_text;
    try {
        envelope_text = envelope.dump();
    } catch (const std::exception& e) {
        return err(kind::INVALID_ENVELOPE, fmt::format("invalid creds envelope: {}", e.what()));
    }
    auto key_entry = TRY(entry(store.shared_from_this(), KEY_ACCOUNT));
    auto env_entry = TRY(entry(store.shared_from_this(), ENVELOPE_ACCOUNT));
    if (auto w = key_entry.write(base64::encode(*key)); !w)
        return std::unexpected(w.error());
    if (auto w = env_entry.write(envelope_text); !w) {
        (void)key_entry.remove();
        return std::unexpected(w.error());
    }
    log::console(fmt::format("auto_relogin: stashed cached creds for endpoint={}", endpoint));
    return {};
}

Result<CachedCreds> load_cached_credentials(credential_store::CredentialStore& store, const std::string& endpoint)
{
    auto key_entry = TRY(entry(store.shared_from_this(), KEY_ACCOUNT));
    auto env_entry = TRY(entry(store.shared_from_this(), ENVELOPE_ACCOUNT));
    auto key_text = TRY(key_entry.read());
    if (!key_text)
        return no_creds();
    auto envelope_text = TRY(env_entry.read());
    if (!envelope_text)
        return no_creds();
    auto doc = parse_json(*envelope_text);
    if (!doc)
        return err(kind::INVALID_ENVELOPE, fmt::format("invalid creds envelope: {}", doc.error().message));
    if (!doc->is_object())
        return err(kind::INVALID_ENVELOPE, "invalid creds envelope: expected an object");
    for (const char* k : { "endpoint", "blob" }) {
        auto it = doc->find(k);
        if (it == doc->end())
            return err(kind::INVALID_ENVELOPE, fmt::format("invalid creds envelope: missing field `{}`", k));
        if (!it->is_string())
            return err(kind::INVALID_ENVELOPE, fmt::format("invalid creds envelope: invalid type for field `{}`, expected a string", k));
    }
    auto stored_endpoint = (*doc)["endpoint"].get<std::string>();
    if (stored_endpoint != endpoint)
        return err(kind::ENDPOINT_MISMATCH, fmt::format("cached credentials were issued for {}, not {}", stored_endpoint, endpoint));
    auto key = base64::decode(*key_text);
    if (!key || key->size() != crypto::AES_KEY_LEN)
        return corrupt();
    auto blob = base64::decode((*doc)["blob"].get<std::string>());
    if (!blob)
        return corrupt();
    auto plain = decrypt_blob(*key, crypto::to_bytes(endpoint), *blob);
    if (!plain)
        return err(kind::DECRYPT_FAILED, "cached credentials failed to decrypt");
    auto text = crypto::to_string(*plain);
    auto nul = text.find('\0');
    if (!utf8::is_valid(text) || nul == std::string::npos)
        return corrupt();
    return CachedCreds { text.substr(0, nul), text.substr(nul + 1) };
}

Result<void> clear_cached_credentials(credential_store::CredentialStore& store)
{
    auto key_entry = TRY(entry(store.shared_from_this(), KEY_ACCOUNT));
    auto env_entry = TRY(entry(store.shared_from_this(), ENVELOPE_ACCOUNT));
    TRY(key_entry.remove());
    TRY(env_entry.remove());
    log::console("auto_relogin: cleared cached creds");
    return {};
}

Result<crypto::Bytes> decrypt_blob(const crypto::Bytes& key, const crypto::Bytes& aad, const crypto::Bytes& blob)
{
    if (blob.size() < crypto::GCM_NONCE_LEN + crypto::GCM_TAG_LEN)
        return fail("blob too short");
    crypto::Bytes nonce(blob.begin(), blob.begin() + crypto::GCM_NONCE_LEN);
    crypto::Bytes sealed(blob.begin() + crypto::GCM_NONCE_LEN, blob.end());
    auto plain = crypto::aes256gcm_open(key, nonce, sealed, aad);
    if (!plain)
        return fail("decrypt failed");
    return *plain;
}

} // namespace qv::auto_relogin
