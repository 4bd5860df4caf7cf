/*
 * Finds the runner's token: two environment variables first, then the credential stores, where the
 * first usable one wins. resolve_jwt does the store part on a background thread and waits for it;
 * keychain_jwt reads one store, and jwt_from_stored picks the token out of the stored text.
 * Malformed or blank values count as absent, so the search moves on.
 */
#include "runner/runner_credential.h"

#include "core/background_task.h"
#include "core/env.h"
#include "core/json.h"
#include "core/text.h"
#include "core/utf8.h"
#include "credential_store/credential_store.h"
#include "runner/runner_options.h"

namespace qv::agent::runner {
namespace {

std::optional<std::string> env_token(std::string_view name)
{
    auto value = env::get(name);
    if (!value || !utf8::is_valid(*value))
        return std::nullopt;
    auto trimmed = text::trim_white_space(*value);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

} // namespace

std::optional<std::string> jwt_from_stored(std::string_view stored)
{
    // JSON is tried first: an object whose jwt member is " eyA " gives eyA, while a quoted "eyA"
    // is a JSON string and gives none. A bare token is not JSON and reaches the prefix test below.
    if (auto parsed = parse_json(stored)) {
        if (!parsed->is_object())
            return std::nullopt;
        auto it = parsed->find("jwt");
        if (it == parsed->end() || !it->is_string())
            return std::nullopt;
        auto trimmed = text::trim_white_space(it->get_ref<const std::string&>());
        if (trimmed.empty())
            return std::nullopt;
        return std::string(trimmed);
    }
    auto trimmed = text::trim_white_space(stored);
    if (trimmed.size() < 2 || !trimmed.starts_with("ey"))
        return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> keychain_jwt(credential_store::CredentialStore& store)
{
    auto stored = store.get(CREDENTIAL_SERVICE, CREDENTIAL_USER);
    if (!stored || !*stored)
        return std::nullopt;
    return jwt_from_stored(**stored);
}

Result<std::optional<std::string>> resolve_jwt(const std::vector<StoreFactory>& stores)
{
    if (auto token = env_token("QV_AGENT_RUNNER_JWT"))
        return token;
    if (auto token = env_token("VORA_JWT"))
        return token;
    // The store's client may block on the session bus; only its result crosses back.
    auto found = std::make_shared<std::optional<std::string>>();
    // The stores are copied into the task and the result is shared, so neither depends on this
    // function's locals.
    auto lookup = BackgroundTask::start("qv-runner-jwt", [found, stores](const StopToken&) {
        for (const auto& store : stores) {
            try {
                if (auto s = store ? store() : nullptr)
                    *found = keychain_jwt(*s);
            } catch (...) {
                // An exception from one store counts as no token there, and the next store is
                // still tried.
                found->reset();
            }
            if (*found)
                return;
        }
    });
    if (!lookup)
        return failf("failed to spawn thread: {}", lookup.error().message);
    // The answer is needed before anything else can happen: wait for it as long as it takes.
    while (!lookup->wait(std::chrono::hours(1))) {
    }
    return *found;
}

} // namespace qv::agent::runner
