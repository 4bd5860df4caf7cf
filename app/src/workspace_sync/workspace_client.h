#pragma once
// The workspace note sync as the program holds it: one client for the life of the process,
// its state shared with the "workspace-sync" thread, the error and event records of the
// module, and the small helpers the note exchange uses.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client.h"
#include "core/background_task.h"
#include "core/clock.h"
#include "core/json.h"

namespace qv::workspace_sync {

// The note sync's errors: the code names the kind, the message is the kind's display text.
namespace kind {
inline constexpr std::string_view NOT_LOGGED_IN = "not_logged_in";
inline constexpr std::string_view REQUEST = "request";
inline constexpr std::string_view JSON = "json";
inline constexpr std::string_view OTHER = "other";
}

namespace workspace_error {
inline Error not_logged_in() { return Error("not logged in", std::string(kind::NOT_LOGGED_IN)); }
inline Error request(std::string text) { return Error("VORA request failed: " + text, std::string(kind::REQUEST)); }
inline Error json(std::string text) { return Error("VORA JSON parse: " + text, std::string(kind::JSON)); }
inline Error other(std::string text) { return Error(std::move(text), std::string(kind::OTHER)); }
// The note sync's wording of a failed request: no token or a refused one (401, 403) is "not
// logged in"; any other failure a request error in the cloud client's words.
Error of(const cloud::Failure& failure);
}

struct WorkspaceEvent {
    int64_t event_id = 0;
    std::string note_id;
    std::string subkey;
    std::string event_kind;
};

struct WorkspaceStatus {
    bool running = false;
    int64_t last_event_id = 0;
    int64_t tasks_processed = 0;
};
QV_RECORD(WorkspaceStatus, running, last_event_id, tasks_processed)

using Console = std::function<void(std::string_view)>;

// Where the sync writes its lines; the program's is standard error. Time limits of the whole
// exchanges are those of the cloud protocol unless a test shortens them.
struct SyncOptions {
    Console console;
    std::chrono::milliseconds poll_limit { 45000 };
    std::chrono::milliseconds seed_limit { 10000 };
    std::chrono::milliseconds note_limit { 15000 };
};

// The state the client shares with its thread.
struct Shared {
    Shared(cloud::Client cloud, std::optional<std::filesystem::path> cursor_dir, SyncOptions options);

    // Asks for the token at every request: a sign-in, sign-out or relogin takes effect at the
    // next one, within a poll's pass too. The sync waits and stamps times on its clock.
    cloud::Client cloud;
    std::mutex dir_mutex;
    std::optional<std::filesystem::path> cursor_dir;
    std::atomic<int64_t> last_event_id { 0 };
    std::atomic<int64_t> tasks_processed { 0 };
    std::atomic<bool> running { false };

    Console console;
    SyncOptions options;

    // The token now; the empty text when there is none (signed out).
    std::string token() const;
    void say(std::string_view line) const;
    // Sleeps on the clock; a stop or a nudge cuts the sleep short where the clock can be woken.
    void sleep(std::chrono::milliseconds d);
    void wake();
    // Ends the current wait early (the token may have changed).
    void nudge();

private:
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
    bool m_nudged = false;
};

class WorkspaceClient {
public:
    // Every request goes through `cloud`, its base URL taken once here.
    static std::shared_ptr<WorkspaceClient> with_cursor_dir(const cloud::Client& cloud, std::optional<std::filesystem::path> cursor_dir,
                                                            SyncOptions options = {});
    ~WorkspaceClient();
    WorkspaceClient(const WorkspaceClient&) = delete;
    WorkspaceClient& operator=(const WorkspaceClient&) = delete;

    void set_cursor_dir(std::filesystem::path path);
    // The token may have changed: an idle or waiting loop asks for it again at once.
    void token_changed();
    // Starts the "workspace-sync" thread once and returns at once: resuming from the cursor
    // file or seeding from the cloud happens on that thread, never holding start-up.
    void start();
    WorkspaceStatus status() const;
    // Ends the loop and waits for the thread, at most `deadline`; false when it still runs (a
    // poll in flight ends only with its own time limit).
    bool stop(std::chrono::milliseconds deadline = BackgroundTask::DEFAULT_DEADLINE);

    const std::shared_ptr<Shared>& shared() const { return m_shared; }

private:
    WorkspaceClient() = default;
    std::shared_ptr<Shared> m_shared;
    std::mutex m_handle_mutex;
    BackgroundTask m_task;
};

// VORA_DESKTOP_DEVICE_ID (not blank), else COMPUTERNAME, else HOSTNAME, else "quorvane-desktop".
std::string desktop_device_id();
// The clock's wall time as "YYYY-MM-DDTHH:MM:SSZ".
std::string now_iso8601(Clock& clock);

// The poll of the loop and of the seed: events after `since`.
Result<std::vector<WorkspaceEvent>> poll_events(const cloud::Client& cloud, int64_t since, int wait_seconds,
                                                  std::chrono::milliseconds limit);
Result<std::vector<WorkspaceEvent>> parse_events(std::string_view body);

// Settles the cursor (resume or seed) and then polls until `running` is false.
void sync_loop(std::shared_ptr<Shared> shared, std::optional<std::filesystem::path> cursor_dir, std::string start_token);

} // namespace qv::workspace_sync
