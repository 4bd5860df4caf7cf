#pragma once
// The secrets vault: secrets.json in the application data directory, enciphered with
// AES-256-GCM under a key kept in the credential store (never in a file).
//
// Envelope: "QVV1", version byte 1, 12-byte nonce (fresh on every write), ciphertext, 16-byte
// tag. A file that does not start with the magic is read as plain JSON (an older vault) and
// replaced by an envelope at the next store.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace qv::shell {
class Shell;
}

namespace qv::secrets {

struct SecretEntry {
    std::string name;
    std::string value;
    std::string created_at;
    std::optional<std::string> last_used_at;
};

// The credential-store account under the application identifier that holds the vault key.
inline constexpr std::string_view VAULT_KEY_ACCOUNT = "secrets-vault-v1";

// "epoch:" and the whole seconds since the Unix epoch (0 before it).
std::string epoch_stamp();

// Full path of secrets.json; creates the data directory (0700) on every call.
Result<std::filesystem::path> secrets_vault_path(const shell::Shell& app);
Result<std::vector<SecretEntry>> read_vault(const shell::Shell& app);
// Replaces the whole vault atomically (0600): on failure the previous file stays.
Result<void> write_vault(const shell::Shell& app, const std::vector<SecretEntry>& entries);

// The plaintext form: pretty JSON array, keys in field order, "[]" when empty.
std::string serialise_entries(const std::vector<SecretEntry>& entries);
Result<std::vector<SecretEntry>> parse_entries(std::string_view plaintext);

// Test support: forget the cached vault key so the next use asks the credential store again.
void reset_master_key_cache_for_tests();

} // namespace qv::secrets

namespace qv::secrets_encryption {

inline constexpr std::string_view MAGIC = "QVV1";
inline constexpr uint8_t VERSION = 1;
inline constexpr size_t HEADER_LEN = 17;
inline constexpr size_t MIN_ENVELOPE_LEN = 33;

Result<std::string> read_vault_bytes(std::string_view bytes);
Result<std::string> write_vault_bytes(std::string_view plaintext);

} // namespace qv::secrets_encryption
