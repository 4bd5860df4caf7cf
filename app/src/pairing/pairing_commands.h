#pragma once
// The command layer of device pairing: one shared PairingCommands per process holds the
// session table, the cloud client, the registered instance id and the pairing window.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "pairing/cloud_client.h"
#include "pairing/pairing_error.h"
#include "pairing/pairing_records.h"
#include "pairing/session_table.h"

namespace qv::pairing {

inline constexpr uint64_t SESSION_TTL_SECS = 2592000;

// When the network route may pair a phone. The route takes no credential, so it only works
// while the user has asked for it: in the desktop while the pairing panel is shown (its
// status poll keeps the window open; one pairing closes it), in quorvane-pair for the first
// minutes after start.
class PairingWindow {
public:
    explicit PairingWindow(Clock& clock) : m_clock(clock) { }
    // Open (or keep open) until `span` from now. `single_use`: one successful pairing closes
    // it, and one attempt at a time is let in.
    void keep_open(std::chrono::milliseconds span, bool single_use);
    void close();
    bool is_open();
    // Lets one attempt in; finish() must follow an admitted attempt.
    bool admit();
    void finish(bool paired);

private:
    Clock& m_clock;
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_until;
    bool m_single_use = true;
    bool m_in_flight = false;
};

inline constexpr std::chrono::seconds PANEL_WINDOW_SPAN { 30 };

class PairingCommands {
public:
    PairingCommands(std::shared_ptr<VoraHttp> http, Clock& clock,
                    std::shared_ptr<PairingState> state = std::make_shared<PairingState>());

    const std::shared_ptr<PairingState> state;
    const std::shared_ptr<VoraHttp> http;
    // Session expiries, the pairing window and the server's attempt counts go by it.
    Clock& clock;
    PairingWindow window;

    Result<std::string> require_instance_id();
    std::optional<std::string> instance_id();
    void set_instance_id(std::optional<std::string> id);

private:
    std::mutex m_mutex;
    std::optional<std::string> m_instance_id;
};

using SharedCommands = std::shared_ptr<PairingCommands>;

// Cloud base URL from VORA_BASE / VORA_URL / BRENMOOR_VORA_URL (read once) and the token from
// VORA_API_KEY, read again for every request.
SharedCommands build_pairing_state(Clock& clock);
std::string pairing_base_url();

Result<std::optional<std::string>> restore_identity(PairingCommands& commands, const std::filesystem::path& data_dir);
// The same for an identity file named directly (quorvane-pair's --identity-file).
Result<std::optional<std::string>> restore_identity_file(PairingCommands& commands, const std::filesystem::path& file);
Result<DesktopRegistration> register_desktop_self_at(PairingCommands& commands, const std::filesystem::path& file,
                                                      const std::string& frontend_fingerprint, bool private_folder);
Result<DesktopRegistration> register_desktop(PairingCommands& commands, const std::string& desktop_pubkey_b64,
                                              const std::string& fingerprint);
Result<DesktopRegistration> register_desktop_self(PairingCommands& commands, const std::filesystem::path& data_dir,
                                                   const std::string& frontend_fingerprint);
Result<void> unregister_desktop(PairingCommands& commands);
// The folder a phone may drop files into: empty (none), or an existing folder of this user
// given by its absolute path, answered in its canonical form; anything else is refused with
// the reason.
Result<std::string> check_drop_folder(std::string_view folder);
Result<std::string> set_drop_folder(PairingCommands& commands, const std::string& folder);
PairingStatus get_pairing_status(PairingCommands& commands);
std::string hostname_or_default();

Result<HandshakeResponse> initiate_pair(PairingCommands& commands, const std::string& phone_pubkey_b64,
                                         const std::string& device_name);
Result<std::vector<PairedDeviceInfo>> paired_devices(PairingCommands& commands);
Result<void> revoke_device(PairingCommands& commands, const std::string& device_id);
std::string compute_fingerprint(const std::vector<uint8_t>& key);
std::string new_session_id_string();
std::array<uint8_t, 16> session_id_raw_from_string(std::string_view id);
PairedDeviceInfo paired_device_from_json(const Json& value);

} // namespace qv::pairing
