#pragma once
// The gateway's files at start-up: the plugin from the resources, the user configuration's
// migration, and the first-run configuration with its legacy fixes.

#include "bootstrap/plugin_install.h"
#include "bootstrap/user_config_migration.h"
#include "dispatch/feature.h"

namespace qv::bootstrap {

// Prints the plugin and migration outcome lines; only the first-run write can fail start-up.
class GatewayFilesFeature final : public dispatch::Feature {
public:
    std::string_view name() const override { return "gateway files"; }
    Result<void> start(dispatch::StartContext& ctx) override;
};

} // namespace qv::bootstrap
