#pragma once
// The cloud account: sign-in and sign-out, silent relogin, the registration page and the plan.

#include "account/base_url.h"
#include "account/gateway_side.h"
#include "account/login.h"
#include "account/tier.h"
#include "dispatch/feature.h"

namespace qv::account {

// The account commands. Sign-in, sign-out and relogin reach the gateway through `gateway`,
// which outlives the feature.
class AccountFeature final : public dispatch::Feature {
public:
    explicit AccountFeature(GatewaySide& gateway) : m_gateway(gateway) { }
    std::string_view name() const override { return "account"; }
    void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps) override;

private:
    GatewaySide& m_gateway;
};

} // namespace qv::account
