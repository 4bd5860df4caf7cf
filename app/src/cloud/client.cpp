/*
 * Carries requests to the cloud API and sorts what comes back into an answer or a Failure. A
 * Client joins a base URL function, a token source and, if asked for, a shared session. Both ways
 * of sending run prepare(), which resolves URL and token and starts the Failure, and then
 * outcome(), which judges the result. Failure::to_error() turns a failure into text, using the
 * request's own wording if it has one.
 */
#include "cloud/client.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"

namespace qv::cloud {
namespace {

// Keeps nothing: each call asks for the current token, so a client made earlier sees a later
// change of token.
class AccountToken final : public TokenSource {
public:
    Result<std::string> token() const override { return current_vora_jwt(); }
};

class FixedToken final : public TokenSource {
public:
    explicit FixedToken(std::string token) : m_token(std::move(token)) {}
    Result<std::string> token() const override { return m_token; }

private:
    std::string m_token;
};

class FunctionToken final : public TokenSource {
public:
    explicit FunctionToken(std::function<Result<std::string>()> read) : m_read(std::move(read)) {}
    Result<std::string> token() const override { return m_read(); }

private:
    std::function<Result<std::string>()> m_read;
};

// Status 302 fails Success but passes BelowError; 404 passes only Any.
bool accepted(Accept accept, long status)
{
    switch (accept) {
    case Accept::Success: return status >= 200 && status <= 299;
    case Accept::BelowError: return status < 400;
    case Accept::Any: return true;
    }
    return false;
}

} // namespace

std::shared_ptr<const TokenSource> account_token()
{
    // The source has no state, so one instance, made on the first call, serves all clients that
    // use it.
    static const auto source = std::make_shared<const AccountToken>();
    return source;
}

std::shared_ptr<const TokenSource> fixed_token(std::string token) { return std::make_shared<const FixedToken>(std::move(token)); }

// `read` must hold a function, since calling an empty std::function throws. It runs anew for each
// token lookup and may fail.
std::shared_ptr<const TokenSource> token_from(std::function<Result<std::string>()> read)
{
    return std::make_shared<const FunctionToken>(std::move(read));
}

Request Request::get(std::string path, Options options)
{
    Request r;
    r.path = std::move(path);
    r.options = options;
    return r;
}

Request Request::with_json(std::string method, std::string path, std::string json, Options options)
{
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.json = std::move(json);
    r.options = options;
    return r;
}

std::string Failure::text() const
{
    if (kind == Kind::Status)
        return fmt::format("HTTP {}: {}", answer.status, answer.body);
    return error.message;
}

// Looks for a readable message in an error body, "detail" first, then "message", then "error".
// Gives nullopt when the body is not a JSON object or none of them fits, leaving the fallback to
// the caller.
std::optional<std::string> answer_message(std::string_view body)
{
    auto doc = parse_json(text::trim_white_space(body));
    if (!doc || !doc->is_object())
        return std::nullopt;
    if (auto d = doc->find("detail"); d != doc->end()) {
        if (d->is_string())
            return d->get<std::string>();
        // A structured detail is shown as JSON: {"detail":{"code":7}} gives {"code":7}.
        if (!d->is_array())
            return dump_compact(*d);
        std::string joined;
        bool any = false;
        // Joins the "msg" texts and skips other items: [{"msg":"a"},{"x":1},{"msg":"b"}] gives "a;
        // b". An array without any such text falls through to the keys below.
        for (const auto& item : *d) {
            if (!item.is_object())
                continue;
            auto m = item.find("msg");
            if (m == item.end() || !m->is_string())
                continue;
            if (any)
                joined += "; ";
            joined += m->get<std::string>();
            any = true;
        }
        if (any)
            return joined;
    }
    for (const char* key : { "message", "error" })
        if (auto m = doc->find(key); m != doc->end() && m->is_string())
            return m->get<std::string>();
    return std::nullopt;
}

Error Failure::to_error() const
{
    // Asked first for every kind of failure, so a wording function has to cope with a missing
    // token and a missing answer too.
    if (wording)
        return wording(*this);
    // The second argument gives the status in a fixed form, such as "http_404".
    if (kind == Kind::Status)
        return Error(text(), fmt::format("http_{}", answer.status));
    return error;
}

Client::Client(Context context)
    : m_base_url(std::move(context.base_url))
    , m_token(std::move(context.token))
    , m_clock(&context.clock)
{
    // Stored as a function, not as its result, so the base URL is resolved again at each use until
    // pinned() freezes it.
    if (!m_base_url)
        m_base_url = resolve_vora_base_url;
    if (!m_token)
        m_token = account_token();
}

std::string Client::base_url() const { return m_base_url(); }

std::string Client::url(std::string_view path) const { return api_url(base_url(), path); }

Result<std::string> Client::token() const { return m_token->token(); }

// The copy keeps the base URL function and any session of this client. `token` must not be null,
// because the account default is filled in only by the constructor.
Client Client::with_token(std::shared_ptr<const TokenSource> token) const
{
    Client out = *this;
    out.m_token = std::move(token);
    return out;
}

Client Client::pinned() const
{
    Client out = *this;
    // base_url() runs now, in the capture, and the copy then repeats that value. The token is not
    // frozen and is still looked up per request.
    out.m_base_url = [base = base_url()] { return base; };
    return out;
}

Client Client::on_one_connection() const
{
    Client c = pinned();
    // Copies of the returned client share this session.
    c.m_session = std::make_shared<http::Session>();
    return c;
}

std::optional<http::Request> Client::prepare(const Request& request, Failure& failure) const
{
    // Filled in before anything can fail, so every later failure carries the method, URL and
    // wording.
    failure.method = request.method;
    failure.url = url(request.path);
    failure.wording = request.wording;

    http::Request req;
    req.method = request.method;
    req.url = failure.url;
    // Without `bearer` no token is looked up, so such a request also works when there is none.
    if (request.bearer) {
        auto token = this->token();
        if (!token) {
            failure.kind = Failure::Kind::NoToken;
            failure.error = std::move(token).error();
            return std::nullopt;
        }
        http::add_bearer(req, *token);
    }
    if (request.json) {
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = *request.json;
    }
    // Appended after the headers set above, without replacing one of the same name.
    for (const auto& h : request.headers)
        req.headers.push_back(h);
    const auto& o = request.options;
    req.timeout = o.timeout;
    req.connect_timeout = o.connect_timeout;
    req.read_timeout = o.read_timeout;
    req.follow_redirects = o.redirects == Redirects::Follow;
    req.max_redirects = o.max_redirects;
    req.max_body_bytes = o.max_body_bytes;
    return req;
}

CloudResult<http::Response> Client::outcome(Result<http::Response> res, Accept accept, Failure failure)
{
    if (!res) {
        failure.kind = Failure::Kind::Transport;
        failure.error = std::move(res).error();
        return std::unexpected(std::move(failure));
    }
    if (!accepted(accept, res->status)) {
        failure.kind = Failure::Kind::Status;
        // The whole response is kept, so that the wording can still read its status and body.
        failure.answer = std::move(*res);
        return std::unexpected(std::move(failure));
    }
    return std::move(*res);
}

CloudResult<http::Response> Client::send(const Request& request) const
{
    Failure failure;
    auto req = prepare(request, failure);
    if (!req)
        return std::unexpected(std::move(failure));
    // Without a session the request goes through the free function instead.
    auto res = m_session ? m_session->request(*req) : http::request(*req);
    return outcome(std::move(res), request.options.accept, std::move(failure));
}

void Client::send_in_background(TaskGroup& workers, const Request& request, std::function<void(CloudResult<http::Response>)> done) const
{
    Failure failure;
    auto req = prepare(request, failure);
    if (!req) {
        // When preparation fails, `done` runs inside this call, before it returns; otherwise it
        // runs when the detached request reports its result.
        if (done)
            done(std::unexpected(std::move(failure)));
        return;
    }
    // The callback owns all it needs and refers to neither this client nor `request`, so both may
    // be gone by the time it runs. It is mutable because it moves the Failure out, which makes it
    // good for one call.
    http::request_detached(workers, std::move(*req), [accept = request.options.accept, failure = std::move(failure),
                                             done = std::move(done)](Result<http::Response> res) mutable {
        if (done)
            done(outcome(std::move(res), accept, std::move(failure)));
    });
}

} // namespace qv::cloud
