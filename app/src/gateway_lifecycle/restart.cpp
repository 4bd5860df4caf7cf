// Bringing the gateway up with the current cloud token: after a login, and on request.

#include <fmt/format.h>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "gateway_config/gateway_config.h"
#include "gateway_lifecycle/launcher.h"
#include "gateway_lifecycle/probe.h"
#include "gateway_lifecycle/settings.h"
#include "gateway_lifecycle/socket_posix.h"

namespace qv::gateway_lifecycle {
namespace {

using namespace std::chrono_literals;

void write_stderr_line(std::string_view text) { log::console_line(text); }

bool token_present()
{
    auto value = env::get("VORA_API_KEY");
    return value && utf8::is_valid(*value) && !text::is_blank(*value);
}

} // namespace

Result<void> Launcher::start_gateway_after_login()
{
    auto s = settings();
    auto& clock = m_clock;

    if (tcp_port_open(s.port, 300ms)) {
        auto probe = check_http_ready(gateway_root_url(), 500ms);
        if (probe)
            log_to_file(fmt::format("gateway_is_serving: YES — HTTP {} on port {}", *probe, s.port));
        else
            log_to_file(fmt::format("gateway_is_serving: YES (TCP open, HTTP probe transient failure: {}) — port-open means alive (Lesson 477)",
                                    probe.error().message));
        log_to_file(fmt::format("start_gateway_after_login: idempotent no-op — gateway already serving on port {}", s.port));
        return {};
    }

    // A login may still be under way: give it time to set the token.
    auto deadline = clock.now() + 20s;
    while (!token_present()) {
        if (clock.now() >= deadline) {
            if (gateway_config::publish_env_key_from_chat_json())
                break;
            log_to_file("start_gateway_after_login: rejected — VORA_API_KEY still not set after waiting for an in-flight login "
                        "(frontend called before vora_login, and it never completed)");
            return fail("start_gateway_after_login called before VORA_API_KEY was set; frontend must call vora_login first.");
        }
        clock.sleep_for(100ms);
    }

    if (!tcp_port_open(s.port, 300ms))
        log_to_file(fmt::format("start_gateway_after_login: TCP port {} closed; gateway is dead, proceeding to clean+respawn (Lesson 477)",
                                s.port));

    m_slot->stop([] {
        write_stderr_line("[quorvane] killing previous launcher before respawn");
        log_to_file("start_gateway_after_login: killing previous launcher handle before respawn");
    });

    log_to_file("start_gateway_after_login: spawn_launcher_and_wait start (after login)");
    auto outcome = spawn_and_wait();
    log_to_file(fmt::format("start_gateway_after_login: spawn_launcher_and_wait returned {}",
                            outcome ? std::string("Ok(\"Ok\")") : fmt::format("Err({})", debug_quoted(outcome.error().message))));
    return outcome;
}

Result<void> Launcher::qv_refresh_gateway()
{
    log_to_file("qv_refresh_gateway: force-killing launcher to pick up new JWT");
    write_stderr_line("[quorvane] qv_refresh_gateway: force-killing launcher sidecar");
    if (m_slot->stop())
        m_clock.sleep_for(500ms);
    return spawn_and_wait();
}

} // namespace qv::gateway_lifecycle
