/*
 * Keeps the desktop's key pair, instance id and fingerprint in one JSON file, and creates, reads,
 * upgrades and replaces that file. A load goes through load_and_migrate: read_no_follow fetches
 * the text, parse_identity_text tries the present form and then the older one, and a result that
 * had to be changed is written back before it is returned. Saves end in write_identity_to, which
 * swaps the file atomically. A missing file is an empty optional and not an error, so the caller
 * decides whether to create an identity.
 */
#include "pairing/identity.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/args.h"
#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/utf8.h"

namespace qv::pairing {
namespace {

// An identity file is a few hundred bytes; anything far larger is not one.
constexpr size_t MAX_IDENTITY_FILE = 64 * 1024;

Error invalid(std::string message) { return Error(std::move(message), "invalid_data"); }

// Takes the error number as an argument because callers must copy errno before close() or message
// formatting can change it.
Error io_error(std::string what, int err)
{
    Error e(fmt::format("{}: {}", what, std::strerror(err)), "io");
    e.os_error = err;
    return e;
}

constexpr std::string_view IDENTITY_FIELDS[] = { "instance_id", "desktop_pubkey_b64", "desktop_secret_key", "fingerprint",
                                                 "created_at_unix" };

// Reads the present form: a UUID id and the secret as base64 text. An older file fails here, at
// the id or at the secret, and that failure is what sends parse_identity_text on to parse_legacy.
Result<Identity> parse_current(const Json& value)
{
    RecordReader r(value, "Identity", std::span<const std::string_view>(IDENTITY_FIELDS));
    TRY(r.check());
    Identity id;
    auto instance = TRY(r.text("instance_id"));
    auto uuid = parse_uuid(instance);
    if (!uuid)
        return fail(fmt::format("instance_id: UUID parsing failed: {}", uuid.error().message));
    id.instance_id = *uuid;
    id.desktop_pubkey_b64 = TRY(r.text("desktop_pubkey_b64"));
    auto secret_text = TRY(r.text("desktop_secret_key"));
    auto secret = base64::decode(secret_text);
    if (!secret)
        return fail(fmt::format("desktop_secret_key: {}", secret.error().message));
    id.desktop_secret_key = std::move(*secret);
    id.fingerprint = TRY(r.text("fingerprint"));
    id.created_at_unix = TRY(r.u64("created_at_unix"));
    return id;
}

// Carries the older form from parsing to conversion. The destructor wipes the secret, so the early
// returns in parse_legacy and parse_identity_text need no cleanup of their own.
struct Legacy {
    std::string instance_id;
    std::string desktop_pubkey_b64;
    crypto::Bytes secret;
    std::string fingerprint;
    uint64_t created_at_unix = 0;
    ~Legacy() { crypto::wipe(secret); }
};

Result<Legacy> parse_legacy(const Json& value)
{
    RecordReader r(value, "LegacyIdentity", std::span<const std::string_view>(IDENTITY_FIELDS));
    TRY(r.check());
    Legacy l;
    l.instance_id = TRY(r.text("instance_id"));
    l.desktop_pubkey_b64 = TRY(r.text("desktop_pubkey_b64"));
    auto secret = TRY(r.value("desktop_secret_key"));
    if (!secret.is_array())
        return fail("desktop_secret_key: expected a sequence of bytes");
    for (const auto& b : secret) {
        // Negative numbers and fractions fail the first test. The range test keeps the cast from
        // wrapping: 256 is refused instead of being stored as 0.
        if (!b.is_number_unsigned() || b.get<uint64_t>() > 255)
            return fail("desktop_secret_key: expected u8 values");
        l.secret.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
    }
    l.fingerprint = TRY(r.text("fingerprint"));
    l.created_at_unix = TRY(r.u64("created_at_unix"));
    return l;
}

// Returns empty text both for a missing file and for an empty one; only `absent` tells them apart,
// so the caller must test it before parsing.
Result<std::string> read_no_follow(const std::filesystem::path& path, bool& absent)
{
    absent = false;
    // O_NOFOLLOW makes a symbolic link in the last path component fail with ELOOP. O_NONBLOCK
    // keeps the open from waiting for a writer when the path is a FIFO, which the regular-file
    // test then turns away.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            absent = true;
            return std::string();
        }
        if (err == ELOOP)
            return std::unexpected(invalid(fmt::format("{} is a symbolic link; refusing to read it", path.string())));
        return std::unexpected(io_error(fmt::format("open {}", path.string()), err));
    }
    struct stat st {};
    // The check is made on the open descriptor, so it describes the very object that is read even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(invalid(fmt::format("{} is not a regular file", path.string())));
    }
    std::string data;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(io_error(fmt::format("read {}", path.string()), err));
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
        // Tested after each block, so a file of exactly 65536 bytes passes, one more byte fails,
        // and a huge file is dropped after little more than the limit has been read.
        if (data.size() > MAX_IDENTITY_FILE) {
            ::close(fd);
            return std::unexpected(invalid(fmt::format("{} is larger than {} bytes", path.string(), MAX_IDENTITY_FILE)));
        }
    }
    ::close(fd);
    if (!utf8::is_valid(data))
        return std::unexpected(invalid("stream did not contain valid UTF-8"));
    return data;
}

} // namespace

std::filesystem::path identity_path(const std::filesystem::path& data_dir) { return data_dir / "pairing" / "identity.json"; }

// Nine digest bytes give 18 hex digits, cut into three groups of six: 20 characters with the
// hyphens, which meets the 16-character minimum that parse_identity_text applies.
std::string fingerprint_from_pubkey(const crypto::Bytes& public_key)
{
    auto digest = crypto::sha256(crypto::to_string(public_key));
    std::string hex = crypto::hex_encode(crypto::Bytes(digest.begin(), digest.begin() + 9));
    return hex.substr(0, 6) + "-" + hex.substr(6, 6) + "-" + hex.substr(12, 6);
}

// Accepts exactly "inst_" and 16 hex digits, 21 characters in all. The eight bytes are laid down
// twice to fill a UUID, so the same old id gives the same UUID on every run.
std::optional<std::string> migrate_inst_hex_to_uuid(std::string_view s)
{
    if (s.size() != 21 || !s.starts_with("inst_"))
        return std::nullopt;
    uint8_t b[8];
    for (size_t i = 0; i < 8; ++i) {
        int hi = crypto::hex_digit_value(s[5 + 2 * i]);
        int lo = crypto::hex_digit_value(s[6 + 2 * i]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        b[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    std::array<uint8_t, 16> u {};
    for (size_t i = 0; i < 16; ++i)
        u[i] = b[i % 8];
    // These two bytes get the UUID version 4 and variant bits. For inst_0123456789abcdef, byte 6
    // goes from cd to 4d and byte 8 from 01 to 81, giving 01234567-89ab-4def-8123-456789abcdef.
    u[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    u[8] = static_cast<uint8_t>((b[0] & 0x3F) | 0x80);
    return crypto::uuid_text(u);
}

std::string generate_instance_id() { return crypto::uuid_v4(); }

Result<KeyPair> generate_keypair()
{
    KeyPair kp;
    kp.secret_key = TRY(crypto::random_bytes(32));
    kp.public_key = TRY(crypto::x25519_public_from_private(kp.secret_key));
    return kp;
}

Result<Identity> generate_in_memory_identity(uint64_t now_unix)
{
    auto kp = TRY(generate_keypair());
    Identity id;
    id.created_at_unix = now_unix;
    id.instance_id = generate_instance_id();
    id.desktop_pubkey_b64 = base64::encode(kp.public_key);
    id.desktop_secret_key = kp.secret_key;
    id.fingerprint = fingerprint_from_pubkey(kp.public_key);
    return id;
}

// Returns the identity only once it is saved, so a caller never works with a key pair that would
// be gone after a restart.
Result<Identity> generate_identity(const std::filesystem::path& data_dir, Clock& clock)
{
    Identity id = TRY(generate_in_memory_identity(clock.epoch_ms() / 1000));
    TRY(save_identity(data_dir, id));
    return id;
}

std::string identity_text(const Identity& id)
{
    OrderedJson j;
    j["instance_id"] = id.instance_id;
    j["desktop_pubkey_b64"] = id.desktop_pubkey_b64;
    std::string secret = base64::encode(id.desktop_secret_key);
    j["desktop_secret_key"] = secret;
    j["fingerprint"] = id.fingerprint;
    j["created_at_unix"] = id.created_at_unix;
    std::string out = dump_pretty(j);
    // Clears the local copy of the encoded secret; the returned text still contains it, and the
    // caller has to clear that, as write_identity_to does.
    std::fill(secret.begin(), secret.end(), '\0');
    j["desktop_secret_key"] = std::string(); // the tree's copy of the secret text
    return out;
}

// The older form is accepted only as a whole: an "inst_" id together with a secret given as an
// array. A UUID with an array secret, or an "inst_" id with a base64 secret, is refused.
Result<Identity> parse_identity_text(std::string_view text, bool& needs_rewrite)
{
    needs_rewrite = false;
    auto value = parse_json_refusing_duplicates(text);
    Result<Identity> current = value ? parse_current(*value) : std::unexpected(value.error());
    if (current) {
        // A fingerprint under 16 characters is recomputed from the public key, which is decoded
        // and length-checked only in that case.
        if (current->fingerprint.size() >= 16)
            return current;
        auto key = base64::decode(current->desktop_pubkey_b64);
        if (!key)
            return std::unexpected(invalid(fmt::format("desktop_pubkey_b64 not base64: {}", key.error().message)));
        if (key->size() != 32)
            return std::unexpected(invalid(fmt::format("desktop_pubkey must be 32 bytes, got {}", key->size())));
        current->fingerprint = fingerprint_from_pubkey(*key);
        needs_rewrite = true;
        return current;
    }
    // Kept so that text matching neither form is reported with the error of the present form, not
    // with that of the fallback.
    std::string e1 = current.error().message;
    auto legacy = value ? parse_legacy(*value) : std::unexpected(value.error());
    if (!legacy)
        return std::unexpected(invalid(e1));
    auto uuid = migrate_inst_hex_to_uuid(legacy->instance_id);
    if (!uuid)
        return std::unexpected(invalid(fmt::format("instance_id '{}' is neither a UUID nor a v0.0.3 inst_<16 hex>: {}",
                                                   legacy->instance_id, e1)));
    auto key = base64::decode(legacy->desktop_pubkey_b64);
    if (!key)
        return std::unexpected(invalid(fmt::format("legacy desktop_pubkey_b64 not base64: {}", key.error().message)));
    if (key->size() != 32)
        return std::unexpected(invalid(fmt::format("legacy desktop_pubkey must be 32 bytes, got {}", key->size())));
    Identity id;
    id.instance_id = *uuid;
    id.desktop_pubkey_b64 = legacy->desktop_pubkey_b64;
    id.desktop_secret_key = legacy->secret;
    id.fingerprint = legacy->fingerprint.size() >= 16 ? legacy->fingerprint : fingerprint_from_pubkey(*key);
    id.created_at_unix = legacy->created_at_unix;
    needs_rewrite = true;
    return id;
}

// A failed rewrite fails the whole load, even though the identity was parsed.
Result<std::optional<Identity>> load_and_migrate(const std::filesystem::path& path)
{
    bool absent = false;
    std::string text = TRY(read_no_follow(path, absent));
    if (absent)
        return std::optional<Identity>();
    bool rewrite = false;
    auto parsed = parse_identity_text(text, rewrite);
    // Cleared before the result is examined, so the text with the secret is overwritten on the
    // error path too.
    std::fill(text.begin(), text.end(), '\0');
    if (!parsed)
        return std::unexpected(parsed.error());
    if (rewrite)
        TRY(write_identity_to(path, *parsed));
    return std::optional<Identity>(std::move(*parsed));
}

Result<void> write_identity_to(const std::filesystem::path& path, const Identity& identity)
{
    std::string text = identity_text(identity);
    auto written = fs::write_file_atomic(path, text, fs::PRIVATE_FILE_MODE);
    std::fill(text.begin(), text.end(), '\0');
    return written;
}

Result<void> save_identity(const std::filesystem::path& data_dir, const Identity& identity)
{
    // The folder holds a secret key: private, and tightened if it exists wider.
    TRY(fs::ensure_dir(data_dir / "pairing", fs::PRIVATE_DIR_MODE, true));
    return write_identity_to(identity_path(data_dir), identity);
}

Result<std::optional<Identity>> load_identity(const std::filesystem::path& data_dir)
{
    return load_and_migrate(identity_path(data_dir));
}

Result<std::optional<Identity>> load_identity_from(const std::filesystem::path& path) { return load_and_migrate(path); }

// For a path the caller chose: the parent folder is ensured without the tightening that
// save_identity asks for, and a bare file name, having no parent, skips that step.
Result<void> save_identity_to(const std::filesystem::path& path, const Identity& identity)
{
    if (path.has_parent_path() && !path.parent_path().empty())
        TRY(fs::ensure_dir(path.parent_path(), fs::PRIVATE_DIR_MODE, false));
    return write_identity_to(path, identity);
}

} // namespace qv::pairing
