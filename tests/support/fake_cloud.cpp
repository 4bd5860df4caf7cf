#include "support/fake_cloud.h"

#include <algorithm>
#include <map>
#include <set>
#include <atomic>
#include <memory>
#include <mutex>
#include <cctype>
#include <deque>
#include <stdexcept>

#include <httplib.h>

#include "core/text.h"
#include "support/test_ca.h"

namespace qv::testing {

namespace {

std::vector<std::string_view> split_path(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

bool pattern_matches(std::string_view pattern, std::string_view path)
{
    if (pattern.ends_with("*"))
        return path.starts_with(pattern.substr(0, pattern.size() - 1));
    auto p = split_path(pattern);
    auto s = split_path(path);
    if (p.size() != s.size())
        return false;
    for (size_t i = 0; i < p.size(); ++i) {
        bool wildcard = p[i].size() >= 2 && p[i].front() == '{' && p[i].back() == '}';
        if (wildcard ? s[i].empty() : p[i] != s[i])
            return false;
    }
    return true;
}

struct Route {
    std::string method; // upper case, or "*"
    std::string pattern;
    Handler standing;
    std::deque<Reply> queued;
};

} // namespace

struct FakeCloud::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Route> routes;
    std::vector<RecordedRequest> recorded;
    std::function<void(const RecordedRequest&)> observer;
    bool stopping = false;

    Route* find_route_locked(const std::string& method, const std::string& path)
    {
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            if ((it->method == "*" || it->method == method || (method == "HEAD" && it->method == "GET"))
                && pattern_matches(it->pattern, path))
                return &*it;
        }
        return nullptr;
    }

    Route& route_slot_locked(const std::string& method, const std::string& pattern)
    {
        for (auto& r : routes) {
            if (r.method == method && r.pattern == pattern)
                return r;
        }
        routes.push_back(Route { method, pattern, {}, {} });
        return routes.back();
    }

    void handle(const httplib::Request& in, httplib::Response& out)
    {
        RecordedRequest rec;
        rec.method = in.method;
        rec.remote_port = in.remote_port;
        auto q = in.target.find('?');
        rec.path = in.target.substr(0, q);
        if (q != std::string::npos)
            rec.query = in.target.substr(q + 1);
        for (const auto& [k, v] : in.headers) {
            // The server's own bookkeeping headers are not part of what the client sent.
            if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
                continue;
            rec.headers.emplace(text::ascii_lower(k), v);
        }
        rec.body = in.body;

        Reply reply;
        std::function<void(const RecordedRequest&)> obs;
        Handler handler;
        {
            std::lock_guard lock(mutex);
            recorded.push_back(rec);
            obs = observer;
            Route* route = find_route_locked(text::ascii_upper(rec.method), rec.path);
            if (!route) {
                reply = Reply::json(404, { { "error", "not found" }, { "path", rec.path } });
            } else if (!route->queued.empty()) {
                reply = std::move(route->queued.front());
                route->queued.pop_front();
            } else {
                handler = route->standing;
            }
        }
        changed.notify_all();
        if (obs)
            obs(rec);
        if (handler) {
            try {
                reply = handler(rec);
            } catch (const std::exception& e) {
                reply = Reply::text(500, std::string("fake cloud handler threw: ") + e.what());
            }
        }

        if (reply.never_answer || reply.delay.count() > 0) {
            std::unique_lock lock(mutex);
            if (reply.never_answer)
                changed.wait(lock, [&] { return stopping; });
            else
                changed.wait_for(lock, reply.delay, [&] { return stopping; });
        }

        out.status = reply.status;
        for (const auto& [k, v] : reply.headers)
            out.set_header(k.c_str(), v);
        if (!reply.body.empty() || !reply.content_type.empty())
            out.set_content(reply.body, reply.content_type.c_str());
    }
};

std::optional<std::string> RecordedRequest::header(const std::string& lower_name) const
{
    auto it = headers.find(lower_name);
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

nlohmann::json RecordedRequest::json() const
{
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

Reply Reply::json(int status, const nlohmann::json& body)
{
    Reply r;
    r.status = status;
    r.body = body.dump();
    return r;
}

Reply Reply::text(int status, std::string body)
{
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/plain";
    return r;
}

Reply Reply::redirect(int status, std::string location)
{
    Reply r;
    r.status = status;
    r.content_type = "text/plain";
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

Reply Reply::hang()
{
    Reply r;
    r.never_answer = true;
    return r;
}

FakeCloud::FakeCloud()
    : FakeCloud(Options {})
{
}

FakeCloud::FakeCloud(Options options)
    : m_impl(std::make_unique<Impl>())
    , m_tls(options.tls)
{
    if (options.tls) {
        std::string cert = options.cert_file, key = options.key_file;
        if (cert.empty() || key.empty()) {
            const auto& ca = TestCa::shared();
            cert = ca.cert_file().string();
            key = ca.key_file().string();
        }
        auto ssl = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        if (!ssl->is_valid())
            throw std::runtime_error("fake cloud: TLS server could not load " + cert);
        m_impl->server = std::move(ssl);
    } else {
        m_impl->server = std::make_unique<httplib::Server>();
    }
    auto& svr = *m_impl->server;
    svr.set_tcp_nodelay(true);
    svr.set_keep_alive_timeout(1);
    // Keeps a connection for a whole sync pass (the library closes after 5 requests otherwise).
    svr.set_keep_alive_max_count(1000);
    svr.set_read_timeout(5, 0);
    svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
    auto h = [impl = m_impl.get()](const httplib::Request& in, httplib::Response& out) { impl->handle(in, out); };
    // "." stops at CR and LF, and decoded paths may hold them.
    const char* any = R"([\s\S]*)";
    svr.Get(any, h);
    svr.Post(any, h);
    svr.Put(any, h);
    svr.Patch(any, h);
    svr.Delete(any, h);
    svr.Options(any, h);

    m_port = svr.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("fake cloud: cannot bind 127.0.0.1");
    if (options.defaults)
        install_defaults();
    m_impl->thread = std::thread([&svr] { svr.listen_after_bind(); });
    // Connections queue in the backlog already; wait only so that stop() right away is safe.
    for (int i = 0; i < 500 && !svr.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeCloud::~FakeCloud()
{
    stop();
}

void FakeCloud::stop()
{
    if (!m_impl || !m_impl->server)
        return;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->changed.notify_all();
    m_impl->server->stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

std::string FakeCloud::base_url() const
{
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port);
}

void FakeCloud::on(std::string method, std::string pattern, Reply reply)
{
    on(std::move(method), std::move(pattern), Handler([reply](const RecordedRequest&) { return reply; }));
}

void FakeCloud::on(std::string method, std::string pattern, Handler handler)
{
    std::lock_guard lock(m_impl->mutex);
    method = text::ascii_upper(std::move(method));
    // Re-adding moves the route to the end, so it wins over older overlapping patterns.
    auto& routes = m_impl->routes;
    std::deque<Reply> queued;
    for (auto it = routes.begin(); it != routes.end(); ++it) {
        if (it->method == method && it->pattern == pattern) {
            queued = std::move(it->queued);
            routes.erase(it);
            break;
        }
    }
    routes.push_back(Route { method, std::move(pattern), std::move(handler), std::move(queued) });
}

void FakeCloud::enqueue(std::string method, std::string pattern, Reply reply)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->route_slot_locked(text::ascii_upper(std::move(method)), pattern).queued.push_back(std::move(reply));
}

void FakeCloud::remove(std::string_view method, std::string_view pattern)
{
    std::lock_guard lock(m_impl->mutex);
    std::string m = text::ascii_upper(std::string(method));
    std::erase_if(m_impl->routes, [&](const Route& r) { return r.method == m && r.pattern == pattern; });
}

void FakeCloud::install_defaults()
{
    // Login: a token and the account, with the e-mail the client sent when it sent one.
    on("POST", "/v1/users/login", [](const RecordedRequest& req) {
        auto body = req.json();
        std::string email = DEFAULT_EMAIL;
        if (body.is_object() && body.contains("email") && body["email"].is_string())
            email = body["email"].get<std::string>();
        return Reply::json(
            200, { { "token", DEFAULT_TOKEN }, { "user", { { "email", email }, { "tier", DEFAULT_TIER } } } });
    });
    on("GET", "/v1/auth/me", [](const RecordedRequest& req) {
        if (!req.header("authorization").value_or("").starts_with("Bearer "))
            return Reply::json(401, { { "error", "missing bearer token" } });
        return Reply::json(200,
            { { "tier", DEFAULT_TIER }, { "plan_code", "pro_monthly" }, { "name", nullptr },
                { "email", DEFAULT_EMAIL }, { "usage", { { "used", 150 }, { "limit", 1000 } } } });
    });
    on("POST", "/v1/telemetry/byok-event", Reply::json(200, { { "ok", true } }));
    on("GET", "/v1/categories", Reply::json(200, { { "categories", nlohmann::json::array() } }));
    on("GET", "/v1/marketplace/modules", Reply::json(200, { { "modules", nlohmann::json::array() } }));
    on("GET", "/v1/modules/installed", Reply::json(200, { { "modules", nlohmann::json::array() } }));
    on("POST", "/v1/modules/install", Reply::json(200, { { "ok", true } }));
    on("POST", "/v1/modules/uninstall", Reply::json(200, { { "ok", true } }));
    // A tool run: echoes the tool and its inputs so a test can see what arrived.
    on("POST", "/v1/modules/{id}/run", [](const RecordedRequest& req) {
        auto body = req.json();
        if (!body.is_object() || !body.contains("tool") || !body["tool"].is_string())
            return Reply::json(422, { { "error", "tool missing" } });
        auto segments = req.path.substr(std::string_view("/v1/modules/").size());
        auto id = segments.substr(0, segments.rfind("/run"));
        auto inputs = body.contains("inputs") ? body["inputs"] : nlohmann::json::object();
        return Reply::json(200,
            { { "outputs", "```json\n" + inputs.dump() + "\n```" }, { "duration_ms", 42 }, { "module_id", id },
                { "tool", body["tool"] }, { "run_id", 7 } });
    });

    // Tasks: a stored list keyed by the decoded local id; the cloud stamps an old updated_at
    // so a device's own copies win the merge unless a test scripts otherwise.
    struct TaskStore {
        std::mutex mutex;
        std::vector<nlohmann::json> tasks;
    };
    auto tasks = std::make_shared<TaskStore>();
    on("PUT", "/v1/tasks/{id}", [tasks](const RecordedRequest& req) {
        auto body = req.json();
        if (!body.is_object())
            return Reply::json(422, { { "error", "body must be an object" } });
        std::string local_id;
        auto raw = std::string_view(req.path).substr(std::string_view("/v1/tasks/").size());
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%' && i + 2 < raw.size()) {
                local_id.push_back(static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16)));
                i += 2;
            } else {
                local_id.push_back(raw[i]);
            }
        }
        std::lock_guard lock(tasks->mutex);
        auto it = std::find_if(tasks->tasks.begin(), tasks->tasks.end(), [&](const nlohmann::json& t) { return t["local_id"] == local_id; });
        nlohmann::json stored = body;
        stored["id"] = it == tasks->tasks.end() ? static_cast<int64_t>(tasks->tasks.size() + 1) : (*it)["id"].get<int64_t>();
        stored["local_id"] = local_id;
        stored["created_at"] = "2000-01-01T00:00:00+00:00";
        stored["updated_at"] = "2000-01-01T00:00:00+00:00";
        if (it == tasks->tasks.end())
            tasks->tasks.push_back(stored);
        else
            *it = stored;
        return Reply::json(200, stored);
    });
    on("GET", "/v1/tasks", [tasks](const RecordedRequest&) {
        std::lock_guard lock(tasks->mutex);
        return Reply::json(200, nlohmann::json(tasks->tasks));
    });

    // Desktops for device pairing: the desktop record, its drop folder and paired phones,
    // kept per instance id. A heartbeat for an unknown desktop answers 404.
    struct DesktopStore {
        std::mutex mutex;
        std::map<std::string, nlohmann::json> desktops;
        std::map<std::string, std::vector<nlohmann::json>> devices;
    };
    auto desks = std::make_shared<DesktopStore>();
    auto segment = [](const RecordedRequest& req, size_t index) {
        std::vector<std::string> parts;
        std::string cur;
        for (char c : req.path) {
            if (c == '/') {
                parts.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(c);
            }
        }
        parts.push_back(cur);
        return index < parts.size() ? parts[index] : std::string();
    };
    // /v1/users/me/desktops/{id}/paired-devices/{device}: segments 5 and 7.
    on("PUT", "/v1/users/me/desktops/{id}", [desks, segment](const RecordedRequest& req) {
        auto body = req.json();
        if (!body.is_object())
            return Reply::json(422, { { "error", "body must be an object" } });
        std::lock_guard lock(desks->mutex);
        auto& stored = desks->desktops[segment(req, 5)];
        std::string folder = stored.is_object() ? stored.value("mobile_drop_folder", "") : "";
        stored = body;
        stored["mobile_drop_folder"] = folder;
        return Reply::json(200, { { "instance_id", segment(req, 5) }, { "mobile_drop_folder", folder } });
    });
    on("DELETE", "/v1/users/me/desktops/{id}", [desks, segment](const RecordedRequest& req) {
        std::lock_guard lock(desks->mutex);
        if (!desks->desktops.erase(segment(req, 5)))
            return Reply::json(404, { { "error", "no such desktop" } });
        desks->devices.erase(segment(req, 5));
        return Reply::text(204, "");
    });
    on("PUT", "/v1/users/me/desktops/{id}/drop-folder", [desks, segment](const RecordedRequest& req) {
        auto body = req.json();
        std::lock_guard lock(desks->mutex);
        auto it = desks->desktops.find(segment(req, 5));
        if (it == desks->desktops.end())
            return Reply::json(404, { { "error", "no such desktop" } });
        std::string folder = body.is_object() ? body.value("mobile_drop_folder", "") : "";
        it->second["mobile_drop_folder"] = folder;
        return Reply::json(200, { { "mobile_drop_folder", folder } });
    });
    on("PUT", "/v1/users/me/desktops/{id}/heartbeat", [desks, segment](const RecordedRequest& req) {
        std::lock_guard lock(desks->mutex);
        if (!desks->desktops.contains(segment(req, 5)))
            return Reply::json(404, { { "error", "no such desktop" } });
        return Reply::json(200, { { "ok", true } });
    });
    on("POST", "/v1/users/me/desktops/{id}/paired-devices", [desks, segment](const RecordedRequest& req) {
        auto body = req.json();
        if (!body.is_object() || !body.contains("device_id"))
            return Reply::json(422, { { "error", "device_id missing" } });
        std::lock_guard lock(desks->mutex);
        if (!desks->desktops.contains(segment(req, 5)))
            return Reply::json(404, { { "error", "no such desktop" } });
        auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        desks->devices[segment(req, 5)].push_back({ { "device_id", body["device_id"] },
                                                    { "device_name", body.value("device_name", "") },
                                                    { "phone_pubkey_fp", body.value("device_pubkey_fp", "") },
                                                    { "paired_at", now },
                                                    { "last_seen_at", now } });
        return Reply::json(200, { { "device_id", body["device_id"] } });
    });
    on("GET", "/v1/users/me/desktops/{id}/paired-devices", [desks, segment](const RecordedRequest& req) {
        std::lock_guard lock(desks->mutex);
        auto it = desks->devices.find(segment(req, 5));
        return Reply::json(200, { { "paired_devices", it == desks->devices.end() ? nlohmann::json::array() : nlohmann::json(it->second) } });
    });
    on("DELETE", "/v1/users/me/desktops/{id}/paired-devices/{device}", [desks, segment](const RecordedRequest& req) {
        std::lock_guard lock(desks->mutex);
        auto& list = desks->devices[segment(req, 5)];
        auto before = list.size();
        std::erase_if(list, [&](const nlohmann::json& d) { return d.value("device_id", "") == segment(req, 7); });
        if (list.size() == before)
            return Reply::json(404, { { "error", "no such device" } });
        return Reply::text(204, "");
    });
    install_agent_defaults();
    // Workspace events and notes, and the calendar (fake_cloud_workspace.cpp), after the agent
    // routes: the note and event routes here are the fuller ones.
    install_workspace_routes();
    install_calendar_routes();
}

// Agent tasks, runs, quota, artifacts and calendar events: a small stateful service. A second
// claim of the same task, event and time answers 409; a completion report updates the run and
// stores its summary as the artifact note "note-<run id>".
void FakeCloud::install_agent_defaults()
{
    struct AgentStore {
        std::mutex mutex;
        std::vector<nlohmann::json> tasks;
        std::vector<nlohmann::json> runs; // newest first, as the service lists them
        std::set<std::string> claims;
        int64_t next_task = 1;
        int64_t next_run = 100;
    };
    auto store = std::make_shared<AgentStore>();
    auto unauthorized = [](const RecordedRequest& req) {
        return !req.header("authorization").value_or("").starts_with("Bearer ");
    };
    auto id_at = [](const RecordedRequest& req, std::string_view prefix) -> std::optional<int64_t> {
        auto rest = std::string_view(req.path).substr(prefix.size());
        rest = rest.substr(0, rest.find('/'));
        try {
            size_t used = 0;
            auto v = std::stoll(std::string(rest), &used);
            if (used == rest.size())
                return v;
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
    const nlohmann::json task_defaults = { { "local_id", nullptr }, { "description", nullptr }, { "workflow", nullptr },
        { "model_id", nullptr }, { "tool_execution", "server" }, { "notify", "workspace" }, { "priority", "medium" },
        { "enabled", true } };
    on("GET", "/v1/agent-tasks", [store, unauthorized](const RecordedRequest& req) {
        if (unauthorized(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        std::lock_guard lock(store->mutex);
        return Reply::json(200, nlohmann::json(store->tasks));
    });
    on("POST", "/v1/agent-tasks", [store, unauthorized, task_defaults](const RecordedRequest& req) {
        if (unauthorized(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        auto body = req.json();
        if (!body.is_object() || !body.contains("name") || !body.contains("prompt"))
            return Reply::json(422, { { "detail", "name and prompt are required" } });
        std::lock_guard lock(store->mutex);
        nlohmann::json t = task_defaults;
        t.update(body);
        t["id"] = store->next_task++;
        t["created_at"] = "2026-12-24T08:00:00Z";
        t["updated_at"] = "2026-12-24T08:00:00Z";
        store->tasks.push_back(t);
        return Reply::json(200, t);
    });
    // The task or run with the path's id; the list's end when there is none.
    auto find_id = [](std::vector<nlohmann::json>& items, std::optional<int64_t> id) {
        if (!id)
            return items.end();
        return std::find_if(items.begin(), items.end(), [&](const nlohmann::json& item) { return item["id"] == *id; });
    };
    on("GET", "/v1/agent-tasks/{id}", [store, unauthorized, id_at, find_id](const RecordedRequest& req) {
        if (unauthorized(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        auto id = id_at(req, "/v1/agent-tasks/");
        std::lock_guard lock(store->mutex);
        auto it = find_id(store->tasks, id);
        if (it == store->tasks.end())
            return Reply::json(404, { { "detail", "task not found" } });
        return Reply::json(200, *it);
    });
    on("PATCH", "/v1/agent-tasks/{id}", [store, unauthorized, id_at, find_id](const RecordedRequest& req) {
        if (unauthorized(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        auto id = id_at(req, "/v1/agent-tasks/");
        auto body = req.json();
        std::lock_guard lock(store->mutex);
        auto it = find_id(store->tasks, id);
        if (it == store->tasks.end())
            return Reply::json(404, { { "detail", "task not found" } });
        if (body.is_object())
            it->update(body);
        (*it)["updated_at"] = "2026-12-24T09:00:00Z";
        return Reply::json(200, *it);
    });
    on("DELETE", "/v1/agent-tasks/{id}", [store, unauthorized, id_at, find_id](const RecordedRequest& req) {
        if (unauthorized(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        auto id = id_at(req, "/v1/agent-tasks/");
        std::lock_guard lock(store->mutex);
        auto it = find_id(store->tasks, id);
        if (it == store->tasks.end())
            return Reply::json(404, { { "detail", "task not found" } });
        store->tasks.erase(it);
        return Reply::text(204, "");
    });
    on("POST", "/v1/agent-runs/claim", [store, unauthorized](const RecordedRequest& req) {
        if (unauthorized(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        auto body = req.json();
        if (!body.is_object() || !body.contains("task_id") || !body.contains("scheduled_for"))
            return Reply::json(422, { { "detail", "task_id and scheduled_for are required" } });
        std::lock_guard lock(store->mutex);
        auto key = body["task_id"].dump() + "|" + body.value("event_id", nlohmann::json()).dump() + "|"
            + body["scheduled_for"].dump();
        if (!store->claims.insert(key).second)
            return Reply::json(409, { { "detail", "already claimed" } });
        int64_t id = store->next_run++;
        store->runs.insert(store->runs.begin(),
            nlohmann::json { { "id", id }, { "task_id", body["task_id"] }, { "event_id", body.value("event_id", nlohmann::json()) },
                { "status", "running" }, { "scheduled_for", body["scheduled_for"] }, { "started_at", "2026-12-24T08:00:00Z" },
                { "claimed_by", body.value("claimed_by", nlohmann::json()) }, { "artifact_bytes", 0 } });
        return Reply::json(200, { { "run_id", id } });
    });
    on("GET", "/v1/agent-runs", [store, unauthorized](const RecordedRequest& req) {
        if (unauthorized(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        std::optional<int64_t> task_id;
        size_t limit = SIZE_MAX;
        std::string_view q = req.query;
        while (!q.empty()) {
            auto amp = q.find('&');
            auto part = q.substr(0, amp);
            if (part.starts_with("task_id="))
                task_id = std::stoll(std::string(part.substr(8)));
            else if (part.starts_with("limit="))
                limit = static_cast<size_t>(std::max<long long>(0, std::stoll(std::string(part.substr(6)))));
            q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
        }
        std::lock_guard lock(store->mutex);
        auto out = nlohmann::json::array();
        for (const auto& r : store->runs) {
            if (out.size() >= limit)
                break;
            if (!task_id || r["task_id"] == *task_id)
                out.push_back(r);
        }
        return Reply::json(200, out);
    });
    on("POST", "/v1/agent-runs/{id}/acknowledge", [store, unauthorized, id_at, find_id](const RecordedRequest& req) {
        if (unauthorized(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        auto id = id_at(req, "/v1/agent-runs/");
        std::lock_guard lock(store->mutex);
        auto it = find_id(store->runs, id);
        if (it == store->runs.end())
            return Reply::json(404, { { "detail", "run not found" } });
        (*it)["acknowledged_at"] = "2026-12-24T10:00:00Z";
        return Reply::json(200, { { "ok", true } });
    });
    on("POST", "/v1/agent-runs/{id}/complete", [store, unauthorized, id_at, find_id, this](const RecordedRequest& req) {
        if (unauthorized(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        auto id = id_at(req, "/v1/agent-runs/");
        auto body = req.json();
        std::lock_guard lock(store->mutex);
        auto it = find_id(store->runs, id);
        if (it == store->runs.end())
            return Reply::json(404, { { "detail", "run not found" } });
        if (body.is_object()) {
            for (const char* k : { "status", "exit_code", "error", "summary", "artifact_note_id", "artifact_bytes" })
                if (body.contains(k))
                    (*it)[k] = body[k];
            if (body.contains("summary") && body.value("status", "") == "succeeded" && !body.contains("artifact_note_id")) {
                auto note = "note-" + std::to_string(*id);
                (*it)["artifact_note_id"] = note;
                set_note_subkey(note, "result", { { "content", body["summary"] }, { "usage", { { "tokens", 12 } } } });
            }
        }
        (*it)["finished_at"] = "2026-12-24T08:01:00Z";
        return Reply::json(200, { { "ok", true } });
    });
    on("GET", "/v1/agent-storage/quota", [unauthorized](const RecordedRequest& req) {
        if (unauthorized(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        return Reply::json(200, { { "tier", DEFAULT_TIER }, { "tier_quota_bytes", 104857600 }, { "addon_bytes", 0 },
            { "total_quota_bytes", 104857600 }, { "used_bytes", 1048576 }, { "remaining_bytes", 103809024 },
            { "note_ttl_days", 30 } });
    });
    on("GET", "/v1/calendars/events", Reply::json(200, nlohmann::json::array()));
}

Result<void> FakeCloud::load_script(const nlohmann::json& script)
{
    if (!script.is_object())
        return fail("fake cloud script: the top level must be an object");
    if (!script.contains("routes"))
        return {};
    const auto& routes = script["routes"];
    if (!routes.is_array())
        return fail("fake cloud script: \"routes\" must be an array");
    for (size_t i = 0; i < routes.size(); ++i) {
        const auto& r = routes[i];
        auto where = fmt::format("fake cloud script: route {}", i);
        if (!r.is_object() || !r.contains("path") || !r["path"].is_string())
            return fail(where + ": needs a \"path\" text");
        try {
            Reply reply;
            std::string method = r.value("method", "GET");
            reply.status = r.value("status", 200);
            if (r.contains("json")) {
                reply.body = r["json"].dump();
            } else {
                reply.body = r.value("body", "");
                reply.content_type = "text/plain";
            }
            reply.content_type = r.value("content_type", reply.content_type);
            reply.delay = std::chrono::milliseconds(r.value("delay_ms", 0));
            reply.never_answer = r.value("never_answer", false);
            if (r.contains("headers")) {
                if (!r["headers"].is_object())
                    return fail(where + ": \"headers\" must be an object");
                for (const auto& [k, v] : r["headers"].items())
                    reply.headers.emplace_back(k, v.get<std::string>());
            }
            if (r.contains("times")) {
                int times = r["times"].get<int>();
                for (int n = 0; n < times; ++n)
                    enqueue(method, r["path"].get<std::string>(), reply);
            } else {
                on(method, r["path"].get<std::string>(), reply);
            }
        } catch (const nlohmann::json::exception& e) {
            return fail(fmt::format("{}: {}", where, e.what()));
        }
    }
    return {};
}

std::vector<RecordedRequest> FakeCloud::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->recorded;
}

std::vector<RecordedRequest> FakeCloud::requests(std::string_view method, std::string_view path) const
{
    std::lock_guard lock(m_impl->mutex);
    std::vector<RecordedRequest> out;
    std::string m = text::ascii_upper(std::string(method));
    for (const auto& r : m_impl->recorded) {
        if (r.method == m && r.path == path)
            out.push_back(r);
    }
    return out;
}

size_t FakeCloud::count(std::string_view method, std::string_view path) const
{
    return requests(method, path).size();
}

std::optional<RecordedRequest> FakeCloud::wait_for(
    std::string_view method, std::string_view path, std::chrono::milliseconds timeout) const
{
    std::string m = text::ascii_upper(std::string(method));
    std::optional<RecordedRequest> found;
    std::unique_lock lock(m_impl->mutex);
    m_impl->changed.wait_for(lock, timeout, [&] {
        for (const auto& r : m_impl->recorded) {
            if (r.method == m && r.path == path) {
                found = r;
                return true;
            }
        }
        return false;
    });
    return found;
}

void FakeCloud::clear_requests()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->recorded.clear();
}

void FakeCloud::set_observer(std::function<void(const RecordedRequest&)> observer)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->observer = std::move(observer);
}

nlohmann::json to_json(const RecordedRequest& request)
{
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [k, v] : request.headers)
        headers[k] = v;
    return { { "method", request.method }, { "path", request.path }, { "query", request.query }, { "headers", headers },
        { "body", request.body } };
}

} // namespace qv::testing
