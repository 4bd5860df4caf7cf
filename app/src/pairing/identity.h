#pragma once
// The desktop's long-lived pairing identity (X25519 key pair, instance id, fingerprint) and
// its file `pairing/identity.json`, shared by the desktop and quorvane-pair. Older files (an
// "inst_" id and the secret as an array of numbers) are migrated when read.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/crypto.h"
#include "core/error.h"

namespace qv::pairing {

struct Identity {
    std::string instance_id; // hyphenated lower-case UUID
    std::string desktop_pubkey_b64;
    crypto::Bytes desktop_secret_key;
    std::string fingerprint;
    uint64_t created_at_unix = 0;

    Identity() = default;
    Identity(const Identity&) = default;
    Identity& operator=(const Identity&) = default;
    Identity(Identity&&) noexcept = default;
    Identity& operator=(Identity&&) noexcept = default;
    ~Identity() { crypto::wipe(desktop_secret_key); }
};

// Error codes: "not_found" is never returned (absence is an empty optional); "invalid_data"
// for content that does not parse or migrate; "io" for the file system.
// Created now by `clock`.
Result<Identity> generate_identity(const std::filesystem::path& data_dir, Clock& clock);
Result<std::optional<Identity>> load_identity(const std::filesystem::path& data_dir);
Result<void> save_identity(const std::filesystem::path& data_dir, const Identity& identity);
Result<std::optional<Identity>> load_identity_from(const std::filesystem::path& path);
Result<void> save_identity_to(const std::filesystem::path& path, const Identity& identity);
Result<std::optional<Identity>> load_and_migrate(const std::filesystem::path& path);
// Replaces the file through a temporary file beside it (created exclusively, mode 0600).
Result<void> write_identity_to(const std::filesystem::path& path, const Identity& identity);

std::filesystem::path identity_path(const std::filesystem::path& data_dir);

// The file's text: indented JSON, keys in field order, no line feed at the end.
std::string identity_text(const Identity& identity);
// Parses either form of the file's text (no rewrite); `migrated` tells whether the text needs
// rewriting in the current form.
Result<Identity> parse_identity_text(std::string_view text, bool& needs_rewrite);

std::string fingerprint_from_pubkey(const crypto::Bytes& public_key);
std::optional<std::string> migrate_inst_hex_to_uuid(std::string_view legacy_id);

struct KeyPair {
    crypto::Bytes public_key;
    crypto::Bytes secret_key;
    ~KeyPair() { crypto::wipe(secret_key); }
};
Result<KeyPair> generate_keypair();
std::string generate_instance_id();
// A fresh identity held only in memory.
Result<Identity> generate_in_memory_identity(uint64_t now_unix);

} // namespace qv::pairing
