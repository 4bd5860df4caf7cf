/*
 * Runs the scheduled ticks, either a single one for --once or an endless loop with a wait before
 * each. runner_main parses the arguments, builds a cloud client whose token source is
 * stored_credential, and goes on only with a token and a device id. Each tick then goes through
 * run_once, which turns a failed fetch into a printed line so that the loop carries on. Tick
 * counts go to standard output, messages and errors to standard error.
 */
#include "runner/runner.h"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "agent_client/device_id.h"
#include "agent_client/times.h"
#include "cloud/client.h"
#include "runner/credential_stores.h"
#include "runner/runner_credential.h"

namespace qv::agent::runner {
namespace {

constexpr uint64_t SLEEP_SLICE_MS = 500;

void say(std::string_view line)
{
    fmt::print(stderr, "[qv-agent-runner] {}\n", line);
    std::fflush(stderr);
}

void print_errors(const agent_tick::TickOutcome& outcome)
{
    for (const auto& e : outcome.errors)
        say(fmt::format("error: {}", e));
}

// Built before main runs, but it holds only factories; no store is opened until a lookup calls
// one.
const std::vector<StoreFactory> CREDENTIAL_STORES = system_credential_stores();

// The credential looked up afresh for every request, so a sign-out in the middle of a tick is
// seen at its next request. A lookup that cannot run stops the program.
Result<std::string> stored_credential()
{
    // Three outcomes: a lookup that could not run exits with status 1, a missing token is an error
    // the caller can handle, and otherwise the token is returned.
    auto jwt = resolve_jwt(CREDENTIAL_STORES);
    if (!jwt) {
        fmt::print(stderr, "{}\n", jwt.error().message);
        std::exit(1);
    }
    if (!*jwt)
        return fail("no VORA credential found");
    return **jwt;
}

// Counts in whole slices; the count saturates instead of wrapping.
void wait_interval(Clock& clock, uint64_t interval_ms)
{
    // 60 s is 60000 ms, or 120 slices. With an interval of UINT64_MAX a wrapping count would start
    // again from a small value and never end the loop; held at the maximum, it does.
    for (uint64_t waited = 0; waited < interval_ms;) {
        clock.sleep_for(std::chrono::milliseconds(SLEEP_SLICE_MS));
        waited = waited > UINT64_MAX - SLEEP_SLICE_MS ? UINT64_MAX : waited + SLEEP_SLICE_MS;
    }
}

} // namespace

agent_tick::TickOutcome run_once(const cloud::Client& cloud, const std::string& device, int64_t lookahead_minutes,
                                 int64_t backfill_minutes)
{
    auto outcome = agent_tick::run_tick(cloud, device, { agent_client::unix_now(cloud.clock()), lookahead_minutes, backfill_minutes });
    if (!outcome) {
        say(fmt::format("fetch failed: {}", outcome.error().message));
        return {};
    }
    return std::move(*outcome);
}

int runner_main(std::span<const std::string> args, Clock& clock)
{
    auto parsed = parse_command_line(args);
    if (auto* bad = std::get_if<BadArgument>(&parsed)) {
        say(bad->message);
        say("try --help");
        return 64;
    }
    if (std::holds_alternative<ShowHelp>(parsed)) {
        fmt::print("{}", usage_text());
        std::fflush(stdout);
        return 0;
    }
    const RunnerOptions options = std::get<RunnerOptions>(parsed);
    // The cloud where the desktop finds it, with the runner's own credential.
    cloud::Client account(cloud::Context { .token = cloud::token_from(stored_credential), .clock = clock });

    // Checked before the device id and any tick, so a missing sign-in ends the program at once
    // with its own status, 2.
    if (!account.token()) {
        say("no VORA credential found.");
        fmt::print(stderr, "Sign in with `qvane auth` (or set QV_AGENT_RUNNER_JWT) and try again.\n");
        return 2;
    }
    // Without its own id this host would claim runs under another's.
    auto device = agent_client::device_id();
    if (!device) {
        say(fmt::format("no device id: {}", device.error().message));
        return 1;
    }

    if (options.once) {
        auto outcome = run_once(account, *device, options.lookahead_minutes, options.backfill_minutes);
        fmt::print("launched={} skipped={} failed={}\n", outcome.launched, outcome.skipped, outcome.failed);
        std::fflush(stdout);
        print_errors(outcome);
        return outcome.failed != 0 ? 1 : 0;
    }

    say(fmt::format("started (tick {}s, lookahead {}m)", options.tick_seconds, options.lookahead_minutes));
    const uint64_t interval_ms = tick_interval_ms(options.tick_seconds);
    // Only the first pass of the loop looks back; the value is 0 afterwards, also when that pass
    // found no token.
    int64_t backfill = options.backfill_minutes;
    while (true) {
        // The wait comes first, so the first tick runs one interval after the start.
        wait_interval(account.clock(), interval_ms);
        if (!account.token()) {
            say("credential vanished; retrying next tick");
            backfill = 0;
            continue;
        }
        auto outcome = run_once(account, *device, options.lookahead_minutes, backfill);
        backfill = 0;
        if (options.verbose) {
            fmt::print("tick: launched={} skipped={} failed={}\n", outcome.launched, outcome.skipped, outcome.failed);
            std::fflush(stdout);
        }
        // Errors are printed without --verbose too; only the counts depend on it.
        print_errors(outcome);
    }
}

} // namespace qv::agent::runner
