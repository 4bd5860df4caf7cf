#include "secrets/vault.h"

#include <chrono>
#include <mutex>
#include <system_error>

#include "context/shell_config.h"
#include "core/args.h"
#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/crypto.h"
#include "core/text.h"
#include "credential_store/credential_store.h"
#include "shell/shell.h"

namespace qv::secrets {
namespace {

// Fixed additional data of every envelope: names the format and its version (21 bytes).
constexpr std::string_view VAULT_AAD = "quorvane-vault-v1-aad";
static_assert(VAULT_AAD.size() == 21);

// Filled once with the key; failures are retried on the next use, except a key that could
// not be stored, which holds for the process so that no second fresh key is ever made.
std::mutex g_key_mutex;
std::optional<Result<crypto::Bytes>> g_master_key;

Result<crypto::Bytes> fill_master_key()
{
    auto store = credential_store::default_store();
    std::string service(context::IDENTIFIER);
    auto got = store->get(service, VAULT_KEY_ACCOUNT);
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
    auto stored = store->set(service, VAULT_KEY_ACCOUNT, base64::encode(*fresh));
    if (!stored) {
        auto failure = failf("failed to store master key: {}", stored.error().message);
        g_master_key = Result<crypto::Bytes>(failure);
        return failure;
    }
    return *fresh;
}

Result<crypto::Bytes> master_key()
{
    std::lock_guard g(g_key_mutex);
    if (g_master_key)
        return *g_master_key;
    auto key = fill_master_key();
    if (key)
        g_master_key = key;
    return key;
}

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

std::string epoch_stamp()
{
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return fmt::format("epoch:{}", secs < 0 ? 0 : secs);
}

Result<std::filesystem::path> secrets_vault_path(const shell::Shell& app)
{
    auto dir = app.app_data_dir();
    if (!dir)
        return failf("no app_data_dir: {}", dir.error().message);
    TRY(fs::ensure_dir(*dir, fs::PRIVATE_DIR_MODE, true));
    return *dir / "secrets.json";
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
        arr.push_back(std::move(o));
    }
    return arr.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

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
        auto name = field_text(el, "name", true, present);
        auto value = name ? field_text(el, "value", true, present) : name;
        auto created = value ? field_text(el, "created_at", true, present) : value;
        if (!created)
            return failf("vault parse error: {}", created.error().message);
        auto used = field_text(el, "last_used_at", false, present);
        if (!used)
            return failf("vault parse error: {}", used.error().message);
        e.name = *name;
        e.value = *value;
        e.created_at = *created;
        if (present)
            e.last_used_at = *used;
        out.push_back(std::move(e));
    }
    return out;
}

Result<std::vector<SecretEntry>> read_vault(const shell::Shell& app)
{
    auto path = TRY(secrets_vault_path(app));
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st))
        return std::vector<SecretEntry>();
    auto bytes = TRY(fs::read_file(path));
    auto plain = TRY(secrets_encryption::read_vault_bytes(bytes));
    return parse_entries(plain);
}

Result<void> write_vault(const shell::Shell& app, const std::vector<SecretEntry>& entries)
{
    auto path = TRY(secrets_vault_path(app));
    auto envelope = TRY(secrets_encryption::write_vault_bytes(serialise_entries(entries)));
    return fs::write_file_atomic(path, envelope, fs::PRIVATE_FILE_MODE);
}

void reset_master_key_cache_for_tests()
{
    std::lock_guard g(g_key_mutex);
    g_master_key.reset();
}

} // namespace qv::secrets

namespace qv::secrets_encryption {


Result<std::string> read_vault_bytes(std::string_view bytes)
{
    if (bytes.empty())
        return std::string("[]");
    if (bytes.size() < MAGIC.size() || bytes.substr(0, MAGIC.size()) != MAGIC)
        return std::string(bytes);
    auto key = TRY(secrets::master_key());
    if (bytes.size() < MIN_ENVELOPE_LEN)
        return fail("vault decrypt: encrypted vault too short");
    if (static_cast<uint8_t>(bytes[4]) != VERSION)
        return fail("vault decrypt: unknown vault version");
    crypto::Bytes nonce(bytes.begin() + 5, bytes.begin() + HEADER_LEN);
    crypto::Bytes sealed(bytes.begin() + HEADER_LEN, bytes.end());
    auto plain = crypto::aes256gcm_open(key, nonce, sealed, crypto::to_bytes(secrets::VAULT_AAD));
    if (!plain)
        return fail("vault decrypt: vault decrypt failed (wrong key, tampered, or wrong AAD)");
    return crypto::to_string(*plain);
}

Result<std::string> write_vault_bytes(std::string_view plaintext)
{
    auto key = TRY(secrets::master_key());
    auto nonce = TRY(crypto::random_bytes(crypto::GCM_NONCE_LEN));
    auto sealed = TRY(crypto::aes256gcm_seal(key, nonce, crypto::to_bytes(plaintext), crypto::to_bytes(secrets::VAULT_AAD)));
    std::string out(MAGIC);
    out.push_back(static_cast<char>(VERSION));
    out.append(nonce.begin(), nonce.end());
    out.append(sealed.begin(), sealed.end());
    return out;
}

} // namespace qv::secrets_encryption
