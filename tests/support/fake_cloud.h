#pragma once
// A stand-in for the VORA cloud: an HTTP(S) server on 127.0.0.1 with an ephemeral port.
// Tests script replies per route (status, body, headers, delay, or no answer at all) and
// read back every request it received. Unknown routes answer 404. Programs under test are
// pointed at it with VORA_BASE / VORA_API_URL set to base_url(); with TLS on, they trust
// TestCa::shared() through QV_TEST_CA_FILE.
//
// Route patterns: an exact path ("/v1/auth/me"), "{name}" for one path segment
// ("/v1/agent-tasks/{id}"), or a trailing "*" for any rest ("/v1/users/me/*").
// Method "*" matches every method. The route added last wins, so a test's own routes
// override the built-in defaults. The defaults are one file per subsystem under
// support/fake_cloud/, listed in support/fake_cloud/routes.h.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace qv::testing {

struct RecordedRequest {
    std::string method;
    std::string path; // as sent, still URL-encoded, without the query
    std::string query; // the text after '?', empty when none
    std::multimap<std::string, std::string> headers; // names lower-cased
    std::string body;
    // The client's source port: requests that share it came over one connection.
    int remote_port = 0;

    std::optional<std::string> header(const std::string& lower_name) const;
    // The body as JSON; null when it is not JSON.
    nlohmann::json json() const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay { 0 };
    // Accept the request and never answer it (until the server stops).
    bool never_answer = false;

    static Reply json(int status, const nlohmann::json& body);
    static Reply text(int status, std::string body);
    static Reply redirect(int status, std::string location);
    static Reply hang();
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeCloud {
public:
    struct Options {
        bool tls = false; // serve HTTPS with the test CA's localhost certificate
        bool defaults = true; // install the built-in cloud routes
        // PEM files for TLS; empty means TestCa::shared().
        std::string cert_file;
        std::string key_file;
    };

    // The token and account the default routes hand out.
    static constexpr const char* DEFAULT_TOKEN = "fake-cloud-token-0123456789abcdef";
    static constexpr const char* DEFAULT_EMAIL = "user@example.com";
    static constexpr const char* DEFAULT_TIER = "pro";

    FakeCloud();
    explicit FakeCloud(Options options);
    ~FakeCloud();
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT" (or https://).
    std::string base_url() const;

    // Standing reply of a route (replaces an earlier one with the same method and pattern).
    void on(std::string method, std::string pattern, Reply reply);
    void on(std::string method, std::string pattern, Handler handler);
    // One-shot replies, served in order before the route's standing reply.
    void enqueue(std::string method, std::string pattern, Reply reply);
    void remove(std::string_view method, std::string_view pattern);
    void install_defaults();

    // Scripts routes from JSON (the format the qv-fake-cloud program reads):
    // {"routes": [{"method", "path", "status", "body" | "json", "content_type", "headers": {..},
    //              "delay_ms", "never_answer", "times"}]}; "times" makes one-shot replies.
    Result<void> load_script(const nlohmann::json& script);

    std::vector<RecordedRequest> requests() const;
    // Requests with this method and exact (still encoded) path.
    std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
    size_t count(std::string_view method, std::string_view path) const;
    // Waits until a matching request has arrived; the first one, or nothing on time-out.
    std::optional<RecordedRequest> wait_for(std::string_view method, std::string_view path,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clear_requests();

    // Called with every request as it arrives (before its reply), e.g. to log it.
    void set_observer(std::function<void(const RecordedRequest&)> observer);

    // Releases hanging and delayed replies and stops the server. The destructor calls it.
    void stop();

    // What a subsystem's default routes keep between requests: one object of each type, made
    // on first use, so its routes and the helpers below see the same store.
    template <class T>
    std::shared_ptr<T> state() const
    {
        return std::static_pointer_cast<T>(state_slot(typeid(T), [] { return std::make_shared<T>(); }));
    }

    // --- workspace events, notes and calendar ----------------------------------------------
    // The default routes keep a workspace event history, notes with versioned subkeys (a PUT
    // of a subkey adds an event, as the cloud does) and a calendar of events.
    // Appends an event and answers its id (ids count up from 1).
    int64_t add_workspace_event(const std::string& note_id, const std::string& subkey, const std::string& kind = "upsert");
    // Sets a subkey's value without adding an event.
    void set_note_subkey(const std::string& note_id, const std::string& subkey, nlohmann::json value);
    // name -> value of a note's subkeys; null when the note does not exist.
    nlohmann::json note_subkeys(const std::string& note_id) const;
    // Stores an event as the calendar answers it (an id is given when it has none); its id.
    int64_t add_calendar_event(nlohmann::json event);
    nlohmann::json calendar_events() const;
    void set_calendars(nlohmann::json calendars);
    void set_categories(nlohmann::json categories);

    // --- what the stores hold, saved and restored ------------------------------------------
    // A store that can be saved registers itself under a name: `save` gives what it holds as
    // JSON, `load` replaces that (and throws on a form it cannot take).
    void keep(std::string name, std::function<nlohmann::json()> save, std::function<void(const nlohmann::json&)> load);
    // {name: what it holds} of every registered store.
    nlohmann::json saved_state() const;
    // Replaces what each registered store named in `state` holds. When one of them cannot take
    // its part, every store is put back as it was and the error names that store.
    Result<void> restore_state(const nlohmann::json& state);
    // Called after each request that may have changed a store (any method but GET, HEAD and
    // OPTIONS) once its handler has answered, one call at a time.
    void set_change_observer(std::function<void()> observer);

    struct Impl;

private:
    std::shared_ptr<void> state_slot(std::type_index type, const std::function<std::shared_ptr<void>()>& make) const;

    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
    bool m_tls = false;
};

// The JSON form of a recorded request (headers as an object of lower-case names).
nlohmann::json to_json(const RecordedRequest& request);

} // namespace qv::testing
