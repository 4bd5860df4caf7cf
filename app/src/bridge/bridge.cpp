/*
 * Carries a call from a page or from code to an operation or the handler, and its answer back
 * through a Reply. Page text is parsed and checked on the lane, while a call already taken apart
 * is checked on the caller's thread and then queued; both meet in run(), which looks among the
 * operations before it tries the handler. Reply copies share one State, whose atomic flag lets a
 * single answer out. The mutex guards the handler and the lanes but not the operations, which must
 * therefore be complete before calls arrive.
 */
#include "bridge/bridge.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "core/json_fast.h"
#include "core/log.h"

namespace qv::bridge {

namespace {

// Keeps the spare capacity promised to transports equal to what the JSON reader needs to read in
// place.
static_assert(CALL_TEXT_PADDING == READ_JSON_PADDING);

// {"ok":VALUE} / {"err":VALUE}, written once into one buffer. A value the writer refuses (text
// that is not UTF-8) is answered with the writer's complaint; an error that quotes such bytes
// is still the answer, with them replaced.
std::string answer_text(const Outcome& outcome)
{
    std::string text = outcome ? R"({"ok":)" : R"({"err":)";
    if (auto written = append_json(text, outcome ? *outcome : outcome.error()); !written) {
        // Starts the text afresh, because the refused write may have left part of the value
        // behind. A refused success thus turns from "ok" into "err".
        text = R"({"err":)";
        text += outcome ? dump_compact(OrderedJson(written.error().message)) : dump_compact(outcome.error());
    }
    text.push_back('}');
    return text;
}

// The same rule for an answer taken as a value.
Outcome checked(Outcome outcome)
{
    // The dumped text is thrown away; the call is made only to see whether it throws.
    try {
        (void)(outcome ? outcome->dump() : outcome.error().dump());
    } catch (const std::exception& e) {
        // Writing with replacement and parsing again keeps the error's shape, so an object stays
        // an object and only the bad bytes change.
        if (!outcome)
            return std::unexpected(OrderedJson::parse(dump_compact(outcome.error())));
        return std::unexpected(OrderedJson(json_error_text(e)));
    }
    return outcome;
}

Outcome refusal(std::string text)
{
    return std::unexpected(OrderedJson(std::move(text)));
}

} // namespace

struct Reply::State {
    ValueSink value_sink;
    TextSink text_sink;
    std::atomic<bool> sent {false};
    std::string command;
    std::function<void()> after;

    void deliver(Outcome outcome)
    {
        // A destructor runs `after` even when a sink throws. For the same reason `after` must not
        // throw itself: an exception leaving a destructor ends the program.
        struct RunAfter {
            std::function<void()>& after;
            ~RunAfter()
            {
                if (after)
                    after();
            }
        } run_after {after};
        if (text_sink)
            text_sink(answer_text(outcome));
        else if (value_sink)
            value_sink(checked(std::move(outcome)));
    }

    ~State()
    {
        // An untracked reply has no command name and goes silently. For a tracked one, exchange
        // both tests and sets the flag, so an answered call gets no second answer.
        if (command.empty() || sent.exchange(true))
            return;
        try {
            deliver(refusal(fmt::format("command {} ended without an answer", command)));
        } catch (...) {
            // The way back itself failed; nothing more can reach the page.
        }
    }
};

Reply::Reply(ValueSink value, TextSink text)
    : m_state(std::make_shared<State>())
{
    m_state->value_sink = std::move(value);
    m_state->text_sink = std::move(text);
}

Reply Reply::to_text(TextSink sink)
{
    return Reply(ValueSink {}, std::move(sink));
}

void Reply::operator()(Outcome outcome) const
{
    // The exchange decides between threads that answer at once: the one that finds false sends,
    // the others return. A default-made reply has no state and does nothing.
    if (!m_state || m_state->sent.exchange(true))
        return;
    m_state->deliver(std::move(outcome));
}

void Reply::track(std::string command, std::function<void()> after)
{
    if (!m_state)
        return;
    m_state->command = std::move(command);
    m_state->after = std::move(after);
}

std::string failure_text(std::string_view command)
{
    // Throws the current exception again to sort it by type; Panic is caught first because it also
    // carries the place it was raised.
    try {
        throw;
    } catch (const log::Panic& p) {
        log::log_panic(log::format_location(p.where()), p.what());
        return fmt::format("command {} failed: {}", command, p.what());
    } catch (const std::exception& e) {
        log::log_panic("<unknown>:0:0", e.what());
        return fmt::format("command {} failed: {}", command, e.what());
    } catch (...) {
        log::log_panic("<unknown>:0:0", "<non-string panic payload>");
        return fmt::format("command {} failed", command);
    }
}

Bridge::Bridge(Policy policy)
    : m_policy(std::move(policy))
{
}

Bridge::~Bridge()
{
    stop();
}

void Bridge::stop()
{
    // The lane is stopped outside the lock, since calls still finishing on it need m_mutex in
    // run() and would otherwise wait forever. A lane that came with the handler is left to its
    // owner.
    Lane own;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        own = m_own_lane;
    }
    if (own)
        own->stop();
}

void Bridge::set_handler(Handler handler, Lane lane)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
    m_lane = std::move(lane);
}

Lane Bridge::lane()
{
    std::lock_guard lock(m_mutex);
    if (m_lane)
        return m_lane;
    // Made on first need, so a bridge given a lane before its first call starts none of its own.
    if (!m_own_lane)
        m_own_lane = std::make_shared<WorkQueue>("qv-commands");
    return m_own_lane;
}

void Bridge::submit(std::function<void(bool stopping)> body)
{
    // After a stop the body runs on the calling thread, because the lane may no longer take work.
    if (m_stopping) {
        body(true);
        return;
    }
    // A lane that gives up its calls (the program is ending) hands them back here: they are
    // still checked and reach the handler, which refuses them with its own text.
    lane()->post([this, body = std::move(body)](bool refused) { body(refused && m_stopping); });
}

void Bridge::add_operation(std::string name, Operation operation)
{
    // Wraps the plain form in the handler's shape, so run() deals with one kind only; the answer
    // is sent as soon as the operation returns.
    add_operation(std::move(name), Handler([operation = std::move(operation)](const std::string& command, Json args,
                                                                              const Caller&, Reply reply) {
                      reply(operation(command, args));
                  }));
}

void Bridge::add_operation(std::string name, Handler operation)
{
    m_operations.insert_or_assign(std::move(name), std::move(operation));
}

void Bridge::receive(std::string window_label, std::string url, std::string text, Reply::TextSink send,
                     std::function<void()> read)
{
    submit([this, window_label = std::move(window_label), url = std::move(url), text = std::move(text),
            reply = Reply::to_text(std::move(send)), read = std::move(read)](bool stopping) mutable {
        take_text(window_label, url, text, std::move(reply), stopping);
        if (read)
            read();
    });
}

bool Bridge::idle()
{
    return !lane()->busy();
}

void Bridge::take_text(const std::string& window_label, const std::string& url, const std::string& text, Reply reply,
                       bool stopping)
{
    auto malformed = [&] { reply(refusal(std::string(MALFORMED_CALL))); };
    auto message = read_json(text);
    if (url.empty() || !message || !message->is_object())
        return malformed();
    auto kind = message->find("kind");
    if (kind == message->end() || !kind->is_string())
        return malformed();

    const auto& kind_name = kind->get_ref<const std::string&>();
    if (kind_name == "invoke") {
        auto cmd = message->find("cmd");
        if (cmd == message->end() || !cmd->is_string())
            return malformed();
        std::string command = cmd->get<std::string>();
        auto args_at = message->find("args");
        Json args = args_at == message->end() ? Json::object() : std::move(*args_at);
        // Tracked as soon as the name is known, so that a call dropped from here on still gets an
        // answer.
        reply.track(command);
        // Checked ahead of the shutdown test, so a forbidden call hears its refusal even while the
        // program ends.
        if (auto allowed = m_policy.check_access(command, window_label, url); !allowed)
            return reply(refusal(allowed.error().message));
        if (stopping)
            return reply(refusal("the application is shutting down"));
        run(Caller {window_label, url, m_policy.origin_of(url)}, command, std::move(args), std::move(reply));
        return;
    }
    if (kind_name == "emit") {
        auto event = message->find("event");
        if (event == message->end() || !event->is_string())
            return malformed();
        if (auto allowed = m_policy.check_access(m_policy.emit_name, window_label, url); !allowed)
            return reply(refusal(allowed.error().message));
        // A missing payload becomes null, whereas missing args of an invoke become an empty
        // object.
        auto payload = message->find("payload");
        m_policy.emit(event->get<std::string>(), payload == message->end() ? Json() : std::move(*payload));
        return reply(OrderedJson(nullptr));
    }
    malformed();
}

void Bridge::call(const Caller& caller, std::string command, Json args, Reply reply)
{
    reply.track(command);
    if (auto allowed = m_policy.check_access(command, caller.window_label, caller.url); !allowed) {
        reply(refusal(allowed.error().message));
        return;
    }
    // The lambda holds its own copies of caller and reply, since the caller's reference may be
    // gone when the lane gets to it.
    submit([this, caller, command = std::move(command), args = std::move(args), reply](bool stopping) mutable {
        if (stopping)
            reply(refusal("the application is shutting down"));
        else
            run(caller, command, std::move(args), std::move(reply));
    });
}

void Bridge::run(const Caller& caller, const std::string& command, Json args, Reply reply)
{
    // The one place where a call's failure becomes its answer: what the handler, an operation
    // or a synchronous command throws stops here, and the lane goes on.
    try {
        if (auto op = m_operations.find(command); op != m_operations.end()) {
            // The reply is passed as a copy, here and to the handler, so the catch below can still
            // answer after a throw.
            op->second(command, std::move(args), caller, reply);
            return;
        }
        Handler handler;
        {
            // Copied under the lock and called outside it, so a long command does not block
            // set_handler() or lane().
            std::lock_guard lock(m_mutex);
            handler = m_handler;
        }
        if (!handler) {
            reply(refusal(fmt::format("Command {} not found", command)));
            return;
        }
        handler(command, std::move(args), caller, reply);
    } catch (...) {
        // If the command had already answered before it threw, this answer is ignored, but
        // failure_text() still logs the exception.
        reply(refusal(failure_text(command)));
    }
}

} // namespace qv::bridge
