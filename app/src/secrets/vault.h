#pragma once
// The secrets vault: secrets.json in the application data directory, enciphered with
// AES-256-GCM under a key kept in the credential store (never in a file).
//
// Envelope: "QVV1", version byte 1, 12-byte nonce (fresh on every write), ciphertext, 16-byte
// tag. A file that does not start with the magic is read as plain JSON (an older vault) and
// replaced by an envelope at the next store.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/crypto.h"
#include "core/file_lock.h"
#include "core/json.h"

namespace qv::credential_store {
class CredentialStore;
}

namespace qv::secrets {

struct SecretEntry {
    std::string name;
    std::string value;
    std::string created_at;
    std::optional<std::string> last_used_at;
    // What the secret is ("key", "password", …) when it was saved with a kind; written after the
    // other fields and only when present, so a vault without kinds keeps its bytes.
    std::optional<std::string> kind;
};

// The credential-store account under the application identifier that holds the vault key.
inline constexpr std::string_view VAULT_KEY_ACCOUNT = "secrets-vault-v1";

// The vault of one data directory, with its key in one credential store. The key is read (or
// made) on first use and kept for the vault's life; failures are retried on the next use,
// except a key that could not be stored, which holds so that no second fresh key is made.
class Vault {
public:
    // `data_dir` names the application data directory (or why there is none) at each use;
    // `key_service` is the credential-store service of the key; `clock` dates the entries.
    using DataDir = std::function<Result<std::filesystem::path>()>;
    Vault(DataDir data_dir, credential_store::CredentialStore& store, std::string key_service, Clock& clock);
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    Result<std::filesystem::path> data_dir() const { return m_data_dir(); }
    // "epoch:" and the whole seconds since the Unix epoch by the vault's clock: the form of an
    // entry's dates.
    std::string epoch_stamp() const;
    Clock& clock() const { return m_clock; }
    // Full path of secrets.json; creates the data directory (0700) on every call.
    Result<std::filesystem::path> path() const;
    Result<std::vector<SecretEntry>> read();
    // Replaces the whole vault atomically (0600): on failure the previous file stays.
    Result<void> write(const std::vector<SecretEntry>& entries);

    // Holds the vault for one read-modify-write cycle (read, change, write): other threads of
    // this process wait on the vault's own lock, other processes on the lock file beside
    // secrets.json. Readers that write nothing need none: every write is one rename.
    class Cycle {
    public:
        Cycle(std::unique_lock<std::mutex> threads, fs::FileLock processes)
            : m_threads(std::move(threads))
            , m_processes(std::move(processes))
        {
        }

    private:
        std::unique_lock<std::mutex> m_threads;
        fs::FileLock m_processes;
    };
    Result<Cycle> begin_cycle();

    // Removes the temporary files of vault writers that died before their rename (the ones
    // older than this process). Returns how many.
    size_t remove_stale_temporaries();

    // The file's bytes to the plaintext (an older plain vault as it is), and back.
    Result<std::string> open_bytes(std::string_view bytes);
    Result<std::string> seal_bytes(std::string_view plaintext);

private:
    Result<crypto::Bytes> key();
    Result<crypto::Bytes> fill_key();
    DataDir m_data_dir;
    credential_store::CredentialStore& m_store;
    std::string m_key_service;
    Clock& m_clock;
    std::mutex m_key_mutex;
    std::mutex m_cycle_mutex;
    std::optional<Result<crypto::Bytes>> m_key;
};

// The plaintext form: pretty JSON array, keys in field order, "[]" when empty.
std::string serialise_entries(const std::vector<SecretEntry>& entries);
Result<std::vector<SecretEntry>> parse_entries(std::string_view plaintext);

} // namespace qv::secrets

namespace qv::secrets_encryption {

inline constexpr std::string_view MAGIC = "QVV1";
inline constexpr uint8_t VERSION = 1;
inline constexpr size_t HEADER_LEN = 17;
inline constexpr size_t MIN_ENVELOPE_LEN = 33;

} // namespace qv::secrets_encryption
