// Command arms of the vault, the placeholder expansion and the friendly secrets.

#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "secrets/vault.h"
#include "secrets/secrets.h"
#include "secrets/expand.h"
#include "secrets/friendly.h"
#include "secrets/vault_commands.h"

namespace qv::secrets {
namespace {

using dispatch::answer;
using dispatch::ArmResult;
using dispatch::Call;
using dispatch::err_text;

} // namespace

void register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    registry.add("qv_secret_set", [](Call& call) -> ArmResult {
        auto name = TRY(call.args.text("name"));
        auto value = TRY(call.args.text("value"));
        return answer(qv_secret_set(call.deps.vault, name, value));
    });

    registry.add("qv_secret_delete", [](Call& call) -> ArmResult {
        auto name = TRY(call.args.text("name"));
        auto deleted = qv_secret_delete(call.deps.vault, name);
        if (deleted)
            call.deps.ephemerals.forget_vault_copy(name);
        return answer(std::move(deleted));
    });

    registry.add("qv_secret_list", [](Call& call) -> ArmResult { return answer(qv_secret_list(call.deps.vault)); });

    registry.add("qv_secret_expand", [](Call& call) -> ArmResult {
        auto input = TRY(call.args.text("input"));
        return answer(qv_secret_expand(call.deps.vault, call.deps.ephemerals, input));
    });

    registry.add("qv_secret_debug_dump", [](Call& call) -> ArmResult { return answer(qv_secret_debug_dump(call.deps.vault)); });

    registry.add("qv_secret_set_friendly", [](Call& call) -> ArmResult {
        auto label = TRY(call.args.text("label"));
        auto value = TRY(call.args.text("value"));
        auto lifetime = TRY(call.args.text("lifetime"));
        auto kind = TRY(call.args.text("kind"));
        return answer(call.deps.ephemerals.set(call.deps.vault, label, value, lifetime, kind));
    });

    registry.add("qv_secret_list_ephemerals", [](Call& call) -> ArmResult {
        return OrderedJson(call.deps.ephemerals.list());
    });

    registry.add("qv_secret_clear_session_ephemerals", [](Call& call) -> ArmResult {
        return OrderedJson(call.deps.ephemerals.clear_session());
    });

    registry.add("qv_secret_clear_all_ephemerals", [](Call& call) -> ArmResult {
        return OrderedJson(call.deps.ephemerals.clear_all());
    });
}

void SecretsFeature::remove_stale_temporaries(const dispatch::Deps& deps) { (void)deps.vault.remove_stale_temporaries(); }

} // namespace qv::secrets
