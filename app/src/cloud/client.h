#pragma once
// The one client of the cloud API. Every request asks its context for the base URL and the
// token at the moment it is sent, so a client built before a sign-in sends the new token on
// its next request. Time-outs and redirects are options of each request; transport failures
// and refused statuses come back as one Failure that every caller reads the same way, and that
// TRY turns into an Error in the wording its request asked for.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/connection.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/http.h"

namespace qv::cloud {

// Where a request's token comes from; asked before every request that carries one.
class TokenSource {
public:
    virtual ~TokenSource() = default;
    virtual Result<std::string> token() const = 0;
};

// The account's token: current_vora_jwt.
std::shared_ptr<const TokenSource> account_token();
// A token its caller took once (a run request's, a session file's).
std::shared_ptr<const TokenSource> fixed_token(std::string token);
// A token asked of `read` for every request.
std::shared_ptr<const TokenSource> token_from(std::function<Result<std::string>()> read);

// What a client works with, handed in by whoever builds it. The base URL and the token left
// empty take the account's: resolve_vora_base_url and current_vora_jwt.
struct Context {
    std::function<std::string()> base_url;
    std::shared_ptr<const TokenSource> token;
    // Every wait between requests (retries, back-off, pauses between polls) and every time its
    // users read goes through it; it outlives the client.
    Clock& clock;
};

enum class Redirects : uint8_t {
    // A redirect answer is returned as it is: the bearer token never goes where it points.
    Refuse,
    Follow,
};

// The statuses a request takes as an answer; any other fails with the answer kept.
enum class Accept : uint8_t {
    Success, // 200-299
    BelowError, // below 400
    Any,
};

struct Options {
    // The whole exchange, connect and transfer; zero means no limit.
    std::chrono::milliseconds timeout { 30000 };
    std::optional<std::chrono::milliseconds> connect_timeout;
    // No byte for this long ends the exchange.
    std::optional<std::chrono::seconds> read_timeout;
    Redirects redirects = Redirects::Refuse;
    long max_redirects = 10;
    // Reading stops after this many body bytes and the answer is marked truncated.
    std::optional<size_t> max_body_bytes;
    Accept accept = Accept::Success;
};

struct Failure;
// How a caller words the failure of its requests: the Error that TRY gives for it. The
// caller's own texts for a refused status or a lost connection; a caller that leaves a missing
// token to the token source's own text returns `failure.error` for it.
using Wording = std::function<Error(const Failure& failure)>;

struct Request {
    std::string method = "GET";
    // The API path from "/v1" on, query included; joined to the normalised base URL.
    std::string path;
    // Sent as the body with "Content-Type: application/json".
    std::optional<std::string> json;
    std::vector<std::pair<std::string, std::string>> headers;
    // "Authorization: Bearer <token>"; a request without it never asks for the token.
    bool bearer = true;
    Options options;
    // None: Failure::text() with a code.
    Wording wording;

    static Request get(std::string path, Options options = {});
    static Request with_json(std::string method, std::string path, std::string json, Options options = {});
};

// Why one exchange did not give an accepted answer.
struct Failure {
    enum class Kind : uint8_t {
        // The token source failed; nothing was sent.
        NoToken,
        // No answer: the HTTP layer's error, its code "timeout", "connect", "dns", "tls",
        // "refused_address", "scheme" or "io".
        Transport,
        // An answer with a status the request does not accept.
        Status,
    };
    Kind kind = Kind::Transport;
    std::string method;
    std::string url;
    Error error; // NoToken and Transport
    http::Response answer; // Status
    Wording wording; // the request's

    // Whether the request went out (it did not without a token).
    bool sent() const { return kind != Kind::NoToken; }
    bool answered() const { return kind == Kind::Status; }
    long status() const { return answered() ? answer.status : 0; }
    // 401 or 403: the cloud refused the token.
    bool auth_rejected() const { return status() == 401 || status() == 403; }
    // The one wording of a failure: the token source's or the HTTP layer's own text, or
    // "HTTP <status>: <body>". Callers whose answer has a wording of its own build it from
    // the fields instead.
    std::string text() const;
    // The request's wording of the failure, else text() with a code: the token source's or the
    // transport's, or "http_<status>".
    Error to_error() const;
    // What TRY makes of it.
    explicit operator Error() const { return to_error(); }
};

// The cloud's own words in the JSON body of a refused answer: its "detail" (a text, or the
// "msg" of each of its items joined with "; "), else its "message", else its "error" text.
// Nothing when the body is no JSON object or holds none of them.
std::optional<std::string> answer_message(std::string_view body);

template<typename T>
using CloudResult = std::expected<T, Failure>;

class Client {
public:
    explicit Client(Context context);

    // The base URL as resolved now, not normalised.
    std::string base_url() const;
    // The request URL of an API path: api_url(base_url(), path).
    std::string url(std::string_view path) const;
    // The token a request would carry now.
    Result<std::string> token() const;
    Clock& clock() const { return *m_clock; }
    // The same base URL and clock with another token source.
    Client with_token(std::shared_ptr<const TokenSource> token) const;
    // The base URL resolved now and kept, for a request whose texts name its URL or several
    // requests that must go to one place; the token is still read for each request.
    Client pinned() const;
    // For a pass of several requests to one host (a tick, a poll and its notes, a sync): the
    // base URL resolved now and kept, and every request of the copy, and of copies of it, over
    // one kept connection of their own. The token is still read for each request. The copies
    // share the connection: one thread at a time sends through them.
    Client on_one_connection() const;

    CloudResult<http::Response> send(const Request& request) const;
    // Sends without waiting for the answer (the token is read now) from a task of `workers`, the
    // caller's; `done`, if any, gets the outcome on that task's thread.
    void send_in_background(TaskGroup& workers, const Request& request,
                            std::function<void(CloudResult<http::Response>)> done = {}) const;

private:
    // The HTTP request of `request`, or why none can be sent; `failure` names it either way.
    std::optional<http::Request> prepare(const Request& request, Failure& failure) const;
    static CloudResult<http::Response> outcome(Result<http::Response> res, Accept accept, Failure failure);
    std::function<std::string()> m_base_url;
    std::shared_ptr<const TokenSource> m_token;
    Clock* m_clock;
    // The kept connection of a pass, none for a request of its own.
    std::shared_ptr<http::Session> m_session;
};

} // namespace qv::cloud
