/*
 * Start-up here is a plain sequence: the banner and the panic report first, then one shared
 * context handed to each feature in the caller's order.
 */
#include "application/setup.h"

#include <fmt/format.h>

#include "core/log.h"
#include "shell_config/shell_config.h"

namespace qv::application {
namespace {

void banner_and_panic_report(const std::filesystem::path& resources)
{
    log::console_line(fmt::format("[quorvane] {} v{} (build {} UTC, install={})", shell_config::PRODUCT_NAME, shell_config::VERSION,
                                  BUILD_STAMP, resources.string()));
    log::install_panic_report();
    console(fmt::format("setup: resources = {}", resources.string()));
}

} // namespace

Result<void> setup(shell::Shell& app, AppState& state, const cloud::Client& cloud, Clock& clock,
                   std::span<dispatch::Feature* const> start_order)
{
    // From here on a panic goes to the log file only.
    banner_and_panic_report(app.resources_dir());
    dispatch::StartContext ctx { .shell = app, .state = state, .cloud = cloud, .clock = clock };
    // TRY leaves on the first error, so the features behind a failed one are not started and its
    // error becomes the result.
    for (auto* feature : start_order)
        TRY(feature->start(ctx));
    return {};
}

} // namespace qv::application
