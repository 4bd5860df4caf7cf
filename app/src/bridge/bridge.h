#pragma once
// The command bridge without a window system: the page protocol (a page's call text parsed,
// checked and routed) on one lane of calls, the access check of every call, and the answer,
// sent exactly once in the form the page reads.
//
// A transport (the GTK window, the headless shell, a test) hands over what a page sent,
// stamped with its window and the address of the sending document, and a way back for the
// answer. The program gives the bridge its access rules; the bridge knows no command names.
//
// Page call text:  {"kind":"invoke","cmd":NAME,"args":ANY}  or  {"kind":"emit","event":NAME,"payload":ANY}
// Answer text:     {"ok":VALUE}  or  {"err":VALUE}

#include <atomic>
#include <concepts>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.h"
#include "core/json.h"
#include "core/work_queue.h"

namespace qv::bridge {

// Who sent a call. The transport learns these from the sending document itself, in a way the
// page's own scripts cannot forge.
struct Caller {
    std::string window_label;
    // Address of the sending document, and its origin ("qv://localhost", "http://127.0.0.1:28789").
    std::string url;
    std::string origin;
};

// The answer to one call: its value, or its error value (a JSON string for most commands).
using Outcome = std::expected<OrderedJson, OrderedJson>;

// The way back for one call's answer. Copies share one answer: the first call of any copy is
// sent, later ones are ignored. Callable from any thread.
//
// The answer is written by the JSON writer exactly once, where it is sent: a value the writer
// refuses (a string that is not UTF-8) is answered with the writer's message instead, so the
// page never sees a success it cannot read.
class Reply {
public:
    using ValueSink = std::function<void(Outcome)>;
    // Receives the whole answer text, {"ok":...} or {"err":...}.
    using TextSink = std::function<void(std::string)>;

    // Sends nothing.
    Reply() = default;
    // An answer taken as a value (the headless shell, the command driver, tests).
    template<typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, Reply> && std::is_invocable_v<F&, Outcome>)
    Reply(F&& sink) // NOLINT(google-explicit-constructor): a callable is a reply
        : Reply(ValueSink(std::forward<F>(sink)), TextSink {})
    {
    }
    // An answer taken as the text the page reads (the window transports).
    static Reply to_text(TextSink sink);

    void operator()(Outcome outcome) const;

    // Names the call: once every copy is gone unanswered, it answers "command {command} ended
    // without an answer". `after` runs once the answer is out, whichever answer it was. Set
    // before the reply is handed to another thread.
    void track(std::string command, std::function<void()> after = {});

private:
    struct State;
    Reply(ValueSink value, TextSink text);
    std::shared_ptr<State> m_state;
};

// Receives every call that passed the access check and is no operation of the bridge's owner.
// Runs on the lane, one call at a time in arrival order: a synchronous command runs to its end
// inside the call; an asynchronous one hands its work on and returns, replying later. What it
// throws becomes the call's failure answer.
using Handler = std::function<void(const std::string& command, Json args, const Caller& caller, Reply reply)>;
// An operation answered by the bridge's owner itself, on the lane.
using Operation = std::function<Outcome(const std::string& command, const Json& args)>;
// The one thread on which calls are read and run, one at a time in arrival order: the bridge's
// own, or the one its handler comes with (the dispatcher's), so that a call crosses no third.
using Lane = std::shared_ptr<WorkQueue>;
// Success, or the refusal text the page receives.
using AccessCheck = std::function<Result<void>(std::string_view name, std::string_view window_label, std::string_view url)>;

// What the bridge needs of the program.
struct Policy {
    AccessCheck check_access;
    // "scheme://host[:port]" of a document address.
    std::function<std::string(std::string_view url)> origin_of;
    // The access name that a page's emit is checked under, and where its event goes.
    std::string emit_name;
    std::function<void(const std::string& event, const Json& payload)> emit;
};

// Spare capacity after a call text that lets the bridge read it without a copy.
inline constexpr size_t CALL_TEXT_PADDING = 64;

// The answer to a call the bridge cannot read.
inline constexpr std::string_view MALFORMED_CALL = "malformed bridge call";

// The text of a call's failure for the exception being handled; call only inside a catch
// block. The exception is written to the log.
std::string failure_text(std::string_view command);

class Bridge {
public:
    explicit Bridge(Policy policy);
    // Stops first.
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Calls arriving without a handler are answered "Command {} not found". Calls run on
    // `lane`, or on a lane of the bridge's own when there is none.
    void set_handler(Handler handler, Lane lane = {});
    // Answers calls of `name` with `operation` instead of the handler (after the same access
    // check). Add before the first call.
    void add_operation(std::string name, Operation operation);
    // The same for an operation that needs its caller or answers later (in the handler's shape).
    void add_operation(std::string name, Handler operation);
    bool has_operation(std::string_view name) const { return m_operations.contains(name); }

    // A page's message as its transport got it: the window, the sending document's address and
    // the call text. Read, checked and answered on the lane; `send` gets the answer text once,
    // from any thread. `read`, when given, runs right after the call was read and handed on
    // (by then a synchronous command has answered). A text with CALL_TEXT_PADDING bytes of
    // spare capacity is read in place.
    void receive(std::string window_label, std::string url, std::string text, Reply::TextSink send,
                 std::function<void()> read = {});
    // No call runs or waits on the lane.
    bool idle();
    // A call already taken apart. The access check runs at once; the rest on the lane.
    void call(const Caller& caller, std::string command, Json args, Reply reply);

    // Finishes the calls queued on the bridge's own lane and ends it. Later calls still get
    // their access check, then "the application is shutting down".
    void stop();

private:
    // Runs `body` on the lane; with true at once when the bridge has stopped.
    void submit(std::function<void(bool stopping)> body);
    Lane lane();
    void take_text(const std::string& window_label, const std::string& url, const std::string& text, Reply reply,
                   bool stopping);
    void run(const Caller& caller, const std::string& command, Json args, Reply reply);

    Policy m_policy;
    std::map<std::string, Handler, std::less<>> m_operations;
    std::mutex m_mutex;
    Handler m_handler;
    Lane m_lane;
    Lane m_own_lane;
    std::atomic<bool> m_stopping {false};
};

} // namespace qv::bridge
