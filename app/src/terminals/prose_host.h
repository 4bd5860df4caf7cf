#pragma once
// Workflow ("prose") runs: the gateway's node entry script runs a prepared copy of a workflow
// file; its output lines become numbered chunks that are pushed as events and polled.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/background_task.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "terminals/chunk_buffer.h"

namespace qv::prose_host {

using ProseChunk = terminals::OutputChunk;

struct ProseRunResult {
    std::string session_id;
    std::string resolved_file;
};
QV_RECORD(ProseRunResult, session_id, resolved_file)

struct ProsePollResult {
    std::vector<ProseChunk> chunks;
    std::string status;
    bool finished = false;
};
QV_RECORD(ProsePollResult, chunks, status, finished)

struct ProseCompileResult {
    bool ok = false;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};
QV_RECORD(ProseCompileResult, ok, errors, warnings)

struct ProseExample {
    std::string name;
    std::string description;
    std::string kind;
    std::string file;
    std::vector<std::string> specialists;
    uint32_t parallel_count = 1;
};
QV_RECORD(ProseExample, name, description, kind, file, specialists, parallel_count)

const std::vector<ProseExample>& prose_examples();
std::string translate_stderr_to_plain_english(std::string_view text);
// An absolute path that exists, or a relative name found under the resources' workflow
// folders; a relative name may not climb out of them.
Result<std::string> resolve_prose_file(const std::string& file_or_slug);

// How runs reach the pages: (event name, payload). Failures are the sink's own business.
using EventSink = std::function<void(std::string_view event, const Json& payload)>;

class ProseHandle;

// The workflow session table. Sessions stay until the program ends.
class ProseSessions {
public:
    // `clock` dates the runs.
    explicit ProseSessions(Clock& clock, EventSink sink = {});
    ~ProseSessions();
    ProseSessions(const ProseSessions&) = delete;
    ProseSessions& operator=(const ProseSessions&) = delete;

    Result<ProseRunResult> run(const std::string& file_or_slug, const std::optional<std::string>& user_input);
    Result<ProsePollResult> poll(const std::string& session_id, uint64_t last_seq);
    void kill(const std::string& session_id);
    // Program exit: events stop, every running group is killed and the runs' watchers end,
    // within `deadline`; false when a watcher still runs after it.
    bool end_all(std::chrono::milliseconds deadline = BackgroundTask::DEFAULT_DEADLINE);

private:
    std::shared_ptr<ProseHandle> find(const std::string& id);
    Clock& m_clock;
    EventSink m_sink;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<ProseHandle>> m_table;
    // One watcher per run: it reports the run's end.
    TaskGroup m_watchers { "qv-prose-watch" };
};

// Runs the compile mode of the entry script on the resolved file, at most `limit` long.
Result<ProseCompileResult> prose_compile(const std::string& file_or_slug,
                                         std::chrono::milliseconds limit = std::chrono::seconds(120));

} // namespace qv::prose_host
