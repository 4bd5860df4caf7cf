#pragma once
// The application shell as the subsystems see it: windows by label, events to the pages,
// clipboard, exit and restart, child processes, the application's directories, and work
// posted to the GUI thread. Page calls go through the shell's command bridge (bridge/bridge.h):
// its lane of calls, protocol and access check.
//
// Two implementations: HeadlessShell (no window system; windows are recorded objects) for the
// test driver and unit tests, and the GTK/WebKit shell of the `quorvane` program.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"
#include "core/background_task.h"
#include "core/error.h"
#include "core/json.h"
#include "core/process.h"
#include "shell_config/shell_operations.h"

namespace qv::shell {

class Window;
struct OperationState;

// A point or an area in screen pixels.
struct Point {
    int x = 0;
    int y = 0;
};
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Monitor {
    std::string name;
    Area area;
    Area work_area;
    double scale_factor = 1;
};

// What a page may read of its window.
struct WindowFacts {
    std::string title;
    double scale_factor = 1;
    // Inner: the web view; outer: the whole window with its decorations.
    Area inner;
    Area outer;
    bool fullscreen = false;
    bool minimised = false;
    bool maximised = false;
    bool focused = false;
    bool decorated = true;
    bool resizable = true;
    bool maximisable = true;
    bool minimisable = true;
    bool closable = true;
    bool visible = true;
    bool enabled = true;
    bool always_on_top = false;
    // "light" or "dark"; empty when the desktop does not say.
    std::string theme;
    std::optional<Monitor> monitor;
};

// A menu as the pages build it, for showing.
struct MenuEntry {
    // "menu", "submenu", "item", "check" or "separator".
    std::string kind;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::string accelerator;
    std::vector<MenuEntry> items;
};
// The event a window's page gets when the user picks an item of a menu it showed.
inline constexpr std::string_view MENU_EVENT = shell_config::MENU_EVENT;

// Called for every page-load event of a window: once when a navigation starts and once when
// it finishes (callers that care do not tell them apart). Runs on the GUI thread.
enum class PageLoadEvent { Started, Finished };
using PageLoadCallback = std::function<void(Window&, const std::string& url, PageLoadEvent)>;

// A window of the shell. Handles stay valid after the window closes; calls then fail with
// "window closed". Every method may be called from any thread.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    // The address of the document shown now ("about:blank" before the first load).
    virtual Result<std::string> url() = 0;
    virtual Result<void> navigate(const std::string& url) = 0;
    virtual Result<void> focus() = 0;
    virtual Result<void> unminimise() = 0;
    // Runs a script in the page's main world; its result is not awaited.
    virtual Result<void> eval_js(const std::string& script) = 0;
    virtual Result<void> set_icon(const std::filesystem::path& image_file) = 0;
    virtual Result<void> close() = 0;

    // What the page may read of its window; fails where the shell cannot tell.
    virtual Result<WindowFacts> facts() { return fail("window facts are not available"); }
    virtual Result<void> toggle_maximise() { return fail("this window cannot be maximised"); }
    virtual Result<void> toggle_devtools() { return fail("this window has no developer tools"); }
    // Shows `menu` at `at` (window coordinates), or at the pointer; picks reach the page as MENU_EVENT.
    virtual Result<void> popup_menu(const MenuEntry& menu, std::optional<Point> at)
    {
        (void)menu;
        (void)at;
        return fail("menus cannot be shown in this window");
    }
};

// The command bridge's types as the subsystems name them (see bridge/bridge.h): who sent a
// call, its answer, the way back for it, the handler of every admitted call, and the lane it
// runs on.
using CommandCaller = bridge::Caller;
using CommandOutcome = bridge::Outcome;
using CommandReply = bridge::Reply;
using CommandHandler = bridge::Handler;
using CommandLane = bridge::Lane;

// Run events of the event loop. ExitRequested comes first when the loop is asked to end
// (window closed, request_exit, SIGINT, SIGTERM); Exit comes as the loop ends.
enum class RunEvent { ExitRequested, Exit };
using RunEventCallback = std::function<void(RunEvent)>;

struct WindowOptions {
    std::string label;
    // First page; the application's own page when empty.
    std::string url;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool visible = true;
    bool decorated = true;
    bool centred = true;
    // Runs at the creation of every document of the window, before the page's own scripts.
    std::string init_script;
    PageLoadCallback on_page_load;
};

class Shell {
public:
    virtual ~Shell();

    // --- windows -----------------------------------------------------------------------
    // The window with this label, or nullptr.
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    // Fails when the label is taken or the window system refuses.
    virtual Result<std::shared_ptr<Window>> create_window(WindowOptions options) = 0;
    // The labels of the open windows, in byte order.
    virtual std::vector<std::string> window_labels() { return {}; }
    // The address of the application's own main page ("qv://localhost/" in the GTK shell).
    virtual std::string app_page_url() const = 0;

    // --- events to the pages -----------------------------------------------------------
    // Delivers `event` with `payload` to the listeners of every window's page.
    virtual Result<void> emit(std::string_view event, const Json& payload) = 0;
    virtual Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;

    // --- desktop services --------------------------------------------------------------
    virtual Result<void> clipboard_write_text(std::string_view text) = 0;
    // Ends the event loop; the exit events reach the exit handler first.
    virtual void request_exit(int code) = 0;
    // Ends like request_exit(0) and then starts the program again with the same arguments.
    virtual void request_restart() = 0;

    // The monitors, the primary first; empty when the shell cannot tell.
    virtual std::vector<Monitor> monitors() { return {}; }
    virtual std::optional<Point> cursor_position() { return std::nullopt; }

    // --- the GUI thread ----------------------------------------------------------------
    // Queues `fn` to run on the GUI thread and returns at once.
    virtual void run_on_main_thread(std::function<void()> fn) = 0;
    // Runs `fn` on the GUI thread and waits for it (runs it directly when already there).
    virtual void run_on_main_thread_blocking(const std::function<void()>& fn) = 0;
    virtual bool on_main_thread() const = 0;

    // --- commands from the pages and run events ---------------------------------------
    // Set before the first window loads; calls arriving without a handler get an error reply.
    // Page calls run on `lane` (the dispatcher's), or on a lane of the shell's own.
    void set_command_handler(CommandHandler handler, CommandLane lane = {});
    // Every callback sees every run event, on the GUI thread, in registration order.
    void add_run_event_callback(RunEventCallback callback);

    // --- operations of other libraries (the updater's) --------------------------------
    // Adds an operation that pages call by name, answered after the same access check as the
    // shell's own. Add before the first window loads.
    // The name must be one of the shell's operation table (shell_config/shell_operations.h).
    void add_operation(std::string_view name, CommandHandler operation);
    // Whether the shell answers `name` itself.
    bool has_operation(std::string_view name) const;
    // Runs `body` as a background task of the shell's operations (work that answers later);
    // the tasks are stopped when the shell ends.
    Result<void> run_in_background(std::string name, BackgroundTask::Body body);
    // Whether such a task still runs.
    bool background_work_running();

    // A resource that another library keeps in the shell's table under an id that pages hold
    // and release with resources.close.
    class HeldResource {
    public:
        virtual ~HeldResource() = default;
        // Called by resources.close under the resource lock, before the resource goes.
        virtual void close() {}
    };
    // A new resource id for `resource`.
    uint32_t keep_resource(std::shared_ptr<HeldResource> resource);
    // Runs `fn` under the resource lock with the held resource `rid`, or with nullptr when
    // `rid` names none.
    void with_held_resource(uint32_t rid, const std::function<void(HeldResource*)>& fn);

    // --- child processes ---------------------------------------------------------------
    Result<std::unique_ptr<proc::Child>> spawn(proc::SpawnOptions options);
    // A sidecar program: `name` is looked up beside the running executable.
    Result<std::unique_ptr<proc::Child>> spawn_sidecar(std::string_view name, std::vector<std::string> args,
                                                       proc::SpawnOptions options = {});
    static std::filesystem::path sidecar_path(std::string_view name);

    // --- directories -------------------------------------------------------------------
    // $XDG_DATA_HOME/<identifier> (absolute XDG_DATA_HOME only), else ~/.local/share/<identifier>.
    // Fails when neither is known. Not created here.
    Result<std::filesystem::path> app_data_dir() const;
    std::filesystem::path resources_dir() const;
    // The application identifier (names the data directory and credential-store services).
    std::string identifier() const;

protected:
    // `check_access` replaces the program's access table for page calls (tests that call
    // commands of their own).
    explicit Shell(bridge::AccessCheck check_access = {});
    // For the implementations. A page's call: refused with the access text when the caller's
    // origin may not use `command`, else queued for the command handler. Any thread.
    void deliver_command(const CommandCaller& caller, std::string command, Json args, CommandReply reply);
    // The command bridge, for transports that hand over a page's call text as it came.
    bridge::Bridge& command_bridge() { return *m_bridge; }
    // Runs the run-event callbacks; call on the GUI thread.
    void fire_run_event(RunEvent event);
    // Finishes the queued commands; later calls are refused. Derived destructors call it.
    void stop_commands();
    // Stops the background tasks of the operations; derived destructors call it, before what
    // those tasks reach of the shell goes.
    void stop_background_work();

private:
    // The shell's own operations that pages call by name (text-only clipboard writes).
    CommandOutcome run_shell_operation(const std::string& command, const Json& args);
    // The other granted operations, by family (operations.h).
    void add_operations();
    std::unique_ptr<bridge::Bridge> m_bridge;
    std::unique_ptr<OperationState> m_operations;
    mutable std::mutex m_run_mutex;
    std::vector<RunEventCallback> m_run_callbacks;
};

// Per-user data directory of an application identifier, by the XDG rule (see app_data_dir).
Result<std::filesystem::path> data_dir_for(std::string_view identifier);

} // namespace qv::shell
