#include "terminals/terminals.h"

#include <memory>

#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "shell/shell.h"
#include "terminals/prose_host.h"
#include "terminals/terminal_sessions.h"

namespace qv::terminals {
namespace {

using dispatch::answer;
using dispatch::ArmResult;
using dispatch::Call;
using dispatch::to_reply;

template<typename T>
ArmResult record_answer(const Result<T>& r)
{
    if (!r)
        return dispatch::err_text(r.error().message);
    return to_reply(*r);
}

} // namespace

TerminalsFeature::TerminalsFeature(shell::Shell& app)
    : m_terminals(std::make_shared<TerminalSessions>())
    , m_prose(std::make_shared<prose_host::ProseSessions>(
          [shell = &app](std::string_view event, const Json& payload) { (void)shell->emit(event, payload); }))
{
}

TerminalsFeature::~TerminalsFeature() = default;

void TerminalsFeature::register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    auto terminals = m_terminals;
    auto prose = m_prose;

    registry.add("qv_terminal_start", [terminals](Call& call) -> ArmResult {
        auto shell = TRY(call.args.text("shell"));
        return answer(terminals->start(shell));
    });
    registry.add("qv_terminal_poll", [terminals](Call& call) -> ArmResult {
        auto id = TRY(call.args.text("id"));
        auto since = TRY(call.args.u64("sinceSeq"));
        return record_answer(terminals->poll(id, since));
    });
    registry.add("qv_terminal_write", [terminals](Call& call) -> ArmResult {
        auto id = TRY(call.args.text("id"));
        auto input = TRY(call.args.text("input"));
        return answer(terminals->write(id, input));
    });
    registry.add("qv_terminal_kill", [terminals](Call& call) -> ArmResult {
        auto id = TRY(call.args.text("id"));
        terminals->kill(id);
        return OrderedJson(nullptr);
    });
    registry.add("qv_terminal_list", [terminals](Call&) -> ArmResult { return OrderedJson(terminals->list()); });

    registry.add("prose_run", [prose](Call& call) -> ArmResult {
        auto file = TRY(call.args.text("fileOrSlug"));
        auto input = TRY(call.args.opt_text("userInput"));
        return record_answer(prose->run(file, input));
    });
    registry.add("prose_poll", [prose](Call& call) -> ArmResult {
        auto id = TRY(call.args.text("sessionId"));
        auto last = TRY(call.args.u64("lastSeq"));
        return record_answer(prose->poll(id, last));
    });
    registry.add("prose_kill", [prose](Call& call) -> ArmResult {
        auto id = TRY(call.args.text("sessionId"));
        prose->kill(id);
        return OrderedJson(nullptr);
    });
    // A compile can take long: it runs on the asynchronous run time with a time limit, never
    // holding up the lane of synchronous calls (terminal polls among them).
    registry.add_async("prose_compile", [](Call& call, std::function<void(ArmResult)> reply) {
        reply([&]() -> ArmResult {
            auto file = TRY(call.args.text("fileOrSlug"));
            return record_answer(prose_host::prose_compile(file));
        }());
    });
    registry.add("prose_examples", [](Call&) -> ArmResult { return OrderedJson(prose_host::prose_examples()); });
}

bool TerminalsFeature::stop(std::chrono::milliseconds deadline)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    bool ended = m_terminals->end_all(deadline);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return m_prose->end_all(std::max(left, std::chrono::milliseconds(0))) && ended;
}

} // namespace qv::terminals
