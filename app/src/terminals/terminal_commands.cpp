#include "terminals/terminals.h"

#include <memory>

#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "shell/shell.h"
#include "terminals/commands.h"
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

TerminalsFeature::TerminalsFeature(shell::Shell& app, Clock& clock)
    : m_terminals(std::make_shared<TerminalSessions>(clock))
    , m_prose(std::make_shared<prose_host::ProseSessions>(
          clock, [shell = &app](std::string_view event, const Json& payload) { (void)shell->emit(event, payload); }))
{
}

TerminalsFeature::~TerminalsFeature() = default;

void TerminalsFeature::register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    auto terminals = m_terminals;
    auto prose = m_prose;

    registry.add(TERMINAL_START, [terminals](Call&, const TerminalStartArgs& a) -> ArmResult {
        return answer(terminals->start(a.shell));
    });
    registry.add(TERMINAL_POLL, [terminals](Call&, const TerminalPollArgs& a) -> ArmResult {
        return record_answer(terminals->poll(a.id, a.since_seq));
    });
    registry.add(TERMINAL_WRITE, [terminals](Call&, const TerminalWriteArgs& a) -> ArmResult {
        return answer(terminals->write(a.id, a.input));
    });
    registry.add(TERMINAL_KILL, [terminals](Call&, const TerminalIdArgs& a) -> ArmResult {
        terminals->kill(a.id);
        return OrderedJson(nullptr);
    });
    registry.add(TERMINAL_LIST, [terminals](Call&) -> ArmResult { return OrderedJson(terminals->list()); });

    registry.add(PROSE_RUN, [prose](Call&, const ProseRunArgs& a) -> ArmResult {
        return record_answer(prose->run(a.file_or_slug, a.user_input));
    });
    registry.add(PROSE_POLL, [prose](Call&, const ProsePollArgs& a) -> ArmResult {
        return record_answer(prose->poll(a.session_id, a.last_seq));
    });
    registry.add(PROSE_KILL, [prose](Call&, const ProseKillArgs& a) -> ArmResult {
        prose->kill(a.session_id);
        return OrderedJson(nullptr);
    });
    registry.add(PROSE_COMPILE, [](Call&, const ProseCompileArgs& a, std::function<void(ArmResult)> reply) {
        reply(record_answer(prose_host::prose_compile(a.file_or_slug)));
    });
    registry.add(PROSE_EXAMPLES, [](Call&) -> ArmResult { return OrderedJson(prose_host::prose_examples()); });
}

bool TerminalsFeature::stop(std::chrono::milliseconds deadline)
{
    StopDeadline until(deadline);
    bool ended = m_terminals->end_all(until.left());
    return m_prose->end_all(until.left()) && ended;
}

} // namespace qv::terminals
