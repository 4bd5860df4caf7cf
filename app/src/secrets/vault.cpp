/*
 * Turns a list of secret entries into an encrypted file and back. Reading goes from the file's
 * bytes through decryption to JSON parsing; writing runs those steps in reverse and ends in an
 * atomic replace. Both take the AES key from one cached copy, fetched or created on first need. A
 * caller that changes the vault must hold a cycle from before its read until after its write,
 * since neither locks the vault itself.
 */
#include "secrets/vault.h"

#include <chrono>
#include <mutex>
#include <system_error>

#include "core/args.h"
#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/crypto.h"
#include "core/text.h"
#include "credential_store/credential_store.h"

namespace qv::secrets {
namespace {

// Fixed additional data of every envelope: names the format and its version (21 bytes).
constexpr std::string_view VAULT_AAD = "quorvane-vault-v1-aad";
// The text is authenticated with each envelope, so existing vaults stop opening if it changes;
// this check notices only a change of length.
static_assert(VAULT_AAD.size() == 21);

// `present` lets the caller tell an absent or null optional field from an empty string. A required
// field that is null fails as a wrong type, not as missing.
Result<std::string> field_text(const OrderedJson& obj, const char* field, bool required, bool& present)
{
    auto it = obj.find(field);
    present = it != obj.end() && !it->is_null();
    if (it == obj.end() || (it->is_null() && !required)) {
        if (required)
            return failf("missing field `{}`", field);
        return std::string();
    }
    if (!it->is_string())
        return failf("invalid type: {}, expected a string for field `{}`", describe_json_kind(Json(*it)), field);
    return it->get<std::string>();
}

} // namespace

// The store and the clock are held by reference, so both must outlive the vault.
Vault::Vault(DataDir data_dir, credential_store::CredentialStore& store, std::string key_service, Clock& clock)
    : m_data_dir(std::move(data_dir))
    , m_store(store)
    , m_key_service(std::move(key_service))
    , m_clock(clock)
{
}

// Integer division drops the milliseconds: 1700000000999 gives "epoch:1700000000".
std::string Vault::epoch_stamp() const { return fmt::format("epoch:{}", m_clock.epoch_ms() / 1000); }

Result<crypto::Bytes> Vault::fill_key()
{
    auto got = m_store.get(m_key_service, VAULT_KEY_ACCOUNT);
    if (!got)
        // A store that did not answer must never lead to a new key: the vault enciphered
        // under the old one would be lost.
        return failf("keychain unavailable: {}", got.error().message);
    if (*got) {
        auto decoded = base64::decode(text::trim_white_space(**got));
        if (decoded && decoded->size() == crypto::AES_KEY_LEN)
            return crypto::Bytes(decoded->begin(), decoded->end());
    }
    auto fresh = crypto::random_bytes(crypto::AES_KEY_LEN);
    if (!fresh)
        return failf("failed to store master key: {}", fresh.error().message);
    auto stored = m_store.set(m_key_service, VAULT_KEY_ACCOUNT, base64::encode(*fresh));
    if (!stored) {
        auto failure = failf("failed to store master key: {}", stored.error().message);
        // key() holds m_key_mutex during this call, so m_key may be set here. From now on key()
        // returns this failure without trying again.
        m_key = Result<crypto::Bytes>(failure);
        return failure;
    }
    return *fresh;
}

// The lock covers the store calls too, so two threads on first use cannot each make a key.
Result<crypto::Bytes> Vault::key()
{
    std::lock_guard g(m_key_mutex);
    if (m_key)
        return *m_key;
    auto key = fill_key();
    if (key)
        m_key = key;
    return key;
}

Result<std::filesystem::path> Vault::path() const
{
    auto dir = m_data_dir();
    if (!dir)
        return failf("no app_data_dir: {}", dir.error().message);
    TRY(fs::ensure_dir(*dir, fs::PRIVATE_DIR_MODE, true));
    return *dir / "secrets.json";
}

// Threads queue on the mutex before the file lock is taken. The mutex is not recursive, so a
// thread holding a Cycle must not ask for another; key() has its own mutex and works inside one.
Result<Vault::Cycle> Vault::begin_cycle()
{
    std::unique_lock threads(m_cycle_mutex);
    auto path = TRY(this->path());
    auto processes = TRY(fs::FileLock::acquire(path));
    return Cycle(std::move(threads), std::move(processes));
}

size_t Vault::remove_stale_temporaries()
{
    auto dir = m_data_dir();
    std::error_code ec;
    // Checked first because begin_cycle() would create the directory through path().
    if (!dir || !std::filesystem::is_directory(*dir, ec))
        return 0;
    auto cycle = begin_cycle();
    if (!cycle)
        return 0;
    return fs::remove_stale_temporaries(*dir, "secrets.json");
}

std::string serialise_entries(const std::vector<SecretEntry>& entries)
{
    OrderedJson arr = OrderedJson::array();
    for (const auto& e : entries) {
        OrderedJson o;
        o["name"] = e.name;
        o["value"] = e.value;
        o["created_at"] = e.created_at;
        o["last_used_at"] = e.last_used_at;
        if (e.kind)
            o["kind"] = *e.kind;
        arr.push_back(std::move(o));
    }
    // Bytes that are not valid UTF-8 become U+FFFD; the default handler would throw.
    return arr.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

// One bad entry fails the whole parse instead of being skipped, so a read-modify-write cycle stops
// before it could write back a shortened list.
Result<std::vector<SecretEntry>> parse_entries(std::string_view plaintext)
{
    auto parsed = parse_ordered_json(plaintext);
    if (!parsed)
        return failf("vault parse error: {}", parsed.error().message);
    if (!parsed->is_array())
        return failf("vault parse error: invalid type: {}, expected a sequence", describe_json_kind(Json(*parsed)));
    std::vector<SecretEntry> out;
    for (const auto& el : *parsed) {
        if (!el.is_object())
            return failf("vault parse error: invalid type: {}, expected struct SecretEntry", describe_json_kind(Json(el)));
        SecretEntry e;
        bool present = false;
        // Each step runs only if the one before succeeded and otherwise passes its error on, so
        // testing `created` covers all three fields.
        auto name = field_text(el, "name", true, present);
        auto value = name ? field_text(el, "value", true, present) : name;
        auto created = value ? field_text(el, "created_at", true, present) : value;
        if (!created)
            return failf("vault parse error: {}", created.error().message);
        // Must stay the last field_text call, because each call overwrites `present` and it is
        // read below for this field.
        auto used = field_text(el, "last_used_at", false, present);
        if (!used)
            return failf("vault parse error: {}", used.error().message);
        e.name = *name;
        e.value = *value;
        e.created_at = *created;
        if (present)
            e.last_used_at = *used;
        // A kind is a label for the page only: one that is not text is read as none.
        if (auto kind = el.find("kind"); kind != el.end() && kind->is_string())
            e.kind = kind->get<std::string>();
        out.push_back(std::move(e));
    }
    return out;
}

// A missing file is an empty vault and is answered without asking for the key.
Result<std::vector<SecretEntry>> Vault::read()
{
    auto path = TRY(this->path());
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st))
        return std::vector<SecretEntry>();
    auto bytes = TRY(fs::read_file(path));
    auto plain = TRY(open_bytes(bytes));
    return parse_entries(plain);
}

// Sealing comes before the file is touched, so a missing key leaves the existing vault unchanged.
Result<void> Vault::write(const std::vector<SecretEntry>& entries)
{
    auto path = TRY(this->path());
    auto envelope = TRY(seal_bytes(serialise_entries(entries)));
    return fs::write_file_atomic(path, envelope, fs::PRIVATE_FILE_MODE);
}

Result<std::string> Vault::open_bytes(std::string_view bytes)
{
    using namespace secrets_encryption;
    if (bytes.empty())
        return std::string("[]");
    // Tested before the key is fetched, so a plain vault opens even when the credential store does
    // not answer.
    if (bytes.size() < MAGIC.size() || bytes.substr(0, MAGIC.size()) != MAGIC)
        return std::string(bytes);
    auto key = TRY(this->key());
    // The smallest envelope is a 17-byte header and a 16-byte tag around no ciphertext. Past this
    // check the fixed offsets below stay within the data.
    if (bytes.size() < MIN_ENVELOPE_LEN)
        return fail("vault decrypt: encrypted vault too short");
    if (static_cast<uint8_t>(bytes[4]) != VERSION)
        return fail("vault decrypt: unknown vault version");
    // Bytes 0 to 3 are the magic, 4 the version, 5 to 16 the nonce; the tag stays attached to the
    // ciphertext.
    crypto::Bytes nonce(bytes.begin() + 5, bytes.begin() + HEADER_LEN);
    crypto::Bytes sealed(bytes.begin() + HEADER_LEN, bytes.end());
    auto plain = crypto::aes256gcm_open(key, nonce, sealed, crypto::to_bytes(VAULT_AAD));
    if (!plain)
        return fail("vault decrypt: vault decrypt failed (wrong key, tampered, or wrong AAD)");
    return crypto::to_string(*plain);
}

Result<std::string> Vault::seal_bytes(std::string_view plaintext)
{
    using namespace secrets_encryption;
    auto key = TRY(this->key());
    // GCM loses its protection when a nonce repeats under one key, so none is ever kept for reuse.
    auto nonce = TRY(crypto::random_bytes(crypto::GCM_NONCE_LEN));
    auto sealed = TRY(crypto::aes256gcm_seal(key, nonce, crypto::to_bytes(plaintext), crypto::to_bytes(VAULT_AAD)));
    // The order must match the offsets in open_bytes(). The plaintext "[]" gives 17 + 2 + 16 = 35
    // bytes.
    std::string out(MAGIC);
    out.push_back(static_cast<char>(VERSION));
    out.append(nonce.begin(), nonce.end());
    out.append(sealed.begin(), sealed.end());
    return out;
}

} // namespace qv::secrets
