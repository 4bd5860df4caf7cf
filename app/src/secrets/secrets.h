#pragma once
// The secrets vault, placeholder expansion and the friendly secrets.

#include "secrets/expand.h"
#include "secrets/friendly.h"
#include "secrets/vault.h"
#include "secrets/vault_commands.h"
#include "dispatch/fwd.h"

namespace qv::secrets {

void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps);

} // namespace qv::secrets
