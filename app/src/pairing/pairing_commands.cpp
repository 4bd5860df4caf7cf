/*
 * Carries out the pairing commands: registering the desktop with the cloud, choosing a drop
 * folder, pairing a phone, and listing or revoking devices. PairingCommands holds what they share:
 * the HTTP client, the session table, the pairing window and the current instance id. Registration
 * or a restored identity file sets that id, and commands that need it stop at require_instance_id
 * until then. Changes go to the cloud first and to local state only after it has accepted them, so
 * a failed request leaves the local side as it was.
 */
#include "pairing/pairing_commands.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/args.h"
#include "core/base64.h"
#include "core/crypto.h"
#include "core/env.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utf8.h"
#include "pairing/handshake.h"
#include "pairing/identity.h"

namespace qv::pairing {
namespace {

constexpr const char* NOT_REGISTERED = "desktop is not registered yet (call qv_register_desktop first)";
// The built-in cloud origin when no base URL variable is set.
constexpr const char* DEFAULT_BASE_URL = "https://api.vora.brenmoor.com";

Error storage(std::string text) { return pairing_error(kind::SESSION_STORAGE, std::move(text)); }

Json desktop_record(const std::string& pubkey, const std::string& fingerprint)
{
    DesktopRecord record;
    record.fingerprint = fingerprint;
    record.instance_name = hostname_or_default();
    record.public_key = pubkey;
    return record;
}

// A missing or non-text folder in the answer becomes an empty string, so a reply without one does
// not fail the command.
std::string drop_folder_of(const Json& answer)
{
    if (answer.is_object() && answer.contains("mobile_drop_folder") && answer["mobile_drop_folder"].is_string())
        return answer["mobile_drop_folder"].get<std::string>();
    return "";
}

// Steps shared by both registrations: send the record, then hold the id.
Result<DesktopRegistration> send_registration(PairingCommands& commands, const std::string& id, const std::string& pubkey,
                                               const std::string& fingerprint)
{
    auto answer = TRY(commands.http->put_desktop(id, desktop_record(pubkey, fingerprint)));
    std::string folder = drop_folder_of(answer);
    // Set only after the cloud accepted the record; on failure the id held before, or none, stays
    // in force.
    commands.set_instance_id(id);
    return DesktopRegistration { id, pubkey, fingerprint, pairing_capabilities(), folder };
}

// Missing, fractional and non-numeric values all become 0, so one odd timestamp does not spoil a
// device list.
int64_t integer_seconds(const Json& obj, const char* key)
{
    if (!obj.contains(key))
        return 0;
    const Json& v = obj[key];
    // Unsigned values are tested first because is_number_integer is true for them as well.
    // Anything above the int64_t maximum becomes 0 instead of turning negative.
    if (v.is_number_unsigned())
        return v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(v.get<uint64_t>());
    if (v.is_number_integer())
        return v.get<int64_t>();
    return 0;
}

std::string text_of(const Json& obj, const char* key)
{
    return obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : std::string();
}

} // namespace

// --- window ---------------------------------------------------------------------------------

void PairingWindow::keep_open(std::chrono::milliseconds span, bool single_use)
{
    // A call can lengthen the window but not shorten it: with 60 seconds left, a request for 30
    // leaves the 60. The single-use setting, in contrast, is taken from the latest call.
    std::lock_guard lock(m_mutex);
    auto until = m_clock.now() + span;
    if (!m_until || *m_until < until)
        m_until = until;
    m_single_use = single_use;
}

void PairingWindow::close()
{
    std::lock_guard lock(m_mutex);
    m_until.reset();
}

bool PairingWindow::is_open()
{
    std::lock_guard lock(m_mutex);
    return m_until && m_clock.now() < *m_until;
}

// Asks whether a pairing attempt may start now. In single-use mode a yes also takes the only
// place, so the caller must report the outcome through finish, or later attempts stay refused. The
// time test and the claim share one lock, so two phones cannot both get in.
bool PairingWindow::admit()
{
    std::lock_guard lock(m_mutex);
    if (!m_until || m_clock.now() >= *m_until)
        return false;
    if (m_single_use) {
        if (m_in_flight)
            return false;
        m_in_flight = true;
    }
    return true;
}

// Frees the place taken by admit. A successful pairing also closes a single-use window, while a
// failed one leaves it open for another try until its time runs out. Without single use there is
// nothing to release.
void PairingWindow::finish(bool paired)
{
    std::lock_guard lock(m_mutex);
    if (!m_single_use)
        return;
    m_in_flight = false;
    if (paired)
        m_until.reset();
}

// --- commands state ---------------------------------------------------------------------------

PairingCommands::PairingCommands(std::shared_ptr<VoraHttp> http_client, Clock& clock, std::shared_ptr<PairingState> table)
    : state(std::move(table))
    , http(std::move(http_client))
    , clock(clock)
    , window(clock)
{
}

// Returns a copy taken under the lock, so a command keeps one id throughout even if another thread
// registers or unregisters meanwhile.
Result<std::string> PairingCommands::require_instance_id()
{
    std::lock_guard lock(m_mutex);
    if (!m_instance_id)
        return perr(kind::INVALID_INPUT, NOT_REGISTERED);
    return *m_instance_id;
}

std::optional<std::string> PairingCommands::instance_id()
{
    std::lock_guard lock(m_mutex);
    return m_instance_id;
}

void PairingCommands::set_instance_id(std::optional<std::string> id)
{
    std::lock_guard lock(m_mutex);
    m_instance_id = std::move(id);
}

// The first usable variable wins, in the order listed. Unset, blank or non-UTF-8 values are passed
// over, and the chosen value is returned untrimmed.
std::string pairing_base_url()
{
    for (const char* name : { "VORA_BASE", "VORA_URL", "BRENMOOR_VORA_URL" }) {
        auto v = env::get(name);
        if (v && utf8::is_valid(*v) && !text::trim_white_space(*v).empty())
            return *v;
    }
    return DEFAULT_BASE_URL;
}

SharedCommands build_pairing_state(Clock& clock)
{
    // The desktop API takes the session key as the environment holds it, sent as it is.
    auto token = cloud::token_from([]() -> Result<std::string> {
        auto v = env::get("VORA_API_KEY");
        // An unset or non-UTF-8 key gives an empty string as a success, not an error.
        return v && utf8::is_valid(*v) ? *v : std::string();
    });
    // The base URL is read once, when this closure is built; later changes to the environment do
    // not reach this client.
    cloud::Context context { .base_url = [base = pairing_base_url()] { return base; }, .token = std::move(token), .clock = clock };
    return std::make_shared<PairingCommands>(std::make_shared<LiveVoraHttp>(cloud::Client(std::move(context))), clock);
}

std::string hostname_or_default()
{
    auto v = env::get("HOSTNAME");
    if (v && !v->empty() && utf8::is_valid(*v))
        return *v;
    return "Quorvane Desktop";
}

// With no file it succeeds with an empty optional and leaves the held id untouched; nothing is
// created here. An existing file in the older form is rewritten by the load.
Result<std::optional<std::string>> restore_identity_file(PairingCommands& commands, const std::filesystem::path& file)
{
    auto loaded = load_identity_from(file);
    if (!loaded)
        return std::unexpected(storage("pairing identity file is corrupt: " + loaded.error().message));
    if (!*loaded)
        return std::optional<std::string>();
    std::string id = (*loaded)->instance_id;
    commands.set_instance_id(id);
    return std::optional<std::string>(id);
}

Result<std::optional<std::string>> restore_identity(PairingCommands& commands, const std::filesystem::path& data_dir)
{
    return restore_identity_file(commands, identity_path(data_dir));
}

// Registers a key and fingerprint supplied by the caller, without touching the identity file. A
// held id is reused, so registering again updates the same desktop; otherwise a new id is made,
// and it is kept in memory only.
Result<DesktopRegistration> register_desktop(PairingCommands& commands, const std::string& desktop_pubkey_b64,
                                              const std::string& fingerprint)
{
    if (desktop_pubkey_b64.empty())
        return perr(kind::INVALID_INPUT, "desktop_pubkey_b64 is empty");
    if (fingerprint.empty())
        return perr(kind::INVALID_INPUT, "fingerprint is empty");
    std::string id = commands.instance_id().value_or(generate_instance_id());
    return send_registration(commands, id, desktop_pubkey_b64, fingerprint);
}

// Registers with the stored identity, creating and saving one first when the file is missing. It
// is saved before the cloud hears of it, so a failed request leaves an identity that the next call
// reuses.
Result<DesktopRegistration> register_desktop_self_at(PairingCommands& commands, const std::filesystem::path& file,
                                                      const std::string& frontend_fingerprint, bool private_folder)
{
    auto loaded = load_identity_from(file);
    if (!loaded)
        return std::unexpected(storage("pairing identity file is corrupt: " + loaded.error().message));
    Identity identity;
    if (*loaded) {
        identity = std::move(**loaded);
    } else {
        auto made = generate_in_memory_identity(now_unix(commands.clock));
        if (!made)
            return std::unexpected(storage("could not create pairing identity: " + made.error().message));
        // save_identity wants the data directory and appends pairing/identity.json itself, hence
        // two levels up: /d/pairing/identity.json gives /d. Pass private_folder only for a file
        // laid out that way, or the identity lands somewhere else.
        auto saved = private_folder ? save_identity(file.parent_path().parent_path(), *made) : save_identity_to(file, *made);
        if (!saved)
            return std::unexpected(storage("could not create pairing identity: " + saved.error().message));
        identity = std::move(*made);
    }
    // Registration sends only the public key, so the secret is wiped before the network call
    // instead of staying in memory during it.
    crypto::wipe(identity.desktop_secret_key);
    // A blank fingerprint from the caller falls back to the stored one; any other is sent as
    // given, untrimmed.
    std::string fingerprint =
        text::trim_white_space(frontend_fingerprint).empty() ? identity.fingerprint : frontend_fingerprint;
    std::string id = commands.instance_id().value_or(identity.instance_id);
    return send_registration(commands, id, identity.desktop_pubkey_b64, fingerprint);
}

Result<DesktopRegistration> register_desktop_self(PairingCommands& commands, const std::filesystem::path& data_dir,
                                                   const std::string& frontend_fingerprint)
{
    return register_desktop_self_at(commands, identity_path(data_dir), frontend_fingerprint, true);
}

// The cloud's delete comes first. If it fails, the id and the sessions remain, so the command can
// be repeated; after it succeeds the sessions are revoked before the id is forgotten.
Result<void> unregister_desktop(PairingCommands& commands)
{
    auto id = TRY(commands.require_instance_id());
    TRY(commands.http->delete_desktop(id));
    commands.state->revoke_instance(id);
    commands.set_instance_id(std::nullopt);
    return {};
}

// Returns the folder's canonical path, or an empty string when the input is blank. The checks run
// on the path with links resolved: a link in the home folder that points to /etc is judged as /etc
// and refused.
Result<std::string> check_drop_folder(std::string_view folder)
{
    auto bad = [](std::string why) { return std::unexpected(pairing_error(kind::INVALID_INPUT, std::move(why))); };
    std::string given(text::trim_white_space(folder));
    if (given.empty())
        return given; // no drop folder: the phone gets no file access
    if (!utf8::is_valid(given) || given.front() != '/')
        return bad("the drop folder must be an absolute path, starting with /");
    char* real = ::realpath(given.c_str(), nullptr);
    // realpath needs every component to exist, so a folder that has not been created yet is
    // refused here. The buffer it returns is malloc'd and must be freed.
    if (!real)
        return bad(fmt::format("the drop folder {} cannot be used: {}", given, text::os_error(errno)));
    std::string canonical(real);
    std::free(real);
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return bad(fmt::format("the drop folder {} is not a folder", given));
    // The phone writes there: a folder under the user's home that the user owns, nothing of
    // the system's.
    std::string home;
    if (auto h = paths::home()) {
        // Home is resolved as well; otherwise a home reached through a link would not be a prefix
        // of the canonical folder.
        if (char* real_home = ::realpath(h->c_str(), nullptr)) {
            home = real_home;
            std::free(real_home);
        }
    }
    // The slash added to home keeps /home/abc from passing as inside /home/ab. A home of "/" is
    // ruled out because every absolute path would match it; an unknown home refuses every folder.
    bool under_home = !home.empty() && home != "/"
        && (canonical == home || canonical.starts_with(home.ends_with('/') ? home : home + "/"));
    if (!under_home)
        return bad(fmt::format("the drop folder {} is outside your home folder", given));
    if (st.st_uid != ::geteuid())
        return bad(fmt::format("the drop folder {} belongs to another user", given));
    // Checked again because a valid name can lead through a link to one that is not UTF-8, and
    // this text goes into a JSON record.
    if (!utf8::is_valid(canonical))
        return bad(fmt::format("the drop folder {} leads to a name that is not valid text", given));
    return canonical;
}

// The folder is checked before the request, so a refused one never reaches the cloud. A blank
// folder is sent as an empty string, and the result is the folder the cloud reports, not the one
// passed in.
Result<std::string> set_drop_folder(PairingCommands& commands, const std::string& folder)
{
    auto id = TRY(commands.require_instance_id());
    Json record = DropFolderRecord { TRY(check_drop_folder(folder)) };
    auto answer = TRY(commands.http->post_drop_folder(id, record));
    return drop_folder_of(answer);
}

PairingStatus get_pairing_status(PairingCommands& commands)
{
    std::string id = commands.instance_id().value_or("");
    PairingStatus s;
    s.active_session_count = commands.state->active_count(now_unix(commands.clock));
    if (!id.empty()) {
        // A failed request counts as zero devices, so the status can still be shown offline;
        // without an id no request is made.
        auto list = commands.http->get_paired_devices(id);
        s.paired_device_count = list ? list->size() : 0;
    }
    s.registered = !id.empty();
    s.instance_id = id;
    s.drop_folder = "";
    return s;
}

// The first eight digest bytes as 16 hex digits without hyphens, unlike the grouped 18 digits of
// fingerprint_from_pubkey; the two forms cannot be compared as text.
std::string compute_fingerprint(const std::vector<uint8_t>& key)
{
    auto digest = crypto::sha256(crypto::to_string(key));
    return crypto::hex_encode(crypto::Bytes(digest.begin(), digest.begin() + 8));
}

std::string new_session_id_string()
{
    auto bytes = crypto::random_bytes(16);
    return crypto::hex_encode(bytes ? *bytes : crypto::Bytes(16, 0));
}

// Turns 32 hex digits back into 16 bytes. Pairs with a non-hex digit are skipped, a lone last
// digit is ignored, bytes past the sixteenth are dropped, and short input leaves zeros at the end:
// "0aff" gives 0a, ff and fourteen zeros.
std::array<uint8_t, 16> session_id_raw_from_string(std::string_view id)
{
    std::array<uint8_t, 16> out {};
    size_t n = 0;
    for (size_t i = 0; i + 1 < id.size() && n < 16; i += 2) {
        int hi = crypto::hex_digit_value(id[i]);
        int lo = crypto::hex_digit_value(id[i + 1]);
        if (hi < 0 || lo < 0)
            continue;
        out[n++] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out;
}

// Pairs one phone: checks the input, records the device in the cloud, seals a fresh secret to the
// phone's key, then stores the session. The secret goes back only in encrypted form, and local
// copies are wiped on success and on failure alike.
Result<HandshakeResponse> initiate_pair(PairingCommands& commands, const std::string& phone_pubkey_b64,
                                         const std::string& device_name)
{
    auto instance = TRY(commands.require_instance_id());
    if (phone_pubkey_b64.empty())
        return perr(kind::INVALID_INPUT, "phone_pubkey_b64 is empty");
    auto key = base64::decode(phone_pubkey_b64);
    if (!key)
        return perr(kind::INVALID_INPUT, "phone_pubkey_b64 not base64: " + key.error().message);
    if (key->size() != 32)
        return perr(kind::INVALID_INPUT, fmt::format("phone_pubkey must be 32 bytes, got {}", key->size()));
    if (device_name.empty())
        return perr(kind::INVALID_INPUT, "device_name is empty");
    // A full table is refused before the cloud records a phone that would get no session.
    uint64_t now = now_unix(commands.clock);
    if (commands.state->active_count(now) >= commands.state->max_sessions())
        return perr(kind::LIMIT, fmt::format("too many active pairing sessions (limit {})", commands.state->max_sessions()));

    std::string device_id = generate_instance_id();
    Json record = PairedDeviceRecord { device_id, device_name, compute_fingerprint(*key) };
    auto answer = TRY(commands.http->post_paired_device(instance, record));
    // The cloud must echo the device id sent. A missing, malformed or different id ends the
    // pairing before any secret is made.
    const Json* echoed = answer.is_object() && answer.contains("device_id") ? &answer["device_id"] : nullptr;
    std::optional<std::string> echoed_id;
    if (echoed && echoed->is_string())
        if (auto u = parse_uuid(echoed->get<std::string>()))
            echoed_id = *u;
    if (!echoed_id)
        return perr(kind::MALFORMED_JSON,
                    "VORA did not return a device_id UUID, got: " + (echoed ? dump_compact(*echoed) : std::string("(absent)")));
    if (*echoed_id != device_id)
        return perr(kind::MALFORMED_JSON, fmt::format("VORA echoed device_id {} but we sent {}", *echoed_id, device_id));

    // Read again because the request may have taken a while; the session's lifetime counts from
    // here.
    now = now_unix(commands.clock);
    std::string session_id = new_session_id_string();
    auto secret_bytes = crypto::random_bytes(32);
    if (!secret_bytes)
        return perr(kind::CRYPTO, "random source failed");
    std::array<uint8_t, 32> secret {};
    std::copy(secret_bytes->begin(), secret_bytes->end(), secret.begin());
    auto scope = locked_v1_scope();
    std::vector<std::string> names;
    for (auto c : scope)
        names.emplace_back(capability_name(c));
    // The handshake is built before the session is stored, so a key it cannot use leaves no
    // session behind. Both get the same scope, lifetime and start time, which keeps the phone's
    // view in step with the table.
    auto hs = desktop_issue_handshake(*key, session_id_raw_from_string(session_id), *secret_bytes, names, SESSION_TTL_SECS, now);
    crypto::wipe(*secret_bytes);
    if (!hs) {
        OPENSSL_cleanse(secret.data(), secret.size());
        return perr(kind::CRYPTO, hs.error().message);
    }
    auto minted = commands.state->mint(session_id, secret, instance, device_id, device_name, scope, SESSION_TTL_SECS, now);
    OPENSSL_cleanse(secret.data(), secret.size());
    if (!minted) {
        // The limit can still be hit here despite the earlier count, since another pairing may
        // have filled the table during the request.
        if (minted.error().code == "limit")
            return perr(kind::LIMIT, minted.error().message);
        return std::unexpected(storage(minted.error().message));
    }
    return HandshakeResponse { session_id, hs->ephemeral_pub_b64, hs->encrypted_secret_b64, std::move(names), hs->expires_at_unix };
}

// Never fails: a field that is missing or of the wrong type keeps its default, so a damaged entry
// still appears in the list. phone_pubkey_b64 is filled from phone_pubkey_fp, so do not decode it
// as a key.
PairedDeviceInfo paired_device_from_json(const Json& v)
{
    PairedDeviceInfo info;
    if (!v.is_object())
        return info;
    if (v.contains("device_id") && v["device_id"].is_string())
        if (auto u = parse_uuid(v["device_id"].get<std::string>()))
            info.device_id = *u;
    info.device_name = text_of(v, "device_name");
    info.phone_pubkey_b64 = text_of(v, "phone_pubkey_fp");
    info.paired_at_unix = integer_seconds(v, "paired_at");
    info.last_seen_at_unix = integer_seconds(v, "last_seen_at");
    return info;
}

Result<std::vector<PairedDeviceInfo>> paired_devices(PairingCommands& commands)
{
    auto id = TRY(commands.require_instance_id());
    auto list = TRY(commands.http->get_paired_devices(id));
    std::vector<PairedDeviceInfo> out;
    for (const auto& e : list)
        out.push_back(paired_device_from_json(e));
    return out;
}

// The device's local sessions are revoked only after the cloud has deleted it; if that request
// fails, they stay active and the error is returned.
Result<void> revoke_device(PairingCommands& commands, const std::string& device_id)
{
    auto id = TRY(commands.require_instance_id());
    TRY(commands.http->delete_paired_device(id, device_id));
    commands.state->revoke_device(device_id);
    return {};
}

} // namespace qv::pairing
