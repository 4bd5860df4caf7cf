#include "run.h"

#include <cstdio>
#include <cstdlib>

#include "application/run.h"
#include "application/wiring.h"
#include "web_assets/assets.h"
#include "shell_config/permissions.h"
#include "core/env.h"
#include "core/log.h"
#include "shell/gtk/gtk_shell.h"

namespace qv {

int run(std::chrono::system_clock::time_point started)
{
    shell::gtk::GtkShell::Options options;
    if (env::get_nonblank("QV_STARTUP_PROBE"))
        options.startup_probe = std::chrono::duration<double, std::milli>(started.time_since_epoch()).count();
    auto made = shell::gtk::GtkShell::create(std::move(options));
    if (!made) {
        log::console_line(fmt::format("fatal: building the application failed: {}", made.error().message));
        return 1;
    }
    shell::gtk::GtkShell& app = **made;
    application::Program program(app);

    // The generated context: the permission manifest, the access table and the asset set are
    // built once, before the loop runs.
    application::create_on_large_stack([] {
        (void)shell_config::permission_manifest();
        (void)shell_config::access_table();
        (void)web_assets::list_assets();
    });

    // The start-up hook runs once the event loop is ready.
    app.run_on_main_thread([&program] {
        if (auto done = program.setup(); !done)
            QV_PANIC("Failed to setup app: {}", done.error().message);
    });
    int code = app.run();
    if (program.commands_in_flight()) {
        // A command the exit did not wait for (a sign-in still waiting on the cloud) holds the
        // program's state; tearing that down under it would crash it. The exit handler has
        // stopped what start-up left running, so nothing is lost by ending here.
        log::console("exit — not waiting for the command in flight");
        log::log_to_file("exit: a command was still running; ending without waiting for it");
        std::fflush(nullptr);
        std::_Exit(code);
    }
    program.stop_commands();
    return code;
}

} // namespace qv
