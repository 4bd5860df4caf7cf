#pragma once
// The cloud account: sign-in and sign-out, silent relogin, the registration page and the plan.

#include "account/base_url.h"
#include "account/gateway_seam.h"
#include "account/login.h"
#include "account/tier.h"
#include "dispatch/fwd.h"

namespace qv::account {

void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps);

} // namespace qv::account
