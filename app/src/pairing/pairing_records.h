#pragma once
// Result records of the pairing commands. Each is written as one JSON object with its keys in declared order; an empty optional
// is written as null and no key is ever left out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace qv::pairing {

struct PairingStatus {
    bool registered = false;
    std::string instance_id;
    uint64_t active_session_count = 0;
    uint64_t paired_device_count = 0;
    std::string drop_folder;
};
QV_RECORD(PairingStatus, registered, instance_id, active_session_count, paired_device_count, drop_folder)

inline const std::vector<std::string>& pairing_capabilities()
{
    static const std::vector<std::string> names { "chat",           "sessions:rw",     "modules:list",    "modules:invoke",
                                                  "voice:passthrough", "filesystem:read", "filesystem:write" };
    return names;
}

struct DesktopRegistration {
    std::string instance_id;
    std::string desktop_pubkey_b64;
    std::string fingerprint;
    std::vector<std::string> capabilities = pairing_capabilities();
    std::string drop_folder;
};
QV_RECORD(DesktopRegistration, instance_id, desktop_pubkey_b64, fingerprint, capabilities, drop_folder)

struct HandshakeResponse {
    std::string session_id;
    std::string ephemeral_pub_b64;
    std::string encrypted_secret_b64;
    std::vector<std::string> capabilities = pairing_capabilities();
    uint64_t expires_at_unix = 0;
};
QV_RECORD(HandshakeResponse, session_id, ephemeral_pub_b64, encrypted_secret_b64, capabilities, expires_at_unix)

// What a phone sends to start pairing; `extra` is room for later fields and is not read.
struct InitiatePairRequest {
    std::string phone_pubkey_b64;
    std::string device_name;
    Json extra;

    static constexpr record::Rules RULES { .defaulted = "extra" };
};
QV_RECORD(InitiatePairRequest, phone_pubkey_b64, device_name, extra)

// The records sent to the cloud's desktop API.

// This desktop, as registered.
struct DesktopRecord {
    std::string endpoint_kind = "lan_or_relay";
    std::string fingerprint;
    std::string instance_name;
    std::string public_key;
};
QV_RECORD(DesktopRecord, endpoint_kind, fingerprint, instance_name, public_key)

// A phone being paired.
struct PairedDeviceRecord {
    std::string device_id;
    std::string device_name;
    std::string device_pubkey_fp;
};
QV_RECORD(PairedDeviceRecord, device_id, device_name, device_pubkey_fp)

struct DropFolderRecord {
    std::string mobile_drop_folder;
};
QV_RECORD(DropFolderRecord, mobile_drop_folder)

// Where phones reach this desktop now; no address is written as null.
struct HeartbeatRecord {
    std::optional<std::string> endpoint;
    std::string endpoint_kind;
};
QV_RECORD(HeartbeatRecord, endpoint, endpoint_kind)

struct PairedDeviceInfo {
    std::string device_id = "00000000-0000-0000-0000-000000000000";
    std::string device_name;
    std::string phone_pubkey_b64;
    int64_t paired_at_unix = 0;
    int64_t last_seen_at_unix = 0;
};
QV_RECORD(PairedDeviceInfo, device_id, device_name, phone_pubkey_b64, paired_at_unix, last_seen_at_unix)

} // namespace qv::pairing
