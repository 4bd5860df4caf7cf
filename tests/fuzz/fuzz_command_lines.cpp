// The command lines of the agent runner and the pairing program, the input's NUL bytes
// parting the arguments: accepted options written back as arguments read as the same
// options, and a refusal is one of the program's own messages naming what it refused.
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fuzz_check.h"
#include "pair_program.h"
#include "runner/runner_options.h"

using qv::fuzz::check;

namespace {

// Keeps empty arguments: "a", NUL, NUL, "b" gives "a", "" and "b", and a NUL at the end adds a
// last empty one. Only empty input gives no arguments at all.
std::vector<std::string> arguments(std::string_view text)
{
    std::vector<std::string> out;
    if (text.empty())
        return out;
    size_t start = 0;
    for (;;) {
        auto nul = text.find('\0', start);
        out.emplace_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
        if (nul == std::string_view::npos)
            return out;
        // May equal the text's size after a final NUL; find and substr both accept that, and the
        // next round adds an empty argument and returns.
        start = nul + 1;
    }
}

void runner(const std::vector<std::string>& args)
{
    namespace r = qv::agent::runner;
    auto parsed = r::parse_command_line(args);
    if (auto* bad = std::get_if<r::BadArgument>(&parsed)) {
        qv::fuzz::check_error(bad->message,
            { "--tick-seconds", "--lookahead-minutes", "--backfill-minutes", "unknown argument '" },
            "runner error text");
        return;
    }
    // The parse result can also be something other than an error or options; there is nothing to
    // write back then.
    auto* o = std::get_if<r::RunnerOptions>(&parsed);
    if (!o)
        return;
    check(o->tick_seconds >= r::MIN_TICK_SECONDS, "tick below its minimum");
    // An interval smaller than the seconds it came from means the multiplication wrapped round.
    check(r::tick_interval_ms(o->tick_seconds) >= o->tick_seconds, "tick interval overflowed");
    // The three numbers are written even when the input did not give them, so default values must
    // be accepted as arguments too. The two flags take no value and appear only when set.
    std::vector<std::string> again { "--tick-seconds", std::to_string(o->tick_seconds), "--lookahead-minutes",
        std::to_string(o->lookahead_minutes), "--backfill-minutes", std::to_string(o->backfill_minutes) };
    if (o->once)
        again.emplace_back("--once");
    if (o->verbose)
        again.emplace_back("-v");
    auto reread = r::parse_command_line(again);
    auto* p = std::get_if<r::RunnerOptions>(&reread);
    // p is null when the rewritten arguments were refused, which fails the check as well.
    check(p && p->once == o->once && p->verbose == o->verbose && p->tick_seconds == o->tick_seconds
            && p->lookahead_minutes == o->lookahead_minutes && p->backfill_minutes == o->backfill_minutes,
        "runner options read back as others");
}

void pair(const std::vector<std::string>& args)
{
    namespace p = qv::pair;
    auto parsed = p::parse_args_from(args);
    if (auto* bad = std::get_if<p::CliError>(&parsed)) {
        check(!bad->text.empty(), "pairing program error without text");
        return;
    }
    auto* o = std::get_if<p::PairOptions>(&parsed);
    if (!o)
        return;
    // The parser has to refuse this pair itself, so options that hold both must not come out of
    // it.
    check(!(o->identity_file && o->ephemeral_identity), "identity file and ephemeral identity both taken");
    std::vector<std::string> again { "--bind",
        o->bind == p::BindMode::Lan           ? "lan"
            : o->bind == p::BindMode::Tailnet ? "tailnet"
                                              : "loopback" };
    // Written only when the input gave a port, because the option itself sets port_given and the
    // comparison below would fail. The port is compared in both cases, so without the option both
    // parses must settle on the same default.
    if (o->port_given) {
        again.emplace_back("--port");
        again.emplace_back(std::to_string(o->port));
    }
    if (o->identity_file) {
        again.emplace_back("--identity-file");
        again.emplace_back(o->identity_file->string());
    }
    // Each flag is paired with its own option, so only those that are set are written. A new flag
    // belongs both in this list and in the comparison below.
    for (auto [flag, on] :
        { std::pair { "--ephemeral-identity", o->ephemeral_identity }, std::pair { "--detach", o->detach },
            std::pair { "--print-info", o->print_info }, std::pair { "--child-of-detach", o->child_of_detach } })
        if (on)
            again.emplace_back(flag);
    auto reread = p::parse_args_from(again);
    auto* q = std::get_if<p::PairOptions>(&reread);
    check(q && q->port == o->port && q->port_given == o->port_given && q->bind == o->bind
            && q->identity_file == o->identity_file && q->ephemeral_identity == o->ephemeral_identity
            && q->detach == o->detach && q->print_info == o->print_info && q->child_of_detach == o->child_of_detach,
        "pairing options read back as others");
    if (o->port_given)
        check(p::parse_port(std::to_string(o->port)) == o->port, "a port does not read back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initialiser runs once, before the first parse, so a value inherited from the
    // environment cannot make the same input behave differently from one run to the next.
    static bool clean = (::unsetenv("QUORVANE_PAIR_PORT"), true);
    (void)clean;
    auto args = arguments(qv::fuzz::text_of(data, size));
    runner(args);
    pair(args);
    // The result is ignored: this feeds the port parser arbitrary text that the option parser
    // might turn down earlier. The guard is needed because front() on an empty vector is
    // undefined.
    if (!args.empty())
        (void)qv::pair::parse_port(args.front());
    return 0;
}
