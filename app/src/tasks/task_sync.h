#pragma once
// One pass of the cloud task sync: push every local task, pull the cloud's changes, merge by
// updated_at. The task file lock is held only around file work, never across a request.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/error.h"

namespace qv::credential_store {
class CredentialStore;
}
namespace qv::dispatch {
class Registry;
}
namespace qv::cloud {
class Client;
}

namespace qv::tasks {

struct SyncReport {
    std::string last_sync;
    uint64_t pushed = 0;
    uint64_t push_errors = 0;
    uint64_t pulled = 0;
    uint64_t added = 0;
    uint64_t updated = 0;
};

struct SyncLimits {
    std::chrono::milliseconds push_timeout { 30000 };
    std::chrono::milliseconds pull_timeout { 30000 };
};

// Whether a caller-given server may receive the account token: https, or http to loopback.
bool server_may_get_token(std::string_view server);

// The token of `cloud` (the account's), else the stored per-feature token, with the sync's
// texts when neither.
Result<std::string> choose_sync_token(const cloud::Client& cloud, credential_store::CredentialStore& store,
                                      const std::filesystem::path& tasks_path);

// Backfills ids and times, then syncs through `cloud`, every request of the pass over one
// connection to its base URL as it is now. Its token is asked after the backfill save (a pass
// without a token still leaves the file backfilled), and again for each request. Backfilled
// times and the pass's start are the clock's of `cloud`.
Result<SyncReport> sync(const cloud::Client& cloud, const std::filesystem::path& tasks_path, const SyncLimits& limits = {});

std::string report_line(const SyncReport& report);

void register_sync_commands(dispatch::Registry& registry);

} // namespace qv::tasks
