// Command arms of sign-in, sign-out, relogin, registration page and the account plan.

#include "account/login.h"
#include "account/tier.h"
#include "app_state/app_state.h"
#include "account/account.h"
#include "account/commands.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"

namespace qv::account {
namespace {

using dispatch::answer;
using dispatch::ArmResult;
using dispatch::Call;
using dispatch::err_text;

} // namespace

void AccountFeature::register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    GatewaySide* gateway = &m_gateway;
    registry.add(VORA_LOGIN, [gateway](Call& call, const VoraLoginArgs& a) -> ArmResult {
        return answer(vora_login(a.email, a.password, a.remember, call.state, call.deps.credentials, *gateway, call.deps.clock));
    });

    registry.add(VORA_LOGOUT, [gateway](Call& call) -> ArmResult {
        vora_logout(call.state, call.deps.credentials, *gateway);
        return OrderedJson(nullptr);
    });

    registry.add(SILENT_RELOGIN, [gateway](Call& call) -> ArmResult {
        auto r = silent_relogin(call.state, call.deps.credentials, *gateway, call.deps.clock);
        if (!r)
            return err_text(r.error().message);
        return OrderedJson(*r);
    });

    registry.add(OPEN_REGISTER_URL, [](Call&, const OpenRegisterUrlArgs& a) -> ArmResult {
        if (auto r = open_register_url(a.url); !r)
            return err_text(r.error().message);
        return OrderedJson(nullptr);
    });

    registry.add(GET_TIER, [](Call& call) -> ArmResult { return answer(qv_get_tier(call.deps.cloud)); });

    registry.add(GET_USER_INFO, [](Call& call) -> ArmResult { return answer(qv_get_user_info(call.deps.cloud)); });

    registry.add(GET_QUOTA, [](Call& call) -> ArmResult { return answer(qv_get_quota(call.deps.cloud)); });
}

} // namespace qv::account
