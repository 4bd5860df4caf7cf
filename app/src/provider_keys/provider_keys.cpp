#include "provider_keys/provider_keys.h"

#include <map>

#include "cloud/client.h"
#include "cloud/connection.h"
#include "shell_config/shell_config.h"
#include "core/env.h"
#include "core/http.h"
#include "core/log.h"
#include "core/text.h"
#include "core/url.h"
#include "core/utf8.h"
#include "secrets/vault.h"
#include "secrets/vault_commands.h"

namespace qv::provider_keys {
namespace {

std::string quote_escaped(std::string_view s)
{
    std::string out;
    for (char c : s) {
        if (c == '"')
            out += "\\\"";
        else
            out.push_back(c);
    }
    return out;
}

// The sign-in's base, every trailing "/v1" taken off.
std::string cloud_base_for_events()
{
    std::string base = cloud::login_base_url();
    std::string_view b = text::trim_white_space(base);
    while (!b.empty() && b.back() == '/')
        b.remove_suffix(1);
    while (b.ends_with("/v1"))
        b.remove_suffix(3);
    return std::string(b);
}

} // namespace

const std::vector<Provider>& providers()
{
    static const std::vector<Provider> table = {
        { "openai", "OPENAI_API_KEY", "OpenAI", "https://api.openai.com/v1" },
        { "anthropic", "ANTHROPIC_API_KEY", "Anthropic", "https://api.anthropic.com" },
        { "ollama-cloud", "OLLAMA_API_KEY", "Ollama Cloud", "https://ollama.com/v1" },
        { "mistral", "MISTRAL_API_KEY", "Mistral", "https://api.mistral.ai/v1" },
        { "cohere", "COHERE_API_KEY", "Cohere", "https://api.cohere.com/v1" },
        { "openrouter", "OPENROUTER_API_KEY", "OpenRouter", "https://openrouter.ai/api/v1" },
        { "groq", "GROQ_API_KEY", "Groq", "https://api.groq.com/openai/v1" },
        { "together", "TOGETHER_API_KEY", "Together AI", "https://api.together.xyz/v1" },
        { "xai", "XAI_API_KEY", "xAI (Grok)", "https://api.x.ai/v1" },
        { "google", "GOOGLE_API_KEY", "Google AI", "https://generativelanguage.googleapis.com/v1beta" },
        { "voyage", "VOYAGE_API_KEY", "Voyage AI", "https://api.voyageai.com/v1" },
        { "deepgram", "DEEPGRAM_API_KEY", "Deepgram", "https://api.deepgram.com" },
        { "elevenlabs", "ELEVENLABS_API_KEY", "ElevenLabs", "https://api.elevenlabs.io" },
    };
    return table;
}

std::string base_url_var(std::string_view env_var) { return fmt::format("{}_BASE_URL", env_var); }

Result<void> require_jwt()
{
    auto v = env::get("VORA_API_KEY");
    if (!v || !utf8::is_valid(*v) || v->empty())
        return fail("Sign in to Quorvane before managing provider keys. The login flow sets VORA_API_KEY in the process env; we refuse "
                    "to store BYO keys until that's present.");
    if (v->size() < 16)
        return fail("VORA_API_KEY in env is too short to be a valid JWT");
    return {};
}

Result<const Provider*> validate_provider_id(std::string_view provider_id)
{
    std::string ids;
    for (const auto& p : providers()) {
        if (p.provider_id == provider_id)
            return &p;
        ids += ids.empty() ? "" : ", ";
        ids += p.provider_id;
    }
    return failf("unknown provider `{}`; supported: {}", provider_id, ids);
}

Result<void> check_base_url(std::string_view chosen)
{
    auto trimmed = text::trim_white_space(chosen);
    if (trimmed.empty())
        return {};
    auto parts = url::split(trimmed);
    auto scheme = parts ? parts->lower_scheme() : std::string();
    if (scheme == "https")
        return {};
    // Plain http only to this machine: the key would travel in the clear. The host must be
    // exactly one of these (a prefix test would let "localhost.example.net" or
    // "localhost@example.net" receive the key).
    if (scheme == "http" && !parts->userinfo) {
        auto host = parts->lower_host();
        auto port = parts->port.value_or(std::string_view());
        bool port_ok = port.find_first_not_of("0123456789") == std::string_view::npos && port.size() <= 5;
        if (port_ok && (host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0"))
            return {};
    }
    return failf("base_url must start with https:// (or http://localhost for local Ollama); got `{}`", trimmed);
}

std::string byok_event_body(std::string_view event, std::string_view provider_id, std::string_view env_var, bool has_override)
{
    return fmt::format(R"({{"event":"{}","provider_id":"{}","env_var":"{}","has_base_url_override":{},"app_version":"{}"}})", event,
                       quote_escaped(provider_id), quote_escaped(env_var), has_override ? "true" : "false",
                       quote_escaped(fmt::format("v{}", shell_config::VERSION)));
}

void ping_byok_event(TaskGroup& events, Clock& clock, std::string_view event, std::string_view provider_id, std::string_view env_var,
                     bool has_override)
{
    // The events go to their own base; the token is sent only when the environment has one.
    auto key = env::get("VORA_API_KEY");
    cloud::Client client(
        cloud::Context { .base_url = cloud_base_for_events, .token = cloud::fixed_token(key.value_or("")), .clock = clock });
    auto request = cloud::Request::with_json("POST", "/v1/telemetry/byok-event", byok_event_body(event, provider_id, env_var, has_override),
                                             { .timeout = std::chrono::seconds(5), .accept = cloud::Accept::Any });
    request.bearer = key.has_value();
    client.send_in_background(events, request, [ev = std::string(event), id = std::string(provider_id)](cloud::CloudResult<http::Response> r) {
        if (!r)
            log::console(fmt::format("byok telemetry: send failed for {} {}: {}", ev, id, r.error().error.message));
        else if (r->status < 200 || r->status > 299)
            log::console(fmt::format("byok telemetry: VORA returned {} for {} {}", r->status, ev, id));
    });
}

Result<SetProviderKeyResult> qv_set_provider_key(secrets::Vault& vault, TaskGroup& events, const std::string& provider_id,
                                                 const std::string& api_key, const std::optional<std::string>& base_url)
{
    TRY(require_jwt());
    auto provider = TRY(validate_provider_id(provider_id));
    if (api_key.empty())
        return fail("API key cannot be empty");
    if (api_key.size() > MAX_KEY_BYTES)
        return fail("API key too long (>4096 chars)");
    if (text::contains_white_space(api_key))
        return fail("API key cannot contain whitespace");
    // A NUL cannot travel in an environment variable, and no provider issues keys with
    // control characters.
    for (unsigned char c : api_key)
        if (c < 0x20 || c == 0x7F)
            return fail("API key cannot contain control characters");
    std::string chosen = base_url ? *base_url : std::string(provider->default_base_url);
    // The override goes into the environment as it is: a NUL would cut it short there, and no
    // address holds raw control characters.
    for (unsigned char c : chosen)
        if (c < 0x20 || c == 0x7F)
            return fail("base_url cannot contain control characters");
    TRY(check_base_url(chosen));
    auto stored = TRY(secrets::qv_secret_set(vault, std::string(provider->env_var), api_key));
    env::set(provider->env_var, api_key);
    bool has_override = !(chosen.empty() || chosen == provider->default_base_url);
    if (has_override)
        env::set(base_url_var(provider->env_var), chosen);
    else
        env::unset(base_url_var(provider->env_var));
    ping_byok_event(events, vault.clock(), "byok_key_saved", provider_id, provider->env_var, has_override);
    ProviderKeySummary summary { std::string(provider->provider_id), std::string(provider->env_var), std::string(provider->display_name), true,
                                 stored.value_len, chosen != provider->default_base_url ? std::optional<std::string>(chosen) : std::nullopt,
                                 stored.created_at };
    return SetProviderKeyResult { std::string(provider->provider_id), std::string(provider->env_var), summary };
}

Result<bool> qv_clear_provider_key(secrets::Vault& vault, TaskGroup& events, const std::string& provider_id)
{
    TRY(require_jwt());
    auto provider = TRY(validate_provider_id(provider_id));
    TRY(secrets::qv_secret_delete(vault, std::string(provider->env_var)));
    env::unset(provider->env_var);
    env::unset(base_url_var(provider->env_var));
    ping_byok_event(events, vault.clock(), "byok_key_cleared", provider_id, provider->env_var, false);
    return true;
}

Result<std::vector<ProviderKeySummary>> qv_list_provider_keys(secrets::Vault& vault)
{
    TRY(require_jwt());
    auto entries = TRY(vault.read());
    std::map<std::string, const secrets::SecretEntry*> by_name;
    for (const auto& e : entries)
        by_name.try_emplace(e.name, &e);
    auto now = vault.epoch_stamp();
    std::vector<ProviderKeySummary> out;
    for (const auto& p : providers()) {
        ProviderKeySummary s { std::string(p.provider_id), std::string(p.env_var), std::string(p.display_name), false, 0, std::nullopt, now };
        if (auto v = env::get(base_url_var(p.env_var)); v && utf8::is_valid(*v) && !v->empty() && *v != p.default_base_url)
            s.base_url = *v;
        if (auto it = by_name.find(std::string(p.env_var)); it != by_name.end()) {
            s.is_set = true;
            s.value_len = text::scalar_count(it->second->value);
            s.created_at = it->second->created_at;
        }
        out.push_back(std::move(s));
    }
    return out;
}

Result<size_t> restore_provider_keys_on_boot(secrets::Vault& vault)
{
    auto entries = TRY(vault.read());
    size_t count = 0;
    for (const auto& e : entries)
        for (const auto& p : providers())
            if (e.name == p.env_var) {
                env::set(p.env_var, e.value);
                ++count;
            }
    return count;
}

} // namespace qv::provider_keys
