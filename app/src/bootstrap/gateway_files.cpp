/*
 * Installs the plugin, then migrates the user's configuration ahead of the first-run step, which
 * would otherwise create the current file first.
 */
#include "bootstrap/bootstrap.h"

#include "core/log.h"

namespace qv::bootstrap {

Result<void> GatewayFilesFeature::start(dispatch::StartContext&)
{
    log::console_line(install_line(install_vora_plugin()));
    log::console_line(migration::outcome_line(migration::migrate_user_config()));
    return migration::first_run_bootstrap();
}

} // namespace qv::bootstrap
