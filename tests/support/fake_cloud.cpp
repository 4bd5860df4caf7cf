#include "support/fake_cloud.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <httplib.h>

#include "core/text.h"
#include "support/fake_cloud/routes.h"
#include "support/test_ca.h"

namespace qv::testing {

namespace {

bool pattern_matches(std::string_view pattern, std::string_view path)
{
    if (pattern.ends_with("*"))
        return path.starts_with(pattern.substr(0, pattern.size() - 1));
    auto p = fake_cloud::split_path(pattern);
    auto s = fake_cloud::split_path(path);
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

    // The default routes' stores (FakeCloud::state), apart from the request lock.
    std::mutex state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> state;

    // The stores that can be saved (FakeCloud::keep), and who hears of a change.
    struct Kept {
        std::function<nlohmann::json()> save;
        std::function<void(const nlohmann::json&)> load;
    };
    mutable std::mutex kept_mutex;
    std::map<std::string, Kept> kept;
    std::mutex change_mutex; // one observer call at a time
    std::function<void()> change_observer;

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
            if (rec.method != "GET" && rec.method != "HEAD" && rec.method != "OPTIONS") {
                std::lock_guard lock(change_mutex);
                if (change_observer)
                    change_observer();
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
#define QV_INSTALL_ROUTES(name) fake_cloud::name##_routes(*this);
    QV_FAKE_CLOUD_ROUTES(QV_INSTALL_ROUTES)
#undef QV_INSTALL_ROUTES
}

std::shared_ptr<void> FakeCloud::state_slot(std::type_index type, const std::function<std::shared_ptr<void>()>& make) const
{
    std::lock_guard lock(m_impl->state_mutex);
    auto& slot = m_impl->state[type];
    if (!slot)
        slot = make();
    return slot;
}

void FakeCloud::keep(std::string name, std::function<nlohmann::json()> save, std::function<void(const nlohmann::json&)> load)
{
    std::lock_guard lock(m_impl->kept_mutex);
    m_impl->kept[std::move(name)] = Impl::Kept { std::move(save), std::move(load) };
}

nlohmann::json FakeCloud::saved_state() const
{
    std::lock_guard lock(m_impl->kept_mutex);
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, kept] : m_impl->kept)
        out[name] = kept.save();
    return out;
}

Result<void> FakeCloud::restore_state(const nlohmann::json& state)
{
    if (!state.is_object())
        return fail("the saved state is not an object");
    auto before = saved_state();
    std::lock_guard lock(m_impl->kept_mutex);
    for (const auto& [name, kept] : m_impl->kept) {
        if (!state.contains(name))
            continue;
        try {
            kept.load(state[name]);
        } catch (const std::exception& e) {
            for (const auto& [n, k] : m_impl->kept)
                k.load(before[n]);
            return fail(fmt::format("the saved {} cannot be taken: {}", name, e.what()));
        }
    }
    return {};
}

void FakeCloud::set_change_observer(std::function<void()> observer)
{
    std::lock_guard lock(m_impl->change_mutex);
    m_impl->change_observer = std::move(observer);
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
