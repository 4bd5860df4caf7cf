#include "account/login.h"

#include "account/auto_relogin.h"
#include "account/base_url.h"
#include "account/gateway_side.h"
#include "account/login_answer.h"
#include "account/settings.h"
#include "account/tier.h"
#include "app_state/app_state.h"
#include "cloud/client.h"
#include "shell_config/shell_config.h"
#include "core/env.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"

namespace qv::account {
namespace {

using namespace std::chrono_literals;

// Has the gateway side stop its launcher, saying so first when there is one. True when there was one.
bool stop_launcher(GatewaySide& gateway, std::string_view console_line, std::string_view log_line = {})
{
    return gateway.stop_launcher([&] {
        log::console(console_line);
        if (!log_line.empty())
            log_to_file(log_line);
    });
}

} // namespace

std::string login_endpoint() { return strip_trailing_v1(cloud::login_base_url()); }

std::string login_body(std::string_view email, std::string_view password)
{
    OrderedJson body;
    body["email"] = std::string(text::trim_white_space(email));
    body["password"] = std::string(password);
    return dump_compact(body);
}

Result<std::string> http_post_json_with_tls_fallback(const std::string& base, const std::string& body, Clock& clock)
{
    // The login's own endpoint, and no token: the answer is where the token comes from.
    cloud::Client client(cloud::Context { .base_url = [&base] { return base; }, .clock = clock });
    auto req = cloud::Request::with_json("POST", "/v1/users/login", body, { .timeout = 10s, .accept = cloud::Accept::Any });
    req.bearer = false;
    req.headers.emplace_back("Accept", "application/json");
    auto res = client.send(req);
    if (!res)
        return fail(res.error().text());
    bool readable = utf8::is_valid(res->body);
    if (res->status >= 200 && res->status < 300) {
        if (!readable)
            return fail("read body: response body is not valid UTF-8");
        return res->body;
    }
    if (res->status < 400 && !readable)
        return fail("read body: response body is not valid UTF-8");
    if (!readable)
        return failf("HTTP {} — (no body)", res->status);
    // A refusal carries the cloud's own words ("Invalid email or password"), not its JSON.
    auto said = cloud::answer_message(res->body).value_or(res->body);
    return failf("HTTP {} — {}", res->status, text::first_chars(said, 300));
}

void settle_gateway(const std::string& gateway_url, GatewaySide& gw, Clock& clock)
{
    log::console("vora_login: post-write gateway settle (Lesson 483, 15s ceiling + 1.5s stable)");
    log_to_file("vora_login: post-write gateway settle (wait_for_gateway_ready 15s + 1.5s stable) — didideza.json was just modified; "
                "gateway is hot-reloading VORA provider");
    auto start = clock.now();
    if (auto ready = gw.wait_for_gateway_ready(15s); !ready) {
        log_to_file(fmt::format("vora_login: wait_for_gateway_ready TIMEOUT ({}); login still succeeds but DidiDeza click may need a retry",
                                ready.error().message));
        log::console(fmt::format("vora_login: WARNING — wait_for_gateway_ready timeout ({}); gateway may still be reloading",
                                 ready.error().message));
        log::console("vora_login: post-write settle not fully stable; login continues, DidiDeza click may need retry");
        return;
    }
    auto deadline = start + 13s;
    int ok = 0;
    while (clock.now() < deadline && ok < 6) {
        if (auto probe = gw.check_http_ready(gateway_url, 750ms); probe)
            ++ok;
        else {
            log_to_file(fmt::format("vora_login: stable-window probe failed at consecutive_ok={} ({}); reset and re-poll (rel likely fired mid-window)",
                                    ok, probe.error().message));
            ok = 0;
        }
        if (ok < 6)
            clock.sleep_for(250ms);
    }
    auto elapsed = std::chrono::duration<double>(clock.now() - start).count();
    if (ok >= 6)
        log_to_file(fmt::format("vora_login: stable-window OK ({}/{} consecutive probes) after {:.3f}s — gateway stable", ok, 6, elapsed));
    else {
        log_to_file(fmt::format("vora_login: stable-window incomplete after {:.3f}s; login continues but DidiDeza click may retry", elapsed));
        log::console("vora_login: post-write settle not fully stable; login continues, DidiDeza click may need retry");
    }
}

Result<VoraLoginInfo> vora_login(const std::string& email, const std::string& password, bool remember, AppState& state,
                                 credential_store::CredentialStore& store, GatewaySide& gw, Clock& clock)
{
    auto endpoint = login_endpoint();
    if (email.find('@') == std::string::npos || text::is_blank(email))
        return fail("Please enter a valid email address.");
    if (password.empty())
        return fail("Password cannot be empty.");
    auto answer_text = http_post_json_with_tls_fallback(endpoint, login_body(email, password), clock);
    if (!answer_text)
        return failf("Login request failed: {}", answer_text.error().message);
    // Refused before anything changes.
    auto answer = TRY(parse_login_answer(*answer_text, email, LoginWording::SignIn));
    VoraLoginInfo info { .token = std::move(answer.token), .email = std::move(answer.email), .tier = std::move(answer.tier), .endpoint = endpoint };

    env::set("VORA_API_KEY", info.token);
    Tier tier = tier_from_str(info.tier);
    auto boot = gw.ensure_vora_provider_config_for_tier(tier);
    if (!boot)
        return failf("Login succeeded but provider config could not be written: {}", boot.error().message);
    if (!boot->configured)
        return failf("Login succeeded but provider still not configured (key_source={}). Please restart Quorvane and try again.",
                     key_source_name(boot->key_source));
    gw.replace_secret_ref_with_literal();
    // Without a launcher no gateway reloads the rewritten file (the first sign-in on a
    // machine): nothing to settle, and the gateway starts fresh with the new token.
    if (gw.launcher_running())
        settle_gateway(fmt::format("http://127.0.0.1:{}/", shell_config::GATEWAY_PORT), gw, clock);
    else
        log_to_file("vora_login: no launcher running; skipping the post-write gateway settle");
    log::console(fmt::format("vora_login: success — user={}, tier={}, key_source={}", info.email, info.tier, key_source_name(boot->key_source)));
    publish_tier_env(tier);
    invalidate_tier_cache();
    if (auto r = gw.ensure_agents_default_model_for_tier(tier); !r)
        log::console(fmt::format("vora_login: WARNING — failed to write tier defaults: {}", r.error().message));
    if (auto r = gw.ensure_memory_search_default(); !r)
        log::console(fmt::format("vora_login: WARNING — failed to seed memorySearch: {}", r.error().message));
    if (remember) {
        if (auto r = auto_relogin::stash_cached_credentials(store, info.email, password, endpoint); !r)
            log::console(fmt::format("vora_login: WARNING — failed to stash creds (silent relogin will not work): {}", r.error().message));
    } else if (auto r = auto_relogin::clear_cached_credentials(store); !r) {
        log::console(fmt::format("vora_login: WARNING — failed to clear prior cached creds: {}", r.error().message));
    }
    stop_launcher(gw, "vora_login: killing launcher sidecar so gateway re-reads new JWT");
    state.vora_key_invalid.exchange(false);
    log_to_file("vora_login: cleared vora_key_invalid flag (fresh token minted)");
    return info;
}

Result<void> open_register_url(const std::string& url)
{
    std::string trimmed(text::trim_white_space(url));
    auto quoted = dump_compact(Json(trimmed));
    if (!trimmed.starts_with("https://"))
        return failf("open_register_url requires https:// — got {}", quoted);
    auto rest = std::string_view(trimmed).substr(8);
    auto host = text::ascii_lower(rest.substr(0, rest.find('/')));
    std::string domain(REGISTRATION_DOMAIN);
    if (host != domain && host != "www." + domain)
        return failf("open_register_url host not in allow-list: {}", quoted);
    log::console(fmt::format("open_register_url: opening {}", trimmed));
    // The opener runs on its own, as every other opener of this program: nothing to reap.
    if (auto started = proc::spawn_detached("xdg-open", { trimmed }); !started)
        return failf("browser open failed: {}", started.error().message);
    return {};
}

void vora_logout(AppState& state, credential_store::CredentialStore& store, GatewaySide& gw)
{
    stop_launcher(gw, "vora_logout: killing launcher sidecar");
    if (auto r = auto_relogin::clear_cached_credentials(store); !r)
        log::console(fmt::format("vora_logout: WARNING — failed to clear cached creds: {}", r.error().message));
    if (!gw.restore_vora_provider_secret_ref())
        log::console("vora_logout: WARNING — could not restore SecretRef in didideza.json");
    env::unset("VORA_API_KEY");
    state.vora_key_invalid.exchange(true);
    log::console("vora_logout: complete");
}

Result<std::optional<VoraLoginInfo>> silent_relogin(AppState&, credential_store::CredentialStore& store, GatewaySide& gw, Clock& clock)
{
    log_to_file("silent_relogin: entered");
    auto endpoint = login_endpoint();
    log_to_file(fmt::format("silent_relogin: endpoint={}", endpoint));
    auto creds = auto_relogin::load_cached_credentials(store, endpoint);
    if (!creds) {
        if (creds.error().code == auto_relogin::kind::NO_CACHED_CREDENTIALS) {
            log::console("silent_relogin: no cached creds");
            log_to_file("silent_relogin: no cached creds");
            return std::optional<VoraLoginInfo>();
        }
        log::console(fmt::format("silent_relogin: failed to load cached creds: {}", creds.error().message));
        log_to_file(fmt::format("silent_relogin: failed to load cached creds: {}", creds.error().message));
        return failf("failed to load cached credentials: {}", creds.error().message);
    }
    log_to_file(fmt::format("silent_relogin: creds loaded for {}", creds->email));
    log_to_file("silent_relogin: POST /v1/users/login starting");
    auto answer_text = http_post_json_with_tls_fallback(endpoint, login_body(creds->email, creds->password), clock);
    if (!answer_text) {
        log_to_file(fmt::format("silent_relogin: HTTP failed: {}", answer_text.error().message));
        return failf("silent relogin HTTP failed: {}", answer_text.error().message);
    }
    log_to_file(fmt::format("silent_relogin: HTTP response {} bytes", answer_text->size()));
    auto answer = TRY(parse_login_answer(*answer_text, creds->email, LoginWording::SilentRelogin));
    VoraLoginInfo info { .token = std::move(answer.token), .email = std::move(answer.email), .tier = std::move(answer.tier), .endpoint = endpoint };

    log_to_file("silent_relogin: setting VORA_API_KEY env var");
    env::set("VORA_API_KEY", info.token);
    Tier tier = tier_from_str(info.tier);
    log_to_file(fmt::format("silent_relogin: ensure_vora_provider_config_for_tier({})", tier_display_name(tier)));
    (void)gw.ensure_vora_provider_config_for_tier(tier);
    log_to_file("silent_relogin: replace_secret_ref_with_literal starting");
    gw.replace_secret_ref_with_literal();
    log_to_file("silent_relogin: replace_secret_ref_with_literal done");
    publish_tier_env(tier);
    if (auto r = gw.ensure_agents_default_model_for_tier(tier); !r)
        log::console(fmt::format("silent_relogin: WARNING — failed to write tier defaults: {}", r.error().message));
    if (auto r = gw.ensure_memory_search_default(); !r)
        log::console(fmt::format("silent_relogin: WARNING — failed to seed memorySearch: {}", r.error().message));
    auto success = fmt::format("silent_relogin: success — user={}, tier={}", info.email, info.tier);
    log::console(success);
    log_to_file(success);
    if (stop_launcher(gw, "silent_relogin: killing launcher sidecar so gateway re-reads new JWT",
                      "silent_relogin: killing launcher sidecar so gateway re-reads new JWT"))
        log_to_file("silent_relogin: child.kill() returned");
    else
        log_to_file("silent_relogin: no launcher child to kill (state was None)");
    log_to_file("silent_relogin: returning Ok(Some(VoraLoginInfo))");
    return std::optional<VoraLoginInfo>(info);
}

} // namespace qv::account
