// Command arms of sign-in, sign-out, relogin, registration page and the account plan.

#include "account/login.h"
#include "account/tier.h"
#include "app_state/app_state.h"
#include "account/account.h"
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
    registry.add("vora_login", [gateway](Call& call) -> ArmResult {
        auto email = TRY(call.args.text("email"));
        auto password = TRY(call.args.text("password"));
        auto remember = TRY(call.args.boolean("remember"));
        return answer(vora_login(email, password, remember, call.state, call.deps.credentials, *gateway, call.deps.clock));
    });

    registry.add("vora_logout", [gateway](Call& call) -> ArmResult {
        vora_logout(call.state, call.deps.credentials, *gateway);
        return OrderedJson(nullptr);
    });

    registry.add("silent_relogin", [gateway](Call& call) -> ArmResult {
        auto r = silent_relogin(call.state, call.deps.credentials, *gateway);
        if (!r)
            return err_text(r.error().message);
        return OrderedJson(*r);
    });

    registry.add("open_register_url", [](Call& call) -> ArmResult {
        auto url = TRY(call.args.text("url"));
        if (auto r = open_register_url(url); !r)
            return err_text(r.error().message);
        return OrderedJson(nullptr);
    });

    registry.add("qv_get_tier", [](Call& call) -> ArmResult { return answer(qv_get_tier(call.deps.cloud)); });

    registry.add("qv_get_user_info", [](Call& call) -> ArmResult { return answer(qv_get_user_info(call.deps.cloud)); });

    registry.add("qv_get_quota", [](Call& call) -> ArmResult { return answer(qv_get_quota(call.deps.cloud)); });
}

} // namespace qv::account
