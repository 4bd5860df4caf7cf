#pragma once
// The secrets vault, placeholder expansion and the friendly secrets.

#include "secrets/expand.h"
#include "secrets/friendly.h"
#include "secrets/vault.h"
#include "secrets/vault_commands.h"
#include "dispatch/feature.h"

namespace qv::secrets {

void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps);

// The secrets commands; the clean-up is that of the vault's file.
class SecretsFeature final : public dispatch::Feature {
public:
    std::string_view name() const override { return "secrets"; }
    void remove_stale_temporaries(const dispatch::Deps& deps) override;
    void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps) override { secrets::register_commands(registry, deps); }
};

} // namespace qv::secrets
