// Command arms of the provider keys.

#include "application/services.h"
#include "dispatch/command.h"
#include "provider_keys/provider_keys.h"

namespace qv::provider_keys {
namespace {

using dispatch::answer;
using dispatch::ArmResult;
using dispatch::Call;
using dispatch::err_text;

QV_COMMAND_ARM(qv_set_provider_key, [](Call& call) -> ArmResult {
    auto provider_id = TRY_ARG(call.args.text("providerId"));
    auto api_key = TRY_ARG(call.args.text("apiKey"));
    auto base_url = TRY_ARG(call.args.opt_text("baseUrl"));
    return answer(qv_set_provider_key(call.app, provider_id, api_key, base_url));
});

QV_COMMAND_ARM(qv_list_provider_keys, [](Call& call) -> ArmResult { return answer(qv_list_provider_keys(call.app)); });

QV_COMMAND_ARM(qv_clear_provider_key, [](Call& call) -> ArmResult {
    auto provider_id = TRY_ARG(call.args.text("providerId"));
    return answer(qv_clear_provider_key(call.app, provider_id));
});

// Start-up copies the stored keys back into the environment.
QV_STARTUP_SERVICE(restore_provider_keys_on_boot, [](shell::Shell& app) { return restore_provider_keys_on_boot(app); });

} // namespace
} // namespace qv::provider_keys
