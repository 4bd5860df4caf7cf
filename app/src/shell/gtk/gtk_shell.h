#pragma once
// The shell on GTK 3 and WebKitGTK 4.1: windows with one web view each, the embedded pages
// on the qv:// scheme, the command bridge, and the GTK main loop on the thread that made it.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "shell/shell.h"

namespace qv::shell::gtk {

class GtkShell final : public Shell {
public:
    struct Options {
        // Where the web views keep local storage and their other data; ephemeral when empty
        // (the application data directory is used when not set at all).
        std::optional<std::filesystem::path> web_data_dir;
        // The program's arguments, for a restart.
        std::vector<std::string> args;
        // Replaces the program's access table for page calls (see Shell).
        bridge::AccessCheck access_check;
        // A benchmark's start-up probe on the first window (see startup_probe.h): the time
        // main() began, in ms since the Unix epoch; no probe when not set.
        std::optional<double> startup_probe;
    };

    // Initialises GTK on the calling thread, which becomes the GUI thread. Fails without a display.
    static Result<std::unique_ptr<GtkShell>> create(Options options);
    ~GtkShell() override;

    // Runs the main loop until an exit is requested (window closed, request_exit, SIGINT,
    // SIGTERM); raises ExitRequested before the loop ends and Exit after. Returns the exit code;
    // starts the program again first when a restart was asked for.
    int run();

    std::shared_ptr<Window> window(std::string_view label) override;
    Result<std::shared_ptr<Window>> create_window(WindowOptions options) override;
    std::string app_page_url() const override;
    std::vector<std::string> window_labels() override;
    std::vector<Monitor> monitors() override;
    std::optional<Point> cursor_position() override;

    Result<void> emit(std::string_view event, const Json& payload) override;
    Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    Result<void> clipboard_write_text(std::string_view text) override;
    void request_exit(int code) override;
    void request_restart() override;

    void run_on_main_thread(std::function<void()> fn) override;
    void run_on_main_thread_blocking(const std::function<void()>& fn) override;
    bool on_main_thread() const override;

    struct Impl;

private:
    explicit GtkShell(Options options);
    std::unique_ptr<Impl> m_impl;
};

} // namespace qv::shell::gtk
