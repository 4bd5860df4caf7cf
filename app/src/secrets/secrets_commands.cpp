// Command arms of the vault, the placeholder expansion and the friendly secrets.

#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "secrets/commands.h"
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
    registry.add(SECRET_SET, [](Call& call, const SecretSetArgs& a) -> ArmResult {
        return answer(qv_secret_set(call.deps.vault, a.name, a.value));
    });

    registry.add(SECRET_DELETE, [](Call& call, const SecretNameArgs& a) -> ArmResult {
        const auto& name = a.name;
        auto deleted = qv_secret_delete(call.deps.vault, name);
        if (deleted)
            call.deps.ephemerals.forget_vault_copy(name);
        return answer(std::move(deleted));
    });

    registry.add(SECRET_LIST, [](Call& call) -> ArmResult { return answer(qv_secret_list_reply(call.deps.vault)); });

    registry.add(SECRET_EXPAND, [](Call& call, const SecretExpandArgs& a) -> ArmResult {
        return answer(qv_secret_expand(call.deps.vault, call.deps.ephemerals, a.input));
    });

    registry.add(SECRET_DEBUG_DUMP, [](Call& call) -> ArmResult { return answer(qv_secret_debug_dump(call.deps.vault)); });

    registry.add(SECRET_SET_FRIENDLY, [](Call& call, const SecretSetFriendlyArgs& a) -> ArmResult {
        return answer(call.deps.ephemerals.set(call.deps.vault, a.label, a.value, a.lifetime, a.kind));
    });

    registry.add(SECRET_LIST_EPHEMERALS, [](Call& call) -> ArmResult {
        return OrderedJson(call.deps.ephemerals.list());
    });

    registry.add(SECRET_CLEAR_SESSION_EPHEMERALS, [](Call& call) -> ArmResult {
        return OrderedJson(call.deps.ephemerals.clear_session());
    });

    registry.add(SECRET_CLEAR_ALL_EPHEMERALS, [](Call& call) -> ArmResult {
        return OrderedJson(call.deps.ephemerals.clear_all());
    });
}

void SecretsFeature::remove_stale_temporaries(const dispatch::Deps& deps) { (void)deps.vault.remove_stale_temporaries(); }

} // namespace qv::secrets
