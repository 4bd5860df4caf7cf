#pragma once
// The id under which this desktop claims agent runs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::agent_client {

// QV_DEVICE_ID trimmed when it is not blank; otherwise "qv-" and 16 lower-case hex digits of
// SipHash-1-3 (zero key) over HOSTNAME, USER (or USERNAME) and the data folder "tasks", each
// followed by one 0xFF byte (an unset variable feeds nothing). Fails when the hash cannot be
// computed: a stand-in value would give every such host the same id.
Result<std::string> device_id();

// The hashed form for given inputs (device_id() passes the environment's values).
Result<std::string> hashed_device_id(const std::optional<std::string>& hostname, const std::optional<std::string>& user,
                                     const std::filesystem::path& data_dir);

// SipHash-1-3 with a zero key of `bytes`, as a 64-bit number (little-endian output read).
Result<uint64_t> siphash13_zero_key(std::string_view bytes);

// Test fault switch: while set, SipHash fails as it does where the crypto library offers none.
void fail_hashing_for_tests(bool on = true);

} // namespace qv::agent_client
